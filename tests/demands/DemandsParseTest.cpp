// The parsers of the demand list, the details and the counter-demands, on answers laid out as the server
// sends them.
#include "demands/GetAlterDemandsThread.h"
#include "demands/GetDemandInfoThread.h"
#include "demands/GetDemandsThread.h"
#include "tests/demands/DemandRows.h"

#include "base/Globals.h"
#include "data/DayCount.h"
#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>

namespace vemlo {
namespace {

using namespace vemlo::test;
// Moments and durations are counted in days, so an hour is 1/24 and a lifetime of 2 * kHour is two
// hours.
constexpr double kHour = 1.0 / 24.0;

// Reads a cell by field name and as text, so numeric fields are compared in their printed form,
// such as "1200". A null cell reads as an empty string, so tests that must tell null from a value
// use isNull instead.
QString at(const MemTable& t, int row, const char* field) {
    return t.rowAt(row).value(t.fieldIndex(QString::fromLatin1(field))).toString();
}

// Each test gets fresh tables, but several parse calls within one test share them, so a later
// answer has to replace the rows of the earlier one. count starts at -1, a value no answer here
// produces, so a total of 0 is seen to have been written. By default the period is active, lots
// live two hours and the viewing trader is number 5.
struct ListParse : ::testing::Test {
    TGetDemandsDataModuleThread d;
    int count = -1;
    void parse(const std::string& text, int state = trading::PeriodState::Active, double life = 2 * kHour,
               int trader = 5) {
        d.GetAllDemands(text, trader, state, life, count);
    }
};

TEST_F(ListParse, NamesAndSortsOfSingleGoodsAndCombinedLots) {
    DemandRow single;
    DemandRow combined;
    combined.numLot = 2;
    // A nonzero baseGood makes the row a combined lot: its name stands alone and its sort is a
    // fixed word. The other row gets its name by joining name, wood, marka and standart.
    combined.baseGood = 3;
    combined.name = "Сборный лот пиломатериалов";
    parse(demandsText({single, combined}));
    ASSERT_EQ(d.cdsDemandsThread.rowCount(), 2);
    EXPECT_EQ(at(d.cdsDemandsThread, 0, "NameGood"), "Доска сосна М1 ГОСТ 8486");
    EXPECT_EQ(at(d.cdsDemandsThread, 0, "Sort"), "1 сорт");
    EXPECT_EQ(at(d.cdsDemandsThread, 1, "NameGood"), "Сборный лот пиломатериалов") << "columns 8, 9, 30 ignored";
    EXPECT_EQ(at(d.cdsDemandsThread, 1, "Sort"), "сборный") << "whatever column 10 holds";
}

// Rows of the same good one after another share its name; a row between them of another good or a
// combined lot does not carry over into the next.
TEST_F(ListParse, RepeatedGoodsOnConsecutiveRowsKeepEachRowsName) {
    DemandRow a;
    DemandRow b = a;
    b.wood = "ель";
    DemandRow combined;
    combined.baseGood = 3;
    combined.name = "Сборный лот";
    // The order covers each kind of step: a repeat (rows 0 and 1), into a combined lot and out of
    // it (1 to 3), a change of wood alone (3 to 4), another repeat, and the return to the first
    // good. A name reused from the wrong row would show at one of these steps.
    parse(demandsText({a, a, combined, a, b, b, a}));
    const char* expected[] = {"Доска сосна М1 ГОСТ 8486", "Доска сосна М1 ГОСТ 8486", "Сборный лот",
                              "Доска сосна М1 ГОСТ 8486", "Доска ель М1 ГОСТ 8486",   "Доска ель М1 ГОСТ 8486",
                              "Доска сосна М1 ГОСТ 8486"};
    ASSERT_EQ(d.cdsDemandsThread.rowCount(), int(std::size(expected)));
    ASSERT_EQ(d.cdsDatePostThread.rowCount(), int(std::size(expected)));
    for (int r = 0; r < int(std::size(expected)); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(at(d.cdsDemandsThread, r, "NameGood"), QString::fromUtf8(expected[r]));
        EXPECT_EQ(at(d.cdsDatePostThread, r, "NameGood"), QString::fromUtf8(expected[r]));
    }
}

// A single good's name is its parts joined by blanks, cut to the field's 400 characters, whatever the
// parts hold: the texts of the parts as they read one by one.
TEST_F(ListParse, ASingleGoodsJoinedNameIsCutToItsField) {
    struct Case {
        const char* what;
        std::string name, wood, marka, standart;
    };
    // The limit counts characters, not bytes: 399 letters and "я" make 400 characters in 401
    // bytes, so the first name fills the field and the other parts drop out. In the third case 390
    // + 1 + 5 + 1 + 2 characters reach 399, so the cut falls right after the next blank and the
    // standart is lost. Four empty parts still leave their three joining blanks.
    const Case cases[] = {
        {"a name that fills the field", std::string(399, 'a') + "я", "сосна", "М1", "ГОСТ"},
        {"a Cyrillic name that passes it", std::string(300, 'b') + "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ",
         "ель", "М2", "СТБ"},
        {"the parts reach past it", std::string(390, 'c'), "сосна", "М1", "ГОСТ 8486"},
        {"broken bytes in the parts", "Брус\xD0", "\x80ель", "\xE2\x82", "\xF0\x9F\x98\x80"},
        {"empty parts", "", "", "", ""},
        {"byte-order marks in front of the parts", "\xEF\xBB\xBFБрус", "\xEF\xBB\xBF\xEF\xBB\xBFель",
         "\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemandRow row;
        row.name = c.name;
        row.wood = c.wood;
        row.marka = c.marka;
        row.standart = c.standart;
        parse(demandsText({row}));
        // Each part is decoded on its own, since QString::fromUtf8 drops one byte-order mark at
        // the start of its input. Decoding the joined bytes would drop just the very first mark
        // and keep those in front of the later parts. The second of two marks, and one after a
        // letter, stay in the text.
        const auto part = [](const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
        // Cutting the name before joining does not alter the expected text: a name of 400
        // characters or more fills the field by itself, and a shorter one is not cut here.
        const QString joined = part(c.name).left(400) + QLatin1Char(' ') + part(c.wood) + QLatin1Char(' ') +
                               part(c.marka) + QLatin1Char(' ') + part(c.standart);
        ASSERT_EQ(d.cdsDemandsThread.rowCount(), 1);
        EXPECT_EQ(at(d.cdsDemandsThread, 0, "NameGood"), joined.left(400));
        EXPECT_EQ(at(d.cdsDatePostThread, 0, "NameGood"), joined.left(400)) << "the countdown's copy";
    }
}

TEST_F(ListParse, VatTextAndPriceColumns) {
    struct Case {
        const char* vat;
        const char* shown;
    };
    // Only a lone "-" is translated to the words for no VAT. "0" stays a rate of its own, and "--"
    // passes through as it came. The price and cost checked below stay the same for every VAT
    // text.
    const Case cases[] = {{"-", "Без НДС"}, {"0", "0"}, {"20", "20"}, {"Без НДС", "Без НДС"}, {"--", "--"}};
    for (const Case& c : cases) {
        DemandRow r;
        r.vat = c.vat;
        parse(r.text());
        EXPECT_EQ(at(d.cdsDemandsThread, 0, "PriceWithAct"), QString::fromUtf8(c.shown)) << c.vat;
        EXPECT_DOUBLE_EQ(d.cdsDemandsThread.rowAt(0).asFloat(d.cdsDemandsThread.fieldIndex("Price")), 1481.47);
        EXPECT_DOUBLE_EQ(d.cdsDemandsThread.rowAt(0).asFloat(d.cdsDemandsThread.fieldIndex("Cost")), 1481.47);
    }
}

TEST_F(ListParse, StateImageFollowsBidsAndCounterDemands) {
    struct Case {
        int alter, buys, leader;
        QVariant image; // null: none
    };
    // Bids outrank counter-demands: with two counter-demands queued, one bid already turns image 4
    // into 0 or 2. Which of these it is depends on whether the leading trader is the viewing one,
    // number 5 here.
    const Case cases[] = {
        {2, 0, 0, 4},  // counter-demands queued, no bid
        {2, 1, 5, 0},  // a bid arrives: the trader's own leads
        {2, 1, 8, 2},  // another trader's leads
        {0, 3, 5, 0},  {0, 3, 8, 2},
        {0, 0, 0, QVariant()}, // nothing
    };
    for (const Case& c : cases) {
        DemandRow r;
        r.alterDemand = c.alter;
        r.buyCount = c.buys;
        r.idTraderBuy = c.leader;
        parse(r.text(), trading::PeriodState::Active, 2 * kHour, /*trader*/ 5);
        const QVariant image = d.cdsDemandsThread.rowAt(0).value(d.cdsDemandsThread.fieldIndex("IdImage"));
        // Nullness is compared first because a null image would read as 0 through toInt, and 0 is
        // the image for the trader's own leading bid.
        EXPECT_EQ(image.isNull(), c.image.isNull()) << c.alter << " " << c.buys << " " << c.leader;
        if (!c.image.isNull()) {
            EXPECT_EQ(image.toInt(), c.image.toInt()) << c.alter << " " << c.buys << " " << c.leader;
        }
    }
}

TEST_F(ListParse, RemainingTimeByPeriodState) {
    struct Case {
        const char* name;
        int state;
        double life;
        std::string datePost;
        const char* time; // empty: not counted down
    };
    // The text is the number of buys, a slash and the time left, which is the lifetime minus the
    // time elapsed since placing. The active case has two hours of life and one hour gone, leaving
    // 01:00:00; the paused one stops after half an hour, leaving 01:30:00. Half an hour of life
    // with one hour gone would be negative, so zero is shown.
    const Case cases[] = {
        {"active: the server's clock of the answer", trading::PeriodState::Active, 2 * kHour,
         "20.12.2026 10:00:00", "3/01:00:00"},
        {"paused: until the pause began", trading::PeriodState::Pause, 2 * kHour, "20.12.2026 10:00:00",
         "3/01:30:00"},
        {"expired: zero, never negative", trading::PeriodState::Active, 0.5 * kHour, "20.12.2026 10:00:00",
         "3/00:00:00"},
        {"expired while paused", trading::PeriodState::Pause, 0.25 * kHour, "20.12.2026 10:00:00", "3/00:00:00"},
        {"not active", trading::PeriodState::NotActive, 2 * kHour, "20.12.2026 10:00:00", ""},
        {"finished", trading::PeriodState::Finished, 2 * kHour, "20.12.2026 10:00:00", ""},
        {"no moment of placing", trading::PeriodState::Active, 2 * kHour, "", ""},
        {"a moment that does not read", trading::PeriodState::Active, 2 * kHour, "вчера", ""},
    };
    for (const Case& c : cases) {
        DemandRow r;
        r.buyCount = 3;
        r.datePost = c.datePost;
        parse(r.text(), c.state, c.life);
        EXPECT_EQ(at(d.cdsDemandsThread, 0, "Time"), QString::fromUtf8(c.time)) << c.name;
        // A lot without a countdown keeps its row in the demand list with an empty Time, but gets
        // no row in the countdown table. An expired lot still has one, at zero.
        EXPECT_EQ(d.cdsDatePostThread.rowCount(), *c.time ? 1 : 0) << c.name;
    }
}

// Rows placed at the same moment share their countdown text; every row still gets the text of its own buy
// count and placing time, also past the few texts kept and when an earlier pair comes back.
TEST_F(ListParse, EachRowHasTheCountdownOfItsOwnBuysAndPlacing) {
    // Pairs repeat directly, after one other pair and after many others, and the same buy count
    // appears with different placing times. Both halves of a pair therefore matter: a text picked
    // by the buys alone, or by the moment alone, would be wrong on some row.
    const std::pair<int, const char*> rows[] = {
        {0, "10:00:00"}, {0, "10:00:00"}, {1, "10:00:00"}, {2, "10:30:00"}, {0, "10:30:00"}, {3, "10:00:00"},
        {4, "10:15:00"}, {0, "10:00:00"}, {1, "10:00:00"}, {2, "10:30:00"}, {5, "10:45:00"}, {0, "10:30:00"},
    };
    std::vector<DemandRow> page;
    for (const auto& [buys, when] : rows) {
        DemandRow r;
        r.numLot = int(page.size()) + 1;
        r.buyCount = buys;
        r.datePost = std::string("20.12.2026 ") + when;
        page.push_back(r);
    }
    std::string text;
    for (const DemandRow& r : page)
        text += r.text();
    parse(text, trading::PeriodState::Active, 2 * kHour);
    for (std::size_t i = 0; i < page.size(); ++i) {
        // The expected text is worked out afresh from the row's own moments, with nothing carried
        // over between rows, so it does not depend on how the parser shares texts.
        const double placed = demands::readDateTime(page[i].datePost);
        const double now = demands::readDateTime(page[i].serverNow);
        EXPECT_EQ(at(d.cdsDemandsThread, int(i), "Time"),
                  demands::remainingTimeText(page[i].buyCount, 2 * kHour - (now - placed)))
            << "row " << i + 1;
    }
    // Two rows are also checked against written-out results, independently of the helpers used in
    // the loop. The first was placed at 10:30 and has used half an hour of its two; the second was
    // placed at 10:00 and has used a full hour.
    EXPECT_EQ(at(d.cdsDemandsThread, 4, "Time"), "0/01:30:00");
    EXPECT_EQ(at(d.cdsDemandsThread, 5, "Time"), "3/01:00:00");
}

TEST_F(ListParse, PausedTimeDoesNotMoveWithTheServerClock) {
    DemandRow r;
    parse(r.text(), trading::PeriodState::Pause);
    const QString first = at(d.cdsDemandsThread, 0, "Time");
    r.serverNow = "20.12.2026 11:45:00"; // a later refresh
    parse(r.text(), trading::PeriodState::Pause);
    EXPECT_EQ(at(d.cdsDemandsThread, 0, "Time"), first);
    // The same answer is now read as active: from 10:00 to 11:45 an hour and three quarters have
    // passed, which leaves 15 minutes of the two hours.
    parse(r.text(), trading::PeriodState::Active);
    EXPECT_EQ(at(d.cdsDemandsThread, 0, "Time"), "0/00:15:00") << "active: it follows the server's clock";
}

TEST_F(ListParse, CountdownRowsCarryTheDerivedNameAndTheCountIsTheLastRowsTotal) {
    DemandRow a, b;
    b.numLot = 7;
    b.idGood = 107;
    b.baseGood = 1;
    b.name = "Сборный";
    a.count = 40;
    b.count = 41;
    parse(demandsText({a, b}));
    // The rows carry the totals 40 and 41, and the later one wins; it is neither the sum nor the
    // number of rows parsed.
    EXPECT_EQ(count, 41);
    ASSERT_EQ(d.cdsDatePostThread.rowCount(), 2);
    EXPECT_EQ(at(d.cdsDatePostThread, 0, "NameGood"), "Доска сосна М1 ГОСТ 8486");
    EXPECT_EQ(at(d.cdsDatePostThread, 1, "NumLot"), "7");
    EXPECT_EQ(at(d.cdsDatePostThread, 1, "Sort"), "сборный");
    EXPECT_EQ(at(d.cdsDatePostThread, 1, "IdGood"), "107");
    // The current record must be back on the first row after filling, not on the one appended
    // last.
    EXPECT_EQ(d.cdsDemandsThread.recNo(), 0);

    // An empty answer is a valid page without demands: it sets the total to 0 and clears the rows
    // of the previous answer from both tables, and it does not throw.
    parse("");
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(d.cdsDemandsThread.isEmpty());
    EXPECT_TRUE(d.cdsDatePostThread.isEmpty());
}

TEST_F(ListParse, NumbersThatDoNotReadAreZero) {
    DemandRow r;
    // Text that is no number and an empty text both give 0 and let the row through. A column that
    // is absent altogether is treated differently: it fails the whole answer.
    r.price = "много";
    r.lotValue = "";
    parse(r.text());
    EXPECT_EQ(at(d.cdsDemandsThread, 0, "Price"), "0");
    EXPECT_EQ(at(d.cdsDemandsThread, 0, "LotValue"), "0");
}

TEST_F(ListParse, MalformedRowNamesRowColumnAndFieldAndChangesNothing) {
    DemandRow good;
    good.count = 9;
    parse(good.text());
    std::string shortRow = good.text();
    // Erasing from the last tab removes the line end along with the last column, so the line end
    // is put back afterwards.
    shortRow.erase(shortRow.rfind('\t')); // 31 fields: no premium column
    shortRow += "\n";
    try {
        // A complete row goes first, so the error must name row 2; rows and columns are both
        // counted from 1 in the message.
        parse(good.text() + shortRow);
        // FAIL records the failure and returns from the test, so the catch below is reached only
        // by an error from the parser.
        FAIL() << "a short row must fail";
    } catch (const soap::GeneralError& e) {
        EXPECT_STREQ(e.what(), "Строка 2, столбец 32, поле «Premium»: в строке нет такого столбца (столбцов: 31)");
    }
    EXPECT_EQ(count, 9);
    EXPECT_EQ(d.cdsDemandsThread.rowCount(), 1);
    EXPECT_EQ(d.cdsDatePostThread.rowCount(), 1);
}

TEST(ReadDateTime, TheServersMomentsAndWhatIsNotOne) {
    // The expected values are built in UTC, so they do not depend on the time zone of the machine
    // running the test.
    const double day = toDayCount(QDateTime(QDate(2026, 12, 20), QTime(0, 0), Qt::UTC));
    struct Case {
        const char* text;
        double expected;
    };
    // Seconds, or the whole time, may be absent, day and month may have one digit, and blanks
    // around the text are ignored. A single wrong part voids the whole text: 31 February gives 0
    // even with a valid time behind it, and so do hour 24, minute 60, a two-digit year and
    // trailing words. 10:30:15 is 37815 seconds, or about 0.43767 of a day.
    const Case cases[] = {
        {"20.12.2026 10:30:15", day + (10 * 3600 + 30 * 60 + 15) / 86400.0},
        {"20.12.2026 10:30", day + (10 * 3600 + 30 * 60) / 86400.0},
        {"20.12.2026", day},
        {" 5.1.2026 7:05:00 ", toDayCount(QDateTime(QDate(2026, 1, 5), QTime(7, 5), Qt::UTC))},
        {"", 0},
        {"31.02.2026 10:00:00", 0},
        {"20.12.26 10:00:00", 0},
        {"20.12.2026 24:00:00", 0},
        {"20.12.2026 10:60:00", 0},
        {"20.12.2026 10:00:00 UTC", 0},
        {"20.12.2026T10:00:00", 0},
        {"2026-12-20 10:00:00", 0},
        {"вчера", 0},
    };
    // The tolerance of 1e-9 days is below a tenth of a millisecond, so a result one second off
    // would fail.
    for (const Case& c : cases)
        EXPECT_NEAR(demands::readDateTime(c.text), c.expected, 1e-9) << c.text;
}

// --- details ---------------------------------------------------------------------------------------------

struct DetailsParse : ::testing::Test {
    QStringList saved = CurrencyList;
    void SetUp() override { CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "0", "398", "KZT", "0", "0"}; }
    void TearDown() override { CurrencyList = saved; }
    TGetDemandInfoDataModuleThread d;

    // Values that could be mistaken for one another differ on purpose: the two VAT texts, the two
    // client numbers and the two branches, 3 and 4. Each call returns a new record, so a test can
    // alter its own copy.
    static TDemandInfo record() {
        TDemandInfo r;
        r.p_ID_GOOD = 300;
        r.p_NUM_LOT = 12;
        r.p_NAME_GOOD = "Брус";
        r.p_WOOD = "ель";
        r.p_MARKA = "М2";
        r.p_STANDART = "СТБ 1713";
        r.p_SORT = "2 сорт";
        r.p_ACT = 1;
        r.p_ACT_Value = "20";
        r.p_ACT_Trader = 2;
        r.p_ACT_Trader_Value = "Без НДС";
        r.p_PRICE = 1200;
        r.p_PRICE_STEP = 5;
        r.p_NAME_ENG = "BYN";
        r.p_CUR_RATE_BONUS_DISCOUNT = 1.5;
        r.p_ID_CLIENT_BUYER = "77";
        r.p_RegNumClient = "190000001";
        r.p_ID_FIRM_BRANCH_BUYER = 3;
        r.p_ID_FIRM_BRANCH_SALER = 4;
        return r;
    }
};

TEST_F(DetailsParse, SellersCounterConditionsAreSplitOffInTheCounterDemandMode) {
    TDemandInfo r = record();
    const std::string marker = "Встречные условия продавца, принятые покупателем в ходе торгов:";
    // The marker phrase occurs twice, the second time with its first word in capitals, so it must
    // be found regardless of case. Text before the first marker stays as the information and loses
    // its trailing blanks. Everything after it becomes the accepted conditions with the second
    // marker removed; the blanks on both sides of that marker remain, which is why the expected
    // text has two in a row.
    r.p_ADD_INFORMATION = "Отгрузка со склада.  " + marker + " оплата 30 дней; ВСТРЕЧНЫЕ условия продавца, "
                          "принятые покупателем в ходе торгов: самовывоз";
    struct Case {
        int mode;
        const char* info;
        const char* accepted;
    };
    // A null info means that the text is expected back whole, markers included, as happens in the
    // modes other than the counter-demand.
    const Case cases[] = {
        {trading::ActionMode::CounterDemand, "Отгрузка со склада.", " оплата 30 дней;  самовывоз"},
        {trading::ActionMode::Information, nullptr, ""},
        {trading::ActionMode::PurchaseBid, nullptr, ""},
    };
    for (const Case& c : cases) {
        d.GetOwnDemandInfo(55, c.mode, trading::Direction::Buyer, trading::SessionType::Ordinary, r);
        EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "AddInformation"),
                  c.info ? QString::fromUtf8(c.info) : QString::fromStdString(r.p_ADD_INFORMATION)) << c.mode;
        EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "AddGoodInfo"), QString::fromUtf8(c.accepted)) << c.mode;
    }
}

