#include "xls/RowFit.h"

#include <gtest/gtest.h>

namespace {

const xls::Font kTimes9{"Times New Roman", 9, false};

TEST(XlsRowFit, WrappedLineCounts) {
    struct Case {
        const char* what;
        QString text;
        double width;
        int lines;
    };
    // At 9 pt a lower-case letter is taken as 4.5 pt, a blank as 2.25 pt; 3 pt of the width is the inset.
    const Case cases[] = {
        {"empty", "", 50, 1},
        {"fits", "абв", 50, 1},
        {"two words exactly one line", "аааа аааа", 3 + 4 * 4.5 * 2 + 2.25, 1},
        {"two words, one point short", "аааа аааа", 3 + 4 * 4.5 * 2 + 2.25 - 1, 2},
        {"long word broken", QString(30, QChar(u'а')), 3 + 10 * 4.5, 3},
        {"line feeds", "а\nб\n\nв", 100, 4},
        {"many blanks are one break", "а      б", 3 + 4.5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xls::wrappedLineCount(c.text, kTimes9, c.width), c.lines);
    }
    // Capitals and bold are wider.
    EXPECT_GT(xls::textWidthPoints("ЖЖЖ", kTimes9), xls::textWidthPoints("жжж", kTimes9));
    EXPECT_GT(xls::textWidthPoints("жжж", {"Times New Roman", 9, true}),
              xls::textWidthPoints("жжж", kTimes9));
}

TEST(XlsRowFit, ColumnWidthInPointsFollowsTheDefaultFontDigit) {
    xls::Workbook book; // Arial 10: a digit of 7 pixels, 5 pixels of padding
    EXPECT_DOUBLE_EQ(xls::columnWidthPoints(book, 18 * 256), (18 * 7 + 5) * 0.75);
    EXPECT_DOUBLE_EQ(xls::columnWidthPoints(book, 0), 5 * 0.75);
}

TEST(XlsRowFit, FitsAutomaticRowsToTheirTallestWrappedCell) {
    xls::Workbook book;
    xls::Sheet& sh = book.sheet();
    const int wrapped = book.addFormat({kTimes9, xls::HAlign::Left, xls::VAlign::Top, true, false});
    const int single = book.addFormat({kTimes9, xls::HAlign::Left, xls::VAlign::Top, false, false});
    for (int c = 0; c < 4; ++c)
        sh.setColumnWidth(c, 10 * 256);                                          // 56.25 pt each
    const QString words = QStringLiteral("слово слово слово слово слово слово"); // 6 words of 22.5 pt
    sh.setText(0, 0, words);
    sh.setFormat(0, 0, wrapped); // 53.25 pt of text width: 2 words a line, 3 lines
    sh.setText(1, 0, words);
    sh.setFormat(1, 0, wrapped);
    sh.merge({1, 0, 1, 3}); // 225 pt: one line
    sh.setText(2, 0, words);
    sh.setFormat(2, 0, single); // not wrapped: one line
    sh.setRowHeight(3, 40);     // fixed: kept
    sh.setText(3, 0, words + words + words);
    sh.setFormat(3, 0, wrapped);
    sh.setText(4, 0, words);
    sh.setFormat(4, 0, wrapped);
    sh.merge({4, 0, 5, 0}); // over two rows: sets no row's height

    xls::fitRowHeights(book, sh, 0, 5, 1.1);
    const double line9 = xls::lineHeightPoints(kTimes9); // 10.8 pt
    const double line10 = xls::lineHeightPoints(book.defaultFont);
    auto pixels = [](double pt) { return std::ceil(pt / 0.75 - 1e-9) * 0.75; };
    EXPECT_DOUBLE_EQ(*sh.rowHeight(0), pixels(3 * line9 * 1.1));
    EXPECT_DOUBLE_EQ(*sh.rowHeight(1), pixels(std::max(line9, line10) * 1.1));
    EXPECT_DOUBLE_EQ(*sh.rowHeight(2), pixels(line10 * 1.1));
    EXPECT_DOUBLE_EQ(*sh.rowHeight(3), 40);
    EXPECT_DOUBLE_EQ(*sh.rowHeight(4), pixels(line10 * 1.1));
    EXPECT_DOUBLE_EQ(*sh.rowHeight(5), pixels(line10 * 1.1)); // an empty row: one line of the default font
    EXPECT_FALSE(sh.rowHeight(6));

    // A text of many lines stops at the tallest row a sheet holds.
    sh.setText(7, 0, QString(5000, QChar(u'ш')));
    sh.setFormat(7, 0, wrapped);
    xls::fitRowHeights(book, sh, 7, 7, 1.1);
    EXPECT_DOUBLE_EQ(*sh.rowHeight(7), 409.5);
}

} // namespace
