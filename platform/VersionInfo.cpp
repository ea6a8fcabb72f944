#include "platform/VersionInfo.h"

#include "VersionConfig.h"

#include <QFile>
#include <QRegularExpression>

namespace platform {

namespace {

struct VersionRecord {
    QString fileVersion;
    QString internalName;
};

// The marker is assembled at run time so that this scanner's own text never looks like a record
// inside an executable that links it.
QByteArray markerPrefix() {
    QByteArray m("VEMLO-");
    m += "FILEVERSION:";
    return m;
}

// Parses the record whose value starts at `at` (just after the prefix); empty on garbage.
VersionRecord parseRecord(const QByteArray& data, qsizetype at) {
    static const QRegularExpression re(
        QStringLiteral("^(\\d{1,5}\\.\\d{1,5}\\.\\d{1,5}\\.\\d{1,5});INTERNALNAME:([A-Za-z0-9_.+-]{1,128})$"));
    const qsizetype end = data.indexOf('\0', at);
    if (end < 0 || end - at > 200)
        return {};
    const auto m = re.match(QString::fromLatin1(data.mid(at, end - at)));
    if (!m.hasMatch())
        return {};
    return {m.captured(1), m.captured(2)};
}

VersionRecord readRecord(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray prefix = markerPrefix();
    constexpr qint64 chunkSize = 1 << 20;
    // Chunks overlap by the record's maximum length so a record split across chunks is found.
    constexpr qint64 overlap = 256;
    QByteArray window;
    while (true) {
        const QByteArray chunk = f.read(chunkSize);
        if (chunk.isEmpty())
            break;
        window += chunk;
        qsizetype from = 0;
        qsizetype keepFrom = qMax<qsizetype>(0, window.size() - overlap);
        while (true) {
            const qsizetype hit = window.indexOf(prefix, from);
            if (hit < 0)
                break;
            const qsizetype valueAt = hit + prefix.size();
            if (window.indexOf('\0', valueAt) < 0 && !f.atEnd()) {
                keepFrom = qMin(keepFrom, hit);  // the record continues in the next chunk
                break;
            }
            const VersionRecord r = parseRecord(window, valueAt);
            if (!r.fileVersion.isEmpty())
                return r;
            from = valueAt;
        }
        window = window.mid(keepFrom);
    }
    return {};
}

} // namespace

QString fileVersionString(const QString& path) {
    return readRecord(path).fileVersion;
}

QString internalName(const QString& path) {
    return readRecord(path).internalName;
}

QString buildVersionString() {
    return QStringLiteral(VEMLO_VERSION_STRING);
}

} // namespace platform