TEST_F(DetailsParse, TheBidderPricesWithItsOwnVatAndTheClientIsTheOtherSides) {
    struct Case {
        int mode, naprav, type;
        const char *act, *client;
        int branch;
    };
    using namespace trading;
    // The trader's own VAT text is used for a purchase bid alone; BaseActValue is the lot's 20 in
    // every case. The client depends on naprav and session type together: Buyer in an ordinary
    // session and Seller in a reversed one both give client 77 with branch 3, and the two opposite
    // pairs give 190000001 with branch 4. A naprav of 0 gives no client and branch 0.
    const Case cases[] = {
        {ActionMode::PurchaseBid, Direction::Buyer, SessionType::Ordinary, "Без НДС", "77", 3},
        {ActionMode::Information, Direction::Buyer, SessionType::Ordinary, "20", "77", 3},
        {ActionMode::Information, Direction::Seller, SessionType::Reversed, "20", "77", 3},
        {ActionMode::Information, Direction::Seller, SessionType::Ordinary, "20", "190000001", 4},
        {ActionMode::Information, Direction::Buyer, SessionType::Reversed, "20", "190000001", 4},
        {ActionMode::Information, 0, SessionType::Ordinary, "20", "", 0},
    };
    for (const Case& c : cases) {
        d.GetOwnDemandInfo(55, c.mode, c.naprav, c.type, record());
        EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "ActValue"), QString::fromUtf8(c.act)) << c.mode << c.naprav;
        EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "BaseActValue"), "20");
        EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "IdClient"), QString::fromUtf8(c.client)) << c.naprav << c.type;
        EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "BranchID").toInt(), c.branch) << c.naprav << c.type;
    }
    EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "NameGood"), "Брус ель М2 СТБ 1713");
    EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "Sort"), "2 сорт");
    TDemandInfo combined = record();
    // As in the list, a nonzero base good leaves the name without wood, marka and standart.
    combined.p_BASE_GOOD = 2;
    d.GetOwnDemandInfo(55, ActionMode::Information, Direction::Buyer, SessionType::Ordinary, combined);
    EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "NameGood"), "Брус");
    EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "Sort"), "Сборный") << "the details write it with a capital";
}

