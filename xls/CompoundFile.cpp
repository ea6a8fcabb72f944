/*
 * Builds the whole container in one zero-filled buffer: a header sector, the stream's sectors, one
 * directory sector, then the FAT sectors. The number of FAT sectors is settled first, because the
 * buffer size, the header's slots and the FAT contents depend on it. The parts are then written at
 * computed offsets, so bytes left untouched stay zero. A 4096-byte stream takes 8 sectors and
 * gives a file of 11 * 512 = 5632 bytes.
 */
#include "xls/CompoundFile.h"

#include <QtEndian>
#include <cstdint>
#include <cstring>

namespace xls {
namespace {

constexpr int kSector = 512;
constexpr int kEntriesPerFatSector = kSector / 4;
constexpr int kHeaderFatSlots = 109;
constexpr int kMiniStreamCutoff = 4096;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

void put16(QByteArray& b, int at, std::uint16_t v) {
    qToLittleEndian(v, b.data() + at);
}
void put32(QByteArray& b, int at, std::uint32_t v) {
    qToLittleEndian(v, b.data() + at);
}

// One 128-byte directory entry.
void directoryEntry(QByteArray& b, int at, const QString& name, std::uint8_t type, std::uint32_t child,
                    std::uint32_t start, std::uint32_t size) {
    const int units = int(name.size());
    for (int i = 0; i < units; ++i)
        put16(b, at + 2 * i, name.at(i).unicode());
    // The length is in bytes and counts the terminating zero, which the zero-filled buffer
    // supplies: "Workbook" gives (8 + 1) * 2 = 18. Up to 31 units fit before this field.
    put16(b, at + 64, std::uint16_t(units ? (units + 1) * 2 : 0));
    b[at + 66] = char(type);
    b[at + 67] = char(1); // black: the tree has at most one entry per level
    put32(b, at + 68, kNoStream);
    put32(b, at + 72, kNoStream);
    put32(b, at + 76, child);
    put32(b, at + 116, start);
    put32(b, at + 120, size);
}

} // namespace

QByteArray compoundFile(const QString& name, QByteArray stream, QString* error) {
    if (stream.size() < kMiniStreamCutoff)
        stream.append(QByteArray(kMiniStreamCutoff - stream.size(), '\0'));
    const qsizetype streamSectors = (stream.size() + kSector - 1) / kSector;
    // Sectors: the stream, one directory sector, then the FAT sectors that describe all of them.
    qsizetype fatSectors = 1;
    // The FAT also lists its own sectors, so adding one can call for another. With 126 stream
    // sectors one FAT sector is enough (126 + 1 + 1 = 128 entries); with 127 it takes two.
    while ((streamSectors + 1 + fatSectors + kEntriesPerFatSector - 1) / kEntriesPerFatSector > fatSectors)
        ++fatSectors;
    if (fatSectors > kHeaderFatSlots) {
        if (error)
            *error = QStringLiteral("Книга слишком велика для записи в файл формата Excel 97-2003");
        return {};
    }
    const auto directorySector = std::uint32_t(streamSectors);
    const auto firstFatSector = directorySector + 1;
    const qsizetype total = streamSectors + 1 + fatSectors;

    QByteArray out(kSector * (1 + total), '\0');
    // Header.
    static const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(out.data(), signature, 8);
    put16(out, 24, 0x003E); // minor version
    put16(out, 26, 0x0003); // major version 3: 512-byte sectors
    put16(out, 28, 0xFFFE); // little-endian
    put16(out, 30, 9);      // sector size 2^9
    put16(out, 32, 6);      // mini sector size 2^6
    put32(out, 44, std::uint32_t(fatSectors));
    put32(out, 48, directorySector);
    put32(out, 56, kMiniStreamCutoff);
    put32(out, 60, kEndOfChain); // no mini FAT
    put32(out, 68, kEndOfChain); // no extra allocation sectors
    for (int i = 0; i < kHeaderFatSlots; ++i)
        put32(out, 76 + 4 * i, i < fatSectors ? firstFatSector + std::uint32_t(i) : kFree);

    // Sector numbers start after the header, so sector 0 lies at byte 512.
    auto sectorAt = [](qsizetype sector) { return int(kSector * (1 + sector)); };
    std::memcpy(out.data() + sectorAt(0), stream.constData(), size_t(stream.size()));

    const int dir = sectorAt(directorySector);
    // Child 1 is the index of the stream's entry below. The root has no start sector or size of
    // its own because there is no mini stream.
    directoryEntry(out, dir, QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
    directoryEntry(out, dir + 128, name, 2, kNoStream, 0, std::uint32_t(stream.size()));
    // The two unused entries keep type 0, but their links must be set: a zero would refer to entry
    // 0, the root.
    for (int i = 2; i < 4; ++i) {
        put32(out, dir + 128 * i + 68, kNoStream);
        put32(out, dir + 128 * i + 72, kNoStream);
        put32(out, dir + 128 * i + 76, kNoStream);
    }

    const int fat = sectorAt(firstFatSector);
    // Each entry names the next sector of its chain. For 8 stream sectors, entries 0 to 6 hold 1
    // to 7, entry 7 ends the stream, 8 ends the directory, 9 marks the FAT itself, and 10 to 127
    // are free.
    for (qsizetype i = 0; i < fatSectors * kEntriesPerFatSector; ++i) {
        std::uint32_t v = kFree;
        if (i < streamSectors)
            v = i + 1 < streamSectors ? std::uint32_t(i + 1) : kEndOfChain;
        else if (i == directorySector)
            v = kEndOfChain;
        else if (i < total)
            v = kFatSector;
        put32(out, fat + int(4 * i), v);
    }
    return out;
}

} // namespace xls
