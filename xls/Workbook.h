#pragma once
// A small model of a spreadsheet workbook and its writer in the Excel 97-2003 binary format (.xls:
// BIFF8 records in an OLE2 compound file). Only what the program's printed forms need: text cells with
// a format (font, alignment, wrapping, thin borders), blank formatted cells, merged ranges, column widths,
// row heights and the page set-up. Rows and columns are counted from 0 here.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace xls {

inline constexpr int kMaxRows = 65536;
inline constexpr int kMaxColumns = 256;
inline constexpr int kMaxTextLength = 32767; // characters (UTF-16 code units) of one cell

enum class HAlign : std::uint8_t { General = 0, Left = 1, Centre = 2, Right = 3 };
enum class VAlign : std::uint8_t { Top = 0, Centre = 1, Bottom = 2 };

struct Font {
    QString name = QStringLiteral("Arial");
    double size = 10; // points
    bool bold = false;
    bool operator==(const Font&) const = default;
};

struct Format {
    Font font;
    HAlign horizontal = HAlign::General;
    VAlign vertical = VAlign::Bottom;
    bool wrap = false;
    bool borders = false; // thin black lines on all four sides
    bool operator==(const Format&) const = default;
};

struct Range {
    int firstRow = 0;
    int firstColumn = 0;
    int lastRow = 0;
    int lastColumn = 0;
    bool operator==(const Range&) const = default;
};

struct PageSetup {
    // Flags of the sheet's print set-up, as the file stores them.
    static constexpr std::uint16_t kLeftToRight = 0x0001;
    static constexpr std::uint16_t kPortrait = 0x0002;
    static constexpr std::uint16_t kNoPrinterData = 0x0004; // paper, scale, resolution and copies not set
    static constexpr std::uint16_t kNoColour = 0x0008;
    static constexpr std::uint16_t kDraft = 0x0010;

    std::uint16_t flags = kPortrait | kNoPrinterData; // a sheet never set up for printing
    int paperSize = 9;                                // A4
    int scale = 100;                                  // per cent, 10 to 400
    int copies = 1;
    // Margins in inches.
    double left = 0.75;
    double right = 0.75;
    double top = 1.0;
    double bottom = 1.0;
    double header = 0.5;
    double footer = 0.5;
};

struct Cell {
    QString text;    // empty: a blank cell that only carries its format
    int format = -1; // index from Workbook::addFormat; -1 the default format
};

class Sheet {
public:
    explicit Sheet(QString name) : name_(std::move(name)) {}

    const QString& name() const { return name_; }
    void setName(QString name) { name_ = std::move(name); }

    void setText(int row, int column, const QString& text) { cells_[{row, column}].text = text; }
    void setFormat(int row, int column, int format) { cells_[{row, column}].format = format; }
    const Cell* cell(int row, int column) const;
    const std::map<std::pair<int, int>, Cell>& cells() const { return cells_; }

    void merge(const Range& range) { merges_.push_back(range); }
    const std::vector<Range>& merges() const { return merges_; }
    // The merged range whose first cell this is, if any.
    const Range* mergeStartingAt(int row, int column) const;

    // Width in 1/256 of the width of the digit '0' of the workbook's default font.
    void setColumnWidth(int column, int width) { widths_[column] = width; }
    std::optional<int> columnWidth(int column) const;
    const std::map<int, int>& columnWidths() const { return widths_; }

    // A fixed row height in points; rows without one keep the default height.
    void setRowHeight(int row, double points) { heights_[row] = points; }
    std::optional<double> rowHeight(int row) const;
    const std::map<int, double>& rowHeights() const { return heights_; }

    PageSetup& pageSetup() { return page_; }
    const PageSetup& pageSetup() const { return page_; }

private:
    QString name_;
    std::map<std::pair<int, int>, Cell> cells_;
    std::vector<Range> merges_;
    std::map<int, int> widths_;
    std::map<int, double> heights_;
    PageSetup page_;
};

class Workbook {
public:
    // A workbook starts with one empty sheet.
    Workbook() { sheets_.emplace_back(QStringLiteral("Sheet1")); }

    // The font of the default format; column widths are measured in its digit width.
    Font defaultFont;

    // Registers a cell format and returns its index (an equal format registered before keeps its index).
    int addFormat(const Format& format);
    const std::vector<Format>& formats() const { return formats_; }

    Sheet& sheet(int index = 0) { return sheets_.at(index); }
    const Sheet& sheet(int index = 0) const { return sheets_.at(index); }
    Sheet& addSheet(const QString& name) { return sheets_.emplace_back(name); }
    const std::vector<Sheet>& sheets() const { return sheets_; }

private:
    std::vector<Format> formats_;
    std::vector<Sheet> sheets_;
};

// The workbook as the bytes of an .xls file. Empty, with the reason in *error (Russian), when the
// workbook cannot be written: a bad sheet name, a cell outside the sheet, a text longer than a cell
// holds, a format index that was not registered, overlapping merges, a file larger than the container
// without extra allocation sectors holds (about 6.8 MB).
QByteArray write(const Workbook& workbook, QString* error = nullptr);

// Writes the file atomically (a temporary file beside it, then a rename over an existing file).
// False with the reason in *error (Russian) when it cannot be written; an existing file is then kept.
bool save(const Workbook& workbook, const QString& path, QString* error = nullptr);

} // namespace xls