TEST_F(DetailsParse, GoodsOfACombinedLotAndTheLotsTotalsAboveAThousand) {
    // The demand has to be loaded before its goods, because the goods call writes the lot's totals
    // into this row. The trader's VAT is set to 20 because a purchase bid uses it instead of the
    // lot's own, and the amounts below include that rate.
    d.GetOwnDemandInfo(55, trading::ActionMode::PurchaseBid, trading::Direction::Buyer,
                       trading::SessionType::Ordinary, [] {
                           TDemandInfo r = record();
                           r.p_ACT_Trader_Value = "20";
                           return r;
                       }());
    d.GetOwnCombinedDemandInfo(trading::ActionMode::PurchaseBid,
                               goodsRow(302, "123,456", "10", "") + goodsRow(301, "50", "2,5", "1234,5"));
    const MemTable& g = d.cdsCombinedDemandsThread;
    ASSERT_EQ(g.rowCount(), 2);
    // Ordered by IdGood; positions follow the server's order.
    EXPECT_EQ(at(g, 0, "IdGood"), "301");
    // The good sent second has the smaller id, so it moves to the first row but keeps 2 as its
    // position. The remaining checks therefore read good 301 in row 0 and good 302 in row 1.
    EXPECT_EQ(at(g, 0, "NumLot"), "2");
    EXPECT_EQ(at(g, 1, "NumLot"), "1");
    EXPECT_EQ(at(g, 1, "StartPrice1"), "-") << "a good without a starting price";
    EXPECT_EQ(at(g, 0, "StartPrice1"), "1 234,50");
    EXPECT_EQ(at(g, 1, "CostWithAct"), "1 481,47") << "123.456 * 10 * 1.2";
    // The VAT part is 1234.56 * 0.2 = 246.912, rounded to two digits.
    EXPECT_EQ(at(g, 1, "SumAct"), "246,91");
    EXPECT_EQ(at(g, 1, "Standart"), "СТБ 1713");
    EXPECT_EQ(at(g, 1, "Premium"), "1,5");
    // These fields hold plain numbers, so a price received with a decimal comma prints with a
    // point. The display fields above are texts with a comma and a blank between thousands.
    for (const char* f : {"CurPrice", "CurPriceBase", "MaxCurPrice", "Price", "CurPriceAlter"})
        EXPECT_EQ(at(g, 1, f), "123.456") << f;
    for (const char* f : {"LotValue", "LotValueBase", "LotValueAlter"})
        EXPECT_EQ(at(g, 0, f), "2.5") << f;

    const MemTable& info = d.cdsDemandInfoThread;
    // The second good costs 50 * 2.5 * 1.2 = 150. The first cost is read back from "1 481,47",
    // blank and comma included; a reading that stopped at the blank would add 1 instead of
    // 1481.47. Adding the unrounded values would give 1631.472, which the exact comparison
    // rejects.
    EXPECT_EQ(at(info, 0, "Cost").toDouble(), 1481.47 + 150.0) << "summed from the formatted costs";
    EXPECT_EQ(at(info, 0, "PriceOffer").toDouble(), 1631.47);
    EXPECT_EQ(at(info, 0, "Price").toDouble(), 1631.47) << "a purchase bid starts from the lot's cost";
    // 246.91 of the first good plus 125 * 0.2 = 25 of the second.
    EXPECT_EQ(at(info, 0, "SumAct"), "271,91");
    EXPECT_EQ(at(info, 0, "OKRB"), "16.10");
}

