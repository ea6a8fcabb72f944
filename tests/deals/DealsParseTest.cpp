// The deals workers' table holders: how a list row, a unit row, a deal's record and its goods become
// table rows, the lot's totals computed over the goods, and bad rows refused with the tables untouched.
#include "deals/GetDealInfoThread.h"
#include "deals/GetDealsThread.h"

#include "base/Globals.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using vemlo::MemTable;

// The value is compared as text, so a number must be expected in the form the table gives it: a
// premium of 1.5 reads "1,5".
QString cell(const MemTable& t, int row, const char* field) {
    return t.rowAt(row).value(t.fieldIndex(QString::fromLatin1(field))).toString();
}

// A list row of 22 fields with the given columns set.
std::string dealRow(std::map<int, std::string> set, int fields = deals::kDealsRowFields) {
    std::string row;
    for (int c = 0; c < fields; ++c) {
        if (c) row += '\t';
        // A column that is not set goes out empty but still takes its place between the tabs, so
        // 22 fields have 21 tabs. A key at or above the field count is dropped, which is how a
        // shorter row loses its last column.
        row += set.count(c) ? set[c] : std::string();
    }
    return row + "\n";
}

std::string goodRow(std::map<int, std::string> set, int fields = 26) { return dealRow(std::move(set), fields); }

class DealsParse : public ::testing::Test {
protected:
    // CurrencyList is global, so it is copied when the fixture is built, before SetUp() replaces
    // it, and put back after the test; otherwise the short list would leak into other tests of the
    // same program.
    QStringList saved = CurrencyList;
    // The list is flat, four strings to a currency, starting with the numeric and the letter code.
    // A record's currency must be found here for the lot's totals to be written.
    void SetUp() override { CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "0"}; }
    void TearDown() override { CurrencyList = saved; }
};

