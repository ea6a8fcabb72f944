// BIFF8 records of the workbook globals and of each worksheet, then the compound-file container.
#include "xls/CompoundFile.h"
#include "xls/Workbook.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace xls {
namespace {

// The most data one BIFF8 record may hold, not counting its four-byte header.
constexpr int kMaxRecordData = 8224;
// As the styles take 0 to 14, this count is also the index of the default cell format, and it is
// used as such for columns, rows and cells without a format.
constexpr int kStyleXfCount = 15; // style formats 0..14, then the default cell format 15
constexpr int kFirstCellXf = 16;
constexpr int kMaxXf = 4050;      // Excel 97-2003 holds 4000 cell formats beside the styles
constexpr int kFirstUserFont = 5; // font index 4 does not exist in the format
constexpr std::uint16_t kBlack = 0x08;

// Record type numbers of the BIFF8 format; they go into the file as they stand.
enum : std::uint16_t {
    rEOF = 0x000A,
    rCodepage = 0x0042,
    rDateMode = 0x0022,
    rWindow1 = 0x003D,
    rFont = 0x0031,
    rXf = 0x00E0,
    rStyle = 0x0293,
    rBoundSheet = 0x0085,
    rSst = 0x00FC,
    rExtSst = 0x00FF,
    rContinue = 0x003C,
    rBof = 0x0809,
    rInterfaceHdr = 0x00E1,
    rMms = 0x00C1,
    rInterfaceEnd = 0x00E2,
    rWriteAccess = 0x005C,
    rDsf = 0x0161,
    rTabId = 0x013D,
    rFnGroupCount = 0x009C,
    rWindowProtect = 0x0019,
    rProtect = 0x0012,
    rPassword = 0x0013,
    rProt4Rev = 0x01AF,
    rProt4RevPass = 0x01BC,
    rBackup = 0x0040,
    rHideObj = 0x008D,
    rPrecision = 0x000E,
    rRefreshAll = 0x01B7,
    rBookBool = 0x00DA,
    rUseSelfs = 0x0160,
    rCalcMode = 0x000D,
    rCalcCount = 0x000C,
    rRefMode = 0x000F,
    rIteration = 0x0011,
    rDelta = 0x0010,
    rSaveRecalc = 0x005F,
    rPrintHeaders = 0x002A,
    rPrintGridlines = 0x002B,
    rGridSet = 0x0082,
    rGuts = 0x0080,
    rDefaultRowHeight = 0x0225,
    rWsBool = 0x0081,
    rHeader = 0x0014,
    rFooter = 0x0015,
    rHCenter = 0x0083,
    rVCenter = 0x0084,
    rLeftMargin = 0x0026,
    rRightMargin = 0x0027,
    rTopMargin = 0x0028,
    rBottomMargin = 0x0029,
    rSetup = 0x00A1,
    rDefColWidth = 0x0055,
    rColInfo = 0x007D,
    rDimensions = 0x0200,
    rRow = 0x0208,
    rLabelSst = 0x00FD,
    rBlank = 0x0201,
    rWindow2 = 0x023E,
    rMergedCells = 0x00E5,
};

// Little-endian record data under construction.
class Data {
public:
    Data& u8(unsigned v) {
        b_.append(char(v & 0xFF));
        return *this;
    }
    // The low byte goes first: 0x0809 is written as 09 08.
    Data& u16(unsigned v) { return u8(v).u8(v >> 8); }
    Data& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Data& f64(double v) {
        std::uint64_t bits;
        // Copies the bits of the IEEE double, so the value is stored exactly, low half first.
        std::memcpy(&bits, &v, 8);
        return u32(std::uint32_t(bits)).u32(std::uint32_t(bits >> 32));
    }
    // Writes UTF-16 units, the same units size() counts, so a character outside the basic plane
    // takes two and the length fields still agree.
    Data& utf16(const QString& s) {
        for (QChar c : s)
            u16(c.unicode());
        return *this;
    }
    // ShortXLUnicodeString: one-byte length, flags (always UTF-16 here), characters.
    Data& shortString(const QString& s) { return u8(unsigned(s.size())).u8(1).utf16(s); }
    // XLUnicodeString: two-byte length, flags, characters.
    Data& string16(const QString& s) { return u16(unsigned(s.size())).u8(1).utf16(s); }
    Data& zeros(int n) {
        b_.append(QByteArray(n, '\0'));
        return *this;
    }
    const QByteArray& bytes() const { return b_; }
    int size() const { return int(b_.size()); }

private:
    QByteArray b_;
};

// An append-only run of records. Nothing is ever inserted before existing bytes, so a position
// taken from pos() stays valid to the end.
class Stream {
public:
    void record(std::uint16_t type, const Data& d = Data()) { record(type, d.bytes()); }
    // The size field has 16 bits and nothing is split here: a caller with much data must divide it
    // into records itself, as sharedStrings() and the merged cells do.
    void record(std::uint16_t type, const QByteArray& d) {
        Data h;
        h.u16(type).u16(unsigned(d.size()));
        b_.append(h.bytes());
        b_.append(d);
    }
    int pos() const { return int(b_.size()); }
    QByteArray& bytes() { return b_; }

private:
    QByteArray b_;
};

// The kind is 0x0005 for the workbook globals and 0x0010 for a worksheet.
void bof(Stream& s, unsigned kind) {
    // BIFF8, build and year of the application that wrote it, no history flags, lowest version BIFF8.
    s.record(rBof, Data().u16(0x0600).u16(kind).u16(0x0DBB).u16(0x07CC).u32(0).u32(0x00000006));
}

// Bit 0 of the flags repeats the bold weight; some readers look only there.
void font(Stream& s, const Font& f) {
    // The height is stored in twentieths of a point, so size 10 becomes 200. The name is cut to
    // 255 characters because its length has to fit in one byte.
    Data d;
    d.u16(unsigned(std::lround(f.size * 20)))
        .u16(f.bold ? 0x0001 : 0)
        .u16(0x7FFF)
        .u16(f.bold ? 700 : 400)
        .u16(0)
        .u8(0)
        .u8(0)
        .u8(204 /* Cyrillic */)
        .u8(0)
        .shortString(f.name.left(255));
    s.record(rFont, d);
}

// XF: font, number format, protection and parent, alignment, borders, fill.
void xf(Stream& s, int fontIndex, bool style, const Format* f) {
    Data d;
    d.u16(unsigned(fontIndex)).u16(0);
    // 0xFFF5 is the locked bit, the style bit and, in the upper twelve bits, 0xFFF for "no
    // parent".
    d.u16(style ? 0xFFF5 : 0x0001); // locked; a style has no parent, a cell format's parent is style 0
    unsigned align = 0x20;          // general, bottom
    unsigned borders1 = 0, borders2 = 0;
    if (f) {
        // Horizontal alignment takes the low bits, wrapping bit 3, vertical alignment the bits
        // from 4 up. The enum values enter the file unchanged, so renumbering them would change
        // the alignment of every cell using them.
        align = unsigned(f->horizontal) | (f->wrap ? 0x08 : 0) | (unsigned(f->vertical) << 4);
        if (f->borders) {
            // Four 4-bit line styles, 1 being a thin line, then the left and right colours at bits
            // 16 and 23. The top and bottom colours go in the second word.
            borders1 = 0x1 | (0x1 << 4) | (0x1 << 8) | (0x1 << 12) | (kBlack << 16) | (kBlack << 23);
            borders2 = kBlack | (kBlack << 7);
        }
    }
    d.u8(align).u8(0).u8(0);
    // Which attribute groups this format sets apart from its style.
    d.u8(style ? 0x00 : 0xF8);
    d.u32(borders1).u32(borders2);
    d.u16(0x40 | (0x41 << 7)); // no fill: automatic pattern colours
    s.record(rXf, d);
}

// Shared string table with its continuation records, and the index of every eighth string.
void sharedStrings(Stream& s, const std::vector<QString>& strings, std::uint32_t total) {
    // Up to 1024 strings a bucket holds eight; beyond that it grows so that there are at most 128
    // buckets. With 2000 strings it holds 16, which gives 125 buckets, and the index always fits
    // in one record.
    const int perBucket = std::max<int>(8, int((strings.size() + 127) / 128));
    struct Bucket {
        std::uint32_t streamPos;
        std::uint16_t recordOffset;
    };
    std::vector<Bucket> buckets;

    QByteArray rec; // data of the record being filled
    std::uint16_t recType = rSst;
    int recStart = 0; // stream position of its header
    // Ends the current record and opens the next. Only the first one is an SST, all later ones are
    // CONTINUE, and the new start is read after the write, when pos() already points at the next
    // header.
    auto flush = [&] {
        s.record(recType, rec);
        rec.clear();
        recType = rContinue;
        recStart = s.pos();
    };
    recStart = s.pos();
    {
        Data head;
        head.u32(total).u32(std::uint32_t(strings.size()));
        rec = head.bytes();
    }
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const QString& str = strings[i];
        // The header and the first character stay together.
        if (rec.size() + 3 + 2 > kMaxRecordData)
            flush();
        // Comes after the possible flush, so that the position lies in the record that really
        // holds the string. The 4 is the record header: the first string follows the 8 bytes of
        // counts and so gets offset 12.
        if (i % std::size_t(perBucket) == 0)
            buckets.push_back({std::uint32_t(recStart + 4 + rec.size()), std::uint16_t(4 + rec.size())});
        Data head;
        head.u16(unsigned(str.size())).u8(1);
        rec.append(head.bytes());
        for (qsizetype c = 0; c < str.size(); ++c) {
            // A string is split only between whole UTF-16 units. The continuation repeats the flag
            // byte but not the length, which still counts the whole string.
            if (rec.size() + 2 > kMaxRecordData) {
                flush();
                rec.append(char(1)); // the rest of the string goes on as UTF-16
            }
            const char16_t u = str.at(c).unicode();
            rec.append(char(u & 0xFF));
            rec.append(char(u >> 8));
        }
    }
    // Writes the last record. For a workbook without text this is an SST holding just the two zero
    // counts.
    flush();