TEST_F(DetailsParse, EmptyGoodsAnswerKeepsTheDemandRowAndAShortGoodsRowChangesNothing) {
    d.GetOwnDemandInfo(55, trading::ActionMode::Information, trading::Direction::Buyer,
                       trading::SessionType::Ordinary, record());
    d.GetOwnCombinedDemandInfo(trading::ActionMode::Information, "");
    EXPECT_TRUE(d.cdsCombinedDemandsThread.isEmpty());
    // With no goods there is nothing to total, so the demand keeps the cost it was loaded with and
    // is not set to zero.
    EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "Cost"), "1200");

    d.GetOwnCombinedDemandInfo(trading::ActionMode::Information, goodsRow(301, "50", "2"));
    std::string shortRow = goodsRow(302, "1", "1");
    shortRow.erase(shortRow.rfind('\t'));
    try {
        // Good 303 is complete and comes before the broken row, so rows stored while reading would
        // leave a trace: 303 in the table, or a cost of 7 * 7 * 1.2 = 58.8. The checks below
        // expect good 301 and its cost, 50 * 2 * 1.2 = 120.
        d.GetOwnCombinedDemandInfo(trading::ActionMode::Information, goodsRow(303, "7", "7") + shortRow + "\n");
        FAIL() << "a short goods row must fail";
    } catch (const soap::GeneralError& e) {
        EXPECT_STREQ(e.what(), "Строка 2, столбец 26, поле «OKRB»: в строке нет такого столбца (столбцов: 25)");
    }
    EXPECT_EQ(d.cdsCombinedDemandsThread.rowCount(), 1);
    EXPECT_EQ(at(d.cdsCombinedDemandsThread, 0, "IdGood"), "301");
    EXPECT_EQ(at(d.cdsDemandInfoThread, 0, "Cost"), "120");
}

