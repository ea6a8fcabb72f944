#pragma once
// Row heights fitted to wrapped text without a font engine (no Qt Gui here): a deterministic estimate
// from the average advance widths of a serif text face by character class (the widths of Times New
// Roman, rounded up a little so that an estimate errs towards a taller row rather than clipped text).
#include "xls/Workbook.h"

namespace xls {

// Width of a column in points as a spreadsheet program shows it: its width in 1/256 of the default
// font's digit width, plus the cell's padding.
double columnWidthPoints(const Workbook& workbook, int width256);
// Estimated width of the text in points at the font's size and weight.
double textWidthPoints(const QString& text, const Font& font);
// Lines the text takes when wrapped at blanks into `widthPoints` (a word wider than the line is broken);
// a line feed starts a new line. An empty text takes one line.
int wrappedLineCount(const QString& text, const Font& font, double widthPoints);
// Height of one line of the font in points.
double lineHeightPoints(const Font& font);

// Fits rows firstRow..lastRow of the sheet (0-based, inclusive) that have no fixed height: the tallest
// cell of the row (a text cell or the first cell of a merged range within the row, wrapped when its
// format wraps) times `factor`, at least one line of the default font times `factor`, rounded up to a
// whole screen pixel (0.75 pt); the height becomes fixed. Rows with a height of their own are kept.
void fitRowHeights(const Workbook& workbook, Sheet& sheet, int firstRow, int lastRow, double factor);

} // namespace xls
