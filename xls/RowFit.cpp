#include "xls/RowFit.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <string_view>

namespace xls {
namespace {

constexpr double kPadding = 3.75;  // points: the 5 pixels a spreadsheet adds to a column's digit widths
constexpr double kTextInset = 3.0; // points of a cell's width that text does not use (both sides)

// Advance width in em of a serif text face, by character class.
double advanceEm(char16_t c) {
    if (c == u' ')
        return 0.25;
    if (c >= u'0' && c <= u'9')
        return 0.5;
    if (c == u'.' || c == u',' || c == u':' || c == u';' || c == u'!' || c == u'\'' || c == u'|')
        return 0.28;
    if (c == u'-' || c == u'(' || c == u')' || c == u'[' || c == u']' || c == u'/' || c == u'"')
        return 0.36;
    if (c == u'%' || c == u'№' || c == u'@')
        return 0.9;
    static const std::u16string_view wideCapitals = u"MWЖШЩЮЫМ";
    if (wideCapitals.find(c) != std::u16string_view::npos)
        return 0.94;
    static const std::u16string_view wideSmall = u"mwжшщюыф";
    if (wideSmall.find(c) != std::u16string_view::npos)
        return 0.74;
    static const std::u16string_view narrow = u"ijlftrIJгзтьэ";
    if (narrow.find(c) != std::u16string_view::npos)
        return 0.36;
    if ((c >= u'A' && c <= u'Z') || (c >= u'А' && c <= u'Я') || c == u'Ё')
        return 0.72;
    if ((c >= u'a' && c <= u'z') || (c >= u'а' && c <= u'я') || c == u'ё')
        return 0.5;
    return 0.6;
}

double roundUpToPixel(double points) {
    return std::ceil(points / 0.75 - 1e-9) * 0.75;
}

} // namespace

double columnWidthPoints(const Workbook& workbook, int width256) {
    // The default font's digit is about 0.556 em wide, taken in whole pixels at 96 dots per inch.
    const double digitPixels = std::max(1.0, std::round(0.556 * workbook.defaultFont.size * 96.0 / 72.0));
    return std::round(width256 / 256.0 * digitPixels) * 0.75 + kPadding;
}

double textWidthPoints(const QString& text, const Font& font) {
    double em = 0;
    for (QChar c : text)
        em += advanceEm(c.unicode());
    return em * font.size * (font.bold ? 1.06 : 1.0);
}

int wrappedLineCount(const QString& text, const Font& font, double widthPoints) {
    const double width = std::max(1.0, widthPoints - kTextInset);
    const double space = textWidthPoints(QStringLiteral(" "), font);
    int lines = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        ++lines;
        double used = 0;
        bool lineStarted = false;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            double w = textWidthPoints(word, font);
            if (lineStarted && used + space + w <= width) {
                used += space + w;
                continue;
            }
            if (lineStarted) {
                ++lines;
                used = 0;
            }
            // A word wider than the line is broken where it reaches the edge.
            for (QChar c : word) {
                const double cw = advanceEm(c.unicode()) * font.size * (font.bold ? 1.06 : 1.0);
                if (used > 0 && used + cw > width) {
                    ++lines;
                    used = 0;
                }
                used += cw;
            }
            lineStarted = true;
        }
    }
    return std::max(1, lines);
}

double lineHeightPoints(const Font& font) {
    // Ascent and descent of the face (about 1.11 em) and the line gap a spreadsheet adds.
    return font.size * 1.2;
}

void fitRowHeights(const Workbook& workbook, Sheet& sheet, int firstRow, int lastRow, double factor) {
    const auto& formats = workbook.formats();
    auto widthOf = [&](int column) {
        const auto w = sheet.columnWidth(column);
        return columnWidthPoints(workbook, w ? *w : 8 * 256 + 256 * 5 / 7);
    };
    for (int row = firstRow; row <= lastRow; ++row) {
        if (sheet.rowHeight(row))
            continue;
        double tallest = lineHeightPoints(workbook.defaultFont);
        for (auto it = sheet.cells().lower_bound({row, 0});
             it != sheet.cells().end() && it->first.first == row; ++it) {
            const Cell& cell = it->second;
            if (cell.text.isEmpty())
                continue;
            const int column = it->first.second;
            const Format* f = cell.format >= 0 ? &formats.at(std::size_t(cell.format)) : nullptr;
            const Font& font = f ? f->font : workbook.defaultFont;
            double width = widthOf(column);
            if (const Range* m = sheet.mergeStartingAt(row, column)) {
                if (m->lastRow != row)
                    continue; // a range over several rows does not set one row's height
                for (int c = column + 1; c <= m->lastColumn; ++c)
                    width += widthOf(c);
            }
            const int lines = f && f->wrap ? wrappedLineCount(cell.text, font, width)
                                           : int(cell.text.count(QLatin1Char('\n'))) + 1;
            tallest = std::max(tallest, lines * lineHeightPoints(font));
        }
        sheet.setRowHeight(row, std::min(409.5, roundUpToPixel(tallest * factor)));
    }
}

} // namespace xls