    Data ext;
    ext.u16(unsigned(perBucket));
    for (const Bucket& b : buckets)
        ext.u32(b.streamPos).u16(b.recordOffset).u16(0);
    s.record(rExtSst, ext);
}

// Returns an empty string for a good name, otherwise the message for the user; checkSheet()
// follows the same convention. The limit of 31 also keeps the length within the single byte of the
// BOUNDSHEET record.
QString checkSheetName(const QString& name) {
    static const QString forbidden = QStringLiteral(":\\/?*[]");
    if (name.isEmpty() || name.size() > 31)
        return QStringLiteral("Имя листа «%1» должно содержать от 1 до 31 символа").arg(name);
    for (QChar c : name)
        if (forbidden.contains(c))
            return QStringLiteral("Имя листа «%1» не может содержать символы : \\ / ? * [ ]").arg(name);
    if (name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\'')))
        return QStringLiteral("Имя листа «%1» не может начинаться или заканчиваться апострофом").arg(name);
    return {};
}

QString cellName(int row, int column) {
    QString letters;
    // Column letters have no zero digit, hence the c - 1. Column 27 starts with c = 28, giving B,
    // then c = 1, giving A: "AB".
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row + 1);
}

// Checks everything worksheet() relies on: once it passes, rows, columns and widths fit their
// fields, and a format number is either -1 for the default or a valid index into the workbook's
// formats.
QString checkSheet(const Sheet& sheet, int formatCount) {
    if (QString e = checkSheetName(sheet.name()); !e.isEmpty())
        return e;
    auto inside = [](int row, int column) {
        return row >= 0 && row < kMaxRows && column >= 0 && column < kMaxColumns;
    };
    for (const auto& [at, cell] : sheet.cells()) {
        if (!inside(at.first, at.second))
            return QStringLiteral("Ячейка (%1, %2) за пределами листа").arg(at.first + 1).arg(at.second + 1);
        if (cell.text.size() > kMaxTextLength)
            return QStringLiteral("Текст ячейки %1 длиннее %2 символов")
                .arg(cellName(at.first, at.second))
                .arg(kMaxTextLength);
        if (cell.format < -1 || cell.format >= formatCount)
            return QStringLiteral("Ячейке %1 назначен неизвестный формат").arg(cellName(at.first, at.second));
    }
    const auto& merges = sheet.merges();
    for (std::size_t i = 0; i < merges.size(); ++i) {
        const Range& r = merges[i];
        if (!inside(r.firstRow, r.firstColumn) || !inside(r.lastRow, r.lastColumn) ||
            r.lastRow < r.firstRow || r.lastColumn < r.firstColumn)
            return QStringLiteral("Неверная область объединения ячеек");
        // Compares each range with all earlier ones. Both ends are inclusive, so A1:B2 and B2:C3
        // clash in B2, while A1:A2 and A3:A4 do not.
        for (std::size_t j = 0; j < i; ++j) {
            const Range& o = merges[j];
            if (r.firstRow <= o.lastRow && o.firstRow <= r.lastRow && r.firstColumn <= o.lastColumn &&
                o.firstColumn <= r.lastColumn)
                return QStringLiteral("Области объединения %1:%2 и %3:%4 пересекаются")
                    .arg(cellName(r.firstRow, r.firstColumn), cellName(r.lastRow, r.lastColumn),
                         cellName(o.firstRow, o.firstColumn), cellName(o.lastRow, o.lastColumn));
        }
    }
    for (const auto& [column, width] : sheet.columnWidths())
        if (column < 0 || column >= kMaxColumns || width < 0 || width > 65535)
            return QStringLiteral("Неверная ширина столбца %1").arg(column + 1);
    // The limits are written as a negated "inside" test so that a NaN, for which every comparison
    // is false, is refused too. The margins and font sizes are tested in the same way.
    for (const auto& [row, height] : sheet.rowHeights())
        if (row < 0 || row >= kMaxRows || !(height >= 0.1 && height <= 409.5))
            return QStringLiteral("Неверная высота строки %1").arg(row + 1);
    const PageSetup& p = sheet.pageSetup();
    if (p.scale < 10 || p.scale > 400 || p.copies < 1 || p.copies > 32767 || p.paperSize < 0 ||
        p.paperSize > 0xFFFF)
        return QStringLiteral("Неверные параметры печати листа «%1»").arg(sheet.name());
    for (double m : {p.left, p.right, p.top, p.bottom, p.header, p.footer})
        if (!(m >= 0 && m < 49))
            return QStringLiteral("Неверные поля страницы листа «%1»").arg(sheet.name());
    return {};
}