TEST_F(DealsParse, ListRowsAsTheTerminalReadsThem) {
    struct Case {
        const char* what;
        std::map<int, std::string> columns;
        const char* name;
        const char* sort;
        const char* vat;
    };
    // Column 12 picks the form: 0 is a single good, whose name is joined from four columns and
    // whose sort is column 14; 3 is a combined lot. The joining spaces are kept even when the
    // parts are blank, so Катанка alone ends in three spaces. A VAT of "-" is shown as Без НДС.
    const Case cases[] = {
        {"single good: the four parts in the order 7, 16, 15, 20",
         {{0, "5"}, {1, "3"}, {7, "Арматура"}, {12, "0"}, {13, "нет"}, {14, "А500С"}, {15, "третья"}, {16, "вторая"},
          {18, "20"}, {20, "четвёртая"}},
         "Арматура вторая третья четвёртая", "А500С", "20"},
        {"single good without the other parts: three blanks after the first",
         {{0, "6"}, {1, "4"}, {7, "Катанка"}, {12, "0"}, {18, "-"}}, "Катанка   ", "", "Без НДС"},
        {"combined lot: column 7 alone, the sort of column 13",
         {{0, "7"}, {1, "5"}, {7, "Комплект"}, {12, "3"}, {13, "сборный"}, {14, "не этот"}, {16, "x"}, {18, "10"}},
         "Комплект", "сборный", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGetDealsDataModuleThread d;
        d.GetAllDeals(dealRow(c.columns));
        ASSERT_EQ(d.cdsDealsThread.rowCount(), 1);
        EXPECT_EQ(cell(d.cdsDealsThread, 0, "NameGood"), QString::fromUtf8(c.name));
        EXPECT_EQ(cell(d.cdsDealsThread, 0, "Sort"), QString::fromUtf8(c.sort));
        EXPECT_EQ(cell(d.cdsDealsThread, 0, "PriceWithAct"), QString::fromUtf8(c.vat));
    }
}

TEST_F(DealsParse, NumbersThatDoNotReadAreZeroAndRowsKeepTheirOrder) {
    TGetDealsDataModuleThread d;
    d.GetAllDeals(dealRow({{0, "12"}, {1, "7"}, {3, "12,5"}, {9, "1 000"}, {12, "0"}}) +
                  dealRow({{0, "x"}, {1, "2"}, {3, "abc"}, {4, "3,25"}, {5, "42"}, {12, "0"}}) +
                  dealRow({{0, "3"}, {1, "7"}, {12, "0"}, {21, "1,5"}}));
    const MemTable& t = d.cdsDealsThread;
    // Lots 7, 2, 7 go in and 2, 7, 7 come out. Within lot 7 deal 3 precedes deal 12, which holds
    // for numbers but not for text, where "12" sorts before "3".
    ASSERT_EQ(t.rowCount(), 3);
    // By lot number, then deal.
    EXPECT_EQ(cell(t, 0, "NumLot"), "2");
    EXPECT_EQ(cell(t, 0, "IdDeal"), "0");
    EXPECT_EQ(t.rowAt(0).asFloat(t.fieldIndex("LotValue")), 0);
    EXPECT_DOUBLE_EQ(t.rowAt(0).asFloat(t.fieldIndex("PriceReal")), 3.25);
    EXPECT_EQ(cell(t, 0, "IdTraderBuy"), "42");
    EXPECT_EQ(cell(t, 1, "IdDeal"), "3");
    EXPECT_EQ(cell(t, 1, "Premium"), "1,5");
    EXPECT_EQ(cell(t, 2, "IdDeal"), "12");
    EXPECT_DOUBLE_EQ(t.rowAt(2).asFloat(t.fieldIndex("LotValue")), 12.5);
}

TEST_F(DealsParse, AShortRowIsRefusedAndTheLastListStays) {
    TGetDealsDataModuleThread d;
    d.GetAllDeals(dealRow({{0, "1"}, {1, "1"}, {2, "118-00001"}}));
    try {
        // The first row of this text is whole and the second lacks its last field, so the refusal
        // comes after a good row was read. Index 21 is reported as column 22, since the message
        // counts rows and columns from 1.
        d.GetAllDeals(dealRow({{0, "2"}}) + dealRow({{0, "3"}}, deals::kDealsRowFields - 1));
        FAIL() << "a row without the premium was read";
    } catch (const soap::GeneralError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Строка 2, столбец 22")) << e.what();
    }
    ASSERT_EQ(d.cdsDealsThread.rowCount(), 1);
    EXPECT_EQ(cell(d.cdsDealsThread, 0, "RegNumber"), "118-00001");
}

TEST_F(DealsParse, UnitsOfTheList) {
    TGetDealsDataModuleThread d;
    d.GetDealUnits("т\tтонна\nм\tметр погонный длинный\n");
    ASSERT_EQ(d.cdsDealUnitsThread.rowCount(), 2);
    EXPECT_EQ(cell(d.cdsDealUnitsThread, 1, "UnitID"), "м");
    // The cut is in characters, not bytes: метр, a space, погонный, a space and д make 15, while
    // in UTF-8 these letters take two bytes each.
    EXPECT_EQ(cell(d.cdsDealUnitsThread, 1, "UnitName"), "метр погонный д") << "15 characters";
    d.GetDealUnits("");
    EXPECT_EQ(d.cdsDealUnitsThread.rowCount(), 0);
}

TDealInfo record(int combined, const std::string& act, const std::string& currency = "BYN") {
    TDealInfo r;
    r.p_NUM_DEAL = 17;
    r.p_REG_NUMBER = "117-00005";
    r.p_COMBINED_LOT = combined;
    r.p_NAME_GOOD = "Труба";
    r.p_WOOD = "Ст20";
    r.p_MARKA = "159х8 мм";
    r.p_STANDART = "ГОСТ 8732-78";
    r.p_SORT = "Трубы";
    r.p_COMBINED_SORT = "сборный";
    r.p_ACT_Value = act;
    r.p_VALUTA = currency;
    r.p_PRICE = 999;   // replaced by the goods' total
    r.p_SUM_DEAL = 999;
    r.p_PRICE_QUOTA = 12.5;
    r.p_RATE_BONUS_DISCOUNT = 3;
    return r;
}

TEST_F(DealsParse, TheDealsRowFromItsRecord) {
    struct Case { int combined; const char* name; const char* sort; };
    const Case cases[] = {{0, "Труба Ст20 159х8 мм ГОСТ 8732-78", "Трубы"}, {1, "Труба", "сборный"}};
    for (const Case& c : cases) {
        TGetDealInfoDataModuleThread d;
        d.GetDealInfo(record(c.combined, "20"));
        const MemTable& t = d.cdsDealInfoThread;
        ASSERT_EQ(t.rowCount(), 1);
        EXPECT_EQ(cell(t, 0, "NameGood"), QString::fromUtf8(c.name)) << c.combined;
        EXPECT_EQ(cell(t, 0, "Sort"), QString::fromUtf8(c.sort)) << c.combined;
        EXPECT_EQ(cell(t, 0, "Kotirovka"), "12,5") << "the system's decimal separator";
        EXPECT_EQ(cell(t, 0, "Premium"), "3");
        EXPECT_EQ(cell(t, 0, "NumDeal"), "17");
        EXPECT_EQ(cell(t, 0, "BaseGood"), QString::number(c.combined));
    }
}

TEST_F(DealsParse, TheGoodsAndTheLotsTotals) {
    // Two goods: 10 x 100,05 and 3 x 33,333 (the product rounded to the kopeck first).
    const std::string goods = goodRow({{0, "51"}, {1, "0"}, {2, "7304"}, {3, "95"}, {5, "100,05"}, {7, "Трубы"},
                                       {18, "10"}, {19, "Труба 159"}, {25, "24.20.11"}}) +
                              goodRow({{0, "52"}, {1, "1"}, {5, "33,333"}, {18, "3"}, {19, "Труба 219"}, {25, "24.20.12"}});
    struct Case { const char* act; double value, cost; const char* sumAct; };
    const Case cases[] = {
        {"20", 1000.5 + 100.0, 1200.6 + 120.0, "220,10"},
        {"Без НДС", 1100.5, 1100.5, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        TGetDealInfoDataModuleThread d;
        d.GetDealInfo(record(1, c.act));
        // GetDealInfo() has to run first, because the totals are written into its row. Value:
        // 1000.50 + 100.00 = 1100.50, where 3 x 33.333 = 99.999 became 100.00. With VAT of 20 the
        // cost is 1200.60 + 120.00 = 1320.60, so the tax is 220.10.
        d.GetCombinedDeals(goods, 999, 1);
        const MemTable& g = d.cdsCombinedDealsThread;
        ASSERT_EQ(g.rowCount(), 2);
        // NumLot here is the good's place in the lot counted from 1, not a lot number.
        EXPECT_EQ(cell(g, 0, "NumLot"), "1");
        EXPECT_EQ(cell(g, 1, "NumLot"), "2");
        EXPECT_EQ(cell(g, 1, "IdGood"), "52");
        EXPECT_EQ(cell(g, 0, "NameGood"), "Труба 159");
        // The deal's grade, size, standard and premium on every good.
        EXPECT_EQ(cell(g, 1, "Marka"), "Ст20");
        // The names shift by one between the record and the goods: p_WOOD lands in Marka and
        // p_MARKA in sizeGood.
        EXPECT_EQ(cell(g, 1, "sizeGood"), "159х8 мм");
        EXPECT_EQ(cell(g, 1, "standart"), "ГОСТ 8732-78");
        EXPECT_EQ(cell(g, 1, "Description"), "3");
        const MemTable& t = d.cdsDealInfoThread;
        EXPECT_DOUBLE_EQ(t.rowAt(0).asFloat(t.fieldIndex("PriceReal")), c.value);
        EXPECT_NEAR(t.rowAt(0).asFloat(t.fieldIndex("SumDeal")), c.cost, 1e-9);
        EXPECT_EQ(cell(t, 0, "SumAct"), QString::fromUtf8(c.sumAct));
        EXPECT_EQ(cell(t, 0, "OKRB"), "24.20.12") << "the last good's";
    }
}

TEST_F(DealsParse, NoGoodsLeaveTheRowAndABadGoodsRowLeavesBothTables) {
    TGetDealInfoDataModuleThread d;
    d.GetDealInfo(record(0, "20"));
    d.GetCombinedDeals("", 999, 1);
    EXPECT_EQ(d.cdsCombinedDealsThread.rowCount(), 0);
    // With no goods there is nothing to add up, so the record's own 999 stays instead of becoming
    // 0.
    EXPECT_DOUBLE_EQ(d.cdsDealInfoThread.asFloat(QStringLiteral("PriceReal")), 999);
    EXPECT_THROW(d.GetCombinedDeals(goodRow({{0, "1"}, {5, "10"}, {18, "1"}}, deals::kCombinedDealsRowFields - 1), 999, 1),
                 soap::GeneralError);
    EXPECT_EQ(d.cdsCombinedDealsThread.rowCount(), 0);
    EXPECT_DOUBLE_EQ(d.cdsDealInfoThread.asFloat(QStringLiteral("PriceReal")), 999);
    // A currency missing from the list cannot be written: refused, nothing taken.
    d.GetDealInfo(record(0, "20", "XYZ"));
    // The goods row is whole this time, so the refusal comes from the currency, and it comes here
    // rather than in GetDealInfo(), which took the record with XYZ.
    EXPECT_THROW(d.GetCombinedDeals(goodRow({{0, "1"}, {5, "10"}, {18, "1"}}), 999, 1), soap::GeneralError);
    EXPECT_EQ(d.cdsCombinedDealsThread.rowCount(), 0);
}

} // namespace