TEST(CountryFirmMade, PairsAreCountryDashMaker) {
    MemTable t;
    demands::parseCountryFirmMade("Беларусь\tООО Лес\nРоссия\tАО Брус\n", t);
    ASSERT_EQ(t.rowCount(), 2);
    EXPECT_EQ(at(t, 1, "CountryFirmMade"), "Россия - АО Брус");
    EXPECT_EQ(at(t, 1, "Country"), "Россия");
    EXPECT_EQ(at(t, 1, "FirmMade"), "АО Брус");
    // A line without a tab has no maker column and fails the whole answer. The table passed in
    // keeps its two earlier rows.
    EXPECT_THROW(demands::parseCountryFirmMade("Беларусь\n", t), soap::GeneralError);
    EXPECT_EQ(t.rowCount(), 2);
}

// --- counter-demands -------------------------------------------------------------------------------------

TEST(AlterParse, NumberingPriceWithoutVatAndNames) {
    // There is no fixture here, so the currencies are swapped by hand. They are put back straight
    // after parsing, before the first ASSERT that could leave the test early; the checks read
    // texts that are already formatted.
    const QStringList saved = CurrencyList;
    CurrencyList = {"933", "BYN", "2", "1"};
    TGetAlterDemandsDataModuleThread d;
    // The three rows differ in what their amounts show: a normal price with a decimal comma, a
    // zero price, and a combined lot without VAT.
    d.GetAlterDemands(alterRow(1, 0, "1500,5", "5") + alterRow(2, 0, "0", "5") + alterRow(3, 2, "12", "5", "Без НДС"));
    CurrencyList = saved;
    const MemTable& t = d.cdsAlterDemandsThread;
    ASSERT_EQ(t.rowCount(), 3);
    EXPECT_EQ(at(t, 2, "NumLot1"), "3/5");
    EXPECT_EQ(at(t, 0, "sum_without_NDS"), "1 500,50");
    // A zero price shows as a dash and not as "0,00". SumAct, checked below, does print "0,00" on
    // the first row and has its dash on the row without VAT.
    EXPECT_EQ(at(t, 1, "sum_without_NDS"), "-");
    EXPECT_EQ(at(t, 0, "NameGood"), "Брус ель М3 СТБ 1713");
    EXPECT_EQ(at(t, 2, "NameGood"), "Брус");
    EXPECT_EQ(at(t, 2, "Sort"), "сборный");
    EXPECT_EQ(at(t, 0, "SumAct"), "0,00");
    EXPECT_EQ(at(t, 2, "SumAct"), "-");
    EXPECT_EQ(at(t, 0, "Cost"), "900.5");
    EXPECT_EQ(at(t, 0, "StartPrice"), "900.5");

    std::string shortRow = alterRow(4, 0, "1", "5");
    shortRow.erase(shortRow.rfind('\t'));
    // The short row fails before the table is touched, so the three rows of the earlier answer
    // remain.
    EXPECT_THROW(d.GetAlterDemands(shortRow + "\n"), soap::GeneralError);
    EXPECT_EQ(d.cdsAlterDemandsThread.rowCount(), 3);
}

TEST(AlterParse, GoodsOfACounterDemand) {
    TGetAlterDemandInfoDataModuleThread d;
    // As with the goods of a demand, rows are ordered by IdGood while NumLot keeps the place in
    // the answer: good 4 is sent second, lands in row 0 and still has number 2.
    d.GetAlterCombinedDemandInfo(goodsRow(9, "10,5", "3") + goodsRow(4, "2", "1"));
    const MemTable& t = d.cdsAlterCombinedDemandsThread;
    ASSERT_EQ(t.rowCount(), 2);
    EXPECT_EQ(at(t, 0, "IdGood"), "4");
    EXPECT_EQ(at(t, 0, "NumLot"), "2");
    EXPECT_EQ(at(t, 1, "CurPrice"), "10.5");
    EXPECT_EQ(at(t, 1, "LotValue"), "3");
}

} // namespace
} // namespace vemlo