// Needs a sheet that has passed checkSheet(), and both lookup tables built from the same workbook:
// sst.at() throws for a text that is not in the table.
void worksheet(Stream& s, const Sheet& sheet, const std::vector<int>& cellXf,
               const std::map<QString, int>& sst) {
    bof(s, 0x0010);
    s.record(rCalcMode, Data().u16(1));
    s.record(rCalcCount, Data().u16(100));
    s.record(rRefMode, Data().u16(1));
    s.record(rIteration, Data().u16(0));
    s.record(rDelta, Data().f64(0.001));
    s.record(rSaveRecalc, Data().u16(1));
    s.record(rPrintHeaders, Data().u16(0));
    s.record(rPrintGridlines, Data().u16(0));
    s.record(rGridSet, Data().u16(1));
    s.record(rGuts, Data().u16(0).u16(0).u16(0).u16(0));
    s.record(rDefaultRowHeight, Data().u16(0).u16(255));
    s.record(rWsBool, Data().u16(0x04C1));
    s.record(rHeader);
    s.record(rFooter);
    s.record(rHCenter, Data().u16(0));
    s.record(rVCenter, Data().u16(0));
    const PageSetup& p = sheet.pageSetup();
    s.record(rLeftMargin, Data().f64(p.left));
    s.record(rRightMargin, Data().f64(p.right));
    s.record(rTopMargin, Data().f64(p.top));
    s.record(rBottomMargin, Data().f64(p.bottom));
    s.record(rSetup, Data()
                         .u16(unsigned(p.paperSize))
                         .u16(unsigned(p.scale))
                         .u16(1)
                         .u16(1)
                         .u16(1)
                         .u16(p.flags)
                         .u16(600)
                         .u16(600)
                         .f64(p.header)
                         .f64(p.footer)
                         .u16(unsigned(p.copies)));
    s.record(rDefColWidth, Data().u16(8));
    // Each width gets a record of its own, with the same column as first and last. The flag 0x0002
    // marks the width as set by the user.
    for (const auto& [column, width] : sheet.columnWidths())
        s.record(rColInfo, Data()
                               .u16(unsigned(column))
                               .u16(unsigned(column))
                               .u16(unsigned(width))
                               .u16(kStyleXfCount)
                               .u16(0x0002)
                               .u16(0));

    // Rows in use: those with cells or a height of their own.
    std::map<int, std::pair<int, int>> rows; // row -> first column, last column + 1
    for (const auto& [at, cell] : sheet.cells()) {
        // The span is half-open: a row with cells in B and D ends up as 1 to 4.
        auto [it, fresh] = rows.try_emplace(at.first, at.second, at.second + 1);
        if (!fresh) {
            it->second.first = std::min(it->second.first, at.second);
            it->second.second = std::max(it->second.second, at.second + 1);
        }
    }
    // A row that has only a height gets an empty span; try_emplace leaves the span of a row with
    // cells alone.
    for (const auto& [row, height] : sheet.rowHeights())
        rows.try_emplace(row, 0, 0);
    int firstColumn = kMaxColumns, lastColumn = 0;
    // Empty spans are passed over, since their 0 would otherwise pull the first column of the used
    // area to A.
    for (const auto& [row, span] : rows)
        if (span.second > span.first) {
            firstColumn = std::min(firstColumn, span.first);
            lastColumn = std::max(lastColumn, span.second);
        }
    // With heights but no cells firstColumn is still kMaxColumns, so the used area is written as
    // empty although the ROW records follow.
    if (rows.empty() || firstColumn > lastColumn)
        s.record(rDimensions, Data().u32(0).u32(0).u16(0).u16(0).u16(0));
    else
        s.record(rDimensions, Data()
                                  .u32(std::uint32_t(rows.begin()->first))
                                  .u32(std::uint32_t(rows.rbegin()->first + 1))
                                  .u16(unsigned(firstColumn))
                                  .u16(unsigned(lastColumn))
                                  .u16(0));

    // Blocks of 32 rows: their ROW records, then their cells.
    auto rowIt = rows.begin();
    while (rowIt != rows.end()) {
        // Blocks are aligned to multiples of 32, not to the first used row: row index 40 belongs
        // to the block that ends before 64.
        const int blockEnd = (rowIt->first / 32 + 1) * 32;
        auto blockStart = rowIt;
        for (; rowIt != rows.end() && rowIt->first < blockEnd; ++rowIt) {
            const auto height = sheet.rowHeight(rowIt->first);
            // Rows without a height of their own carry the default 255 twips and no custom-height flag.
            const unsigned miy = height ? unsigned(std::lround(*height * 20)) : 255;
            // The upper half holds the row's cell format index, 15, the default one.
            std::uint32_t flags = 0x100 | (std::uint32_t(kStyleXfCount) << 16);
            if (height)
                flags |= 0x40; // the height is the user's, not fitted by the reader
            s.record(rRow, Data()
                               .u16(unsigned(rowIt->first))
                               .u16(unsigned(rowIt->second.first))
                               .u16(unsigned(rowIt->second.second))
                               .u16(miy)
                               .u16(0)
                               .u16(0)
                               .u32(flags));
        }
        // Cells are ordered by row, then column, so those of a block lie together. The walk starts
        // at the block's first used row and stops at the block's end.
        for (auto it = sheet.cells().lower_bound({blockStart->first, 0});
             it != sheet.cells().end() && it->first.first < blockEnd; ++it) {
            const auto [row, column] = it->first;
            const Cell& cell = it->second;
            const unsigned xfIndex =
                cell.format < 0 ? kStyleXfCount : unsigned(cellXf[std::size_t(cell.format)]);
            // A cell without text is still written, because it may carry a format such as borders.
            // It must not reach sst.at(), as write() leaves empty texts out of the table.
            if (cell.text.isEmpty())
                s.record(rBlank, Data().u16(unsigned(row)).u16(unsigned(column)).u16(xfIndex));
            else
                s.record(rLabelSst, Data()
                                        .u16(unsigned(row))
                                        .u16(unsigned(column))
                                        .u16(xfIndex)
                                        .u32(std::uint32_t(sst.at(cell.text))));
        }
    }

    // Shown with grid lines, zeros and headers; the first sheet selected.
    s.record(rWindow2, Data().u16(0x06B6).u16(0).u16(0).u16(0x40).u16(0).u16(0).u16(0).u16(0).u16(0));
    const auto& merges = sheet.merges();
    // A full record takes 2 + 1026 * 8 = 8210 bytes, within the 8224 allowed. 2000 ranges are
    // written as 1026 and then 974.
    for (std::size_t i = 0; i < merges.size(); i += 1026) {
        const std::size_t n = std::min<std::size_t>(1026, merges.size() - i);
        Data d;
        d.u16(unsigned(n));
        for (std::size_t j = i; j < i + n; ++j)
            d.u16(unsigned(merges[j].firstRow))
                .u16(unsigned(merges[j].lastRow))
                .u16(unsigned(merges[j].firstColumn))
                .u16(unsigned(merges[j].lastColumn));
        s.record(rMergedCells, d);
    }
    s.record(rEOF);
}

} // namespace

// Checks the whole workbook before writing a byte. On failure it returns an empty array and puts
// the reason in error, if one is given; on success error is left untouched.
QByteArray write(const Workbook& workbook, QString* error) {
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return QByteArray();
    };
    const auto& formats = workbook.formats();
    // Leaves room for 4050 - 16 = 4034 formats.
    if (formats.size() > std::size_t(kMaxXf - kFirstCellXf))
        return fail(QStringLiteral("Слишком много форматов ячеек"));
    for (const Format& f : formats)
        if (!(f.font.size >= 1 && f.font.size <= 409) || f.font.name.isEmpty())
            return fail(QStringLiteral("Неверный шрифт «%1» размера %2").arg(f.font.name).arg(f.font.size));
    for (std::size_t i = 0; i < workbook.sheets().size(); ++i) {
        if (QString e = checkSheet(workbook.sheets()[i], int(formats.size())); !e.isEmpty())
            return fail(e);
        // Excel takes sheet names that differ only in case as the same name, so the comparison
        // ignores case.
        for (std::size_t j = 0; j < i; ++j)
            if (workbook.sheets()[j].name().compare(workbook.sheets()[i].name(), Qt::CaseInsensitive) == 0)
                return fail(QStringLiteral("Два листа с именем «%1»").arg(workbook.sheets()[i].name()));
    }

    // Fonts of the formats, each once; their file indexes skip 4.
    std::vector<Font> fonts;
    // Both lists run parallel to the formats: cellXf gives a format's index in the file, xfFont
    // the index of its font.
    std::vector<int> cellXf;
    std::vector<int> xfFont;
    for (const Format& f : formats) {
        auto it = std::find(fonts.begin(), fonts.end(), f.font);
        // insert() returns an iterator into the list as it is after any reallocation, so the
        // subtraction below is valid in both cases.
        if (it == fonts.end())
            it = fonts.insert(fonts.end(), f.font);
        // The default font fills 0 to 3 and 4 is skipped, so the first font of the list is number
        // 5 although it is the fifth FONT record.
        xfFont.push_back(kFirstUserFont + int(it - fonts.begin()));
        cellXf.push_back(kFirstCellXf + int(cellXf.size()));
    }
    // Shared strings in order of first use.
    std::vector<QString> strings;
    std::map<QString, int> sst;
    std::uint32_t total = 0;
    for (const Sheet& sheet : workbook.sheets())
        for (const auto& [at, cell] : sheet.cells())
            if (!cell.text.isEmpty()) {
                ++total;
                // The index is the list's size before the text is added, so map and list agree.
                // Texts A, B, A get 0, 1, 0, with a total of 3 and two strings stored.
                if (sst.try_emplace(cell.text, int(strings.size())).second)
                    strings.push_back(cell.text);
            }

    Stream s;
    bof(s, 0x0005);
    s.record(rInterfaceHdr, Data().u16(1200));
    s.record(rMms, Data().u16(0));
    s.record(rInterfaceEnd);
    {
        Data access;
        access.string16(QStringLiteral("Vemlodesk"));
        // The record has a fixed length of 112 bytes: the name takes 3 + 9 * 2 = 21, the padding
        // the other 91.
        access.zeros(112 - access.size());
        s.record(rWriteAccess, access);
    }
    s.record(rCodepage, Data().u16(1200));
    s.record(rDsf, Data().u16(0));
    {
        Data tabs;
        for (std::size_t i = 0; i < workbook.sheets().size(); ++i)
            tabs.u16(unsigned(i + 1));
        s.record(rTabId, tabs);
    }
    s.record(rFnGroupCount, Data().u16(14));
    s.record(rWindowProtect, Data().u16(0));
    s.record(rProtect, Data().u16(0));
    s.record(rPassword, Data().u16(0));
    s.record(rProt4Rev, Data().u16(0));
    s.record(rProt4RevPass, Data().u16(0));
    s.record(
        rWindow1,
        Data().u16(0x0168).u16(0x001E).u16(0x3A5C).u16(0x2328).u16(0x0038).u16(0).u16(0).u16(1).u16(0x0258));
    s.record(rBackup, Data().u16(0));
    s.record(rHideObj, Data().u16(0));
    s.record(rDateMode, Data().u16(0));
    s.record(rPrecision, Data().u16(1));
    s.record(rRefreshAll, Data().u16(0));
    s.record(rBookBool, Data().u16(0));
    // Four copies take the indexes 0 to 3, which puts the formats' fonts where xfFont expects
    // them.
    for (int i = 0; i < 4; ++i)
        font(s, workbook.defaultFont);
    for (const Font& f : fonts)
        font(s, f);
    // The order fixes the indexes: 15 styles, the default cell format as 15, then the workbook's
    // formats from 16 on, as counted in cellXf.
    for (int i = 0; i < kStyleXfCount; ++i)
        xf(s, 0, true, nullptr);
    xf(s, 0, false, nullptr);
    for (std::size_t i = 0; i < formats.size(); ++i)
        xf(s, xfFont[i], false, &formats[i]);
    s.record(rStyle, Data().u16(0x8000).u8(0).u8(0xFF)); // "Normal" is style format 0
    s.record(rUseSelfs, Data().u16(1));
    std::vector<int> sheetOffsetAt;
    for (const Sheet& sheet : workbook.sheets()) {
        // Remembers where the sheet's position field lies, just past the four-byte header. It is
        // written as 0 now, because the sheet's place is not known yet.
        sheetOffsetAt.push_back(s.pos() + 4);
        s.record(rBoundSheet, Data().u32(0).u8(0).u8(0).shortString(sheet.name()));
    }
    // Has to be written straight into the final stream, since its index stores absolute positions
    // in it.
    sharedStrings(s, strings, total);
    s.record(rEOF);

    for (std::size_t i = 0; i < workbook.sheets().size(); ++i) {
        // Fills in the field left at 0, before worksheet() appends the BOF record it must point
        // to. data() is fetched anew for each sheet, as appending may move the buffer.
        qToLittleEndian(std::uint32_t(s.pos()), s.bytes().data() + sheetOffsetAt[i]);
        worksheet(s, workbook.sheets()[i], cellXf, sst);
    }
    QString reason;
    // Wraps the finished stream in the container under the name "Workbook"; an empty result means
    // failure, and its reason is passed on.
    QByteArray file = compoundFile(QStringLiteral("Workbook"), s.bytes(), &reason);
    if (file.isEmpty())
        return fail(reason);
    return file;
}

} // namespace xls
