/*
 * Checks the helpers declared in the base headers by running tables of inputs through them and
 * comparing the results, mostly as texts with a decimal comma. The tests that need currencies
 * share a fixture that swaps the global CurrencyList for a small known one and restores it
 * afterwards, so a test may extend or replace the list freely. Error cases go through a helper
 * that turns a thrown error into its message text. The amount tests build on one another: decimals
 * of a currency, rounding to them, then VAT texts and column sums made from rounded amounts.
 */
#include "base/Globals.h"
#include "base/Utility.h"
#include "data/DayCount.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Entries: number, letter code, decimals, national flag.
const QStringList kCurrencies = {"933", "BYN", "2", "1",  //
                                 "840", "USD", "2", "0",  //
                                 "392", "JPY", "0", "0",  //
                                 "999", "BAD", "два", "0"};

// The list is flat, four strings to an entry, and the functions under test read it as a global. A
// test that changes CurrencyList therefore changes their input at once, without passing anything
// to them.
class Utility : public testing::Test {
protected:
    // The old list is saved before it is overwritten. In the reverse order the test list would be
    // saved and then left behind for whatever runs next.
    void SetUp() override {
        saved = CurrencyList;
        CurrencyList = kCurrencies;
    }
    // Googletest calls this even after a failed assertion in the test body, so an edited list does
    // not leak into other tests.
    void TearDown() override { CurrencyList = saved; }
    QStringList saved;
};

// Returns the message of a GeneralError, or an empty string when nothing was thrown. An error with
// an empty message looks the same as no error, which is why callers compare with a text or require
// a non-empty one. An exception of another type is not caught here and fails the test.
QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const soap::GeneralError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

// A failed ASSERT ends only this test. Under another locale the comma-based checks below still run
// and fail by themselves, so look at this result first.
TEST(UtilityLocale, TestsRunWithTheRussianSystemLocale) {
    // Every expected text below assumes ',' as the decimal separator of the system locale.
    ASSERT_EQ(QLocale::system().decimalPoint(), QString(","));
}

// Zero means success and its message is ignored, while a negative code raises just like a positive
// one. The three raising calls pass a QString, a std::string and a literal, and the Cyrillic text
// must survive each conversion.
TEST(UtilityCheckError, RaisesTheServerMessageOnlyForANonZeroCode) {
    EXPECT_NO_THROW(CheckError(0, QString("не используется")));
    EXPECT_EQ(errorOf([] { CheckError(17, QString("Лот снят с торгов")); }), QString("Лот снят с торгов"));
    EXPECT_EQ(errorOf([] { CheckError(-1, std::string("Сессия закрыта")); }), QString("Сессия закрыта"));
    EXPECT_EQ(errorOf([] { CheckError(3, "Нет прав"); }), QString("Нет прав"));
}

// The clock moves during the test, so the value is held between two readings taken before and
// after the call. The expected offset is a fixed 7200 seconds from UTC, so the time zone of the
// machine plays no part.
TEST(UtilityExchangeNow, IsUtcPlusTwoHours) {
    const double before = vemlo::toDayCount(QDateTime::currentDateTimeUtc().addSecs(2 * 3600));
    const double now = ExchangeNow();
    const double after = vemlo::toDayCount(QDateTime::currentDateTimeUtc().addSecs(2 * 3600));
    // The slack covers rounding in the conversion to a day count. A millionth of a day is about
    // 0.09 seconds, far too little to hide a wrong hour.
    EXPECT_GE(now, before - 1e-6);
    EXPECT_LE(now, after + 1e-6);
}

TEST_F(Utility, CurrencyDecimalsFindsTheLetterCodeWithoutRegardToCase) {
    EXPECT_EQ(CurrencyDecimals("USD"), 2);
    EXPECT_EQ(CurrencyDecimals("jpy"), 0);
    EXPECT_EQ(CurrencyDecimals("Byn"), 2);
}

// Each message must name what was wrong: the code when it is not found, but the unreadable
// decimals text when the entry exists.
TEST_F(Utility, CurrencyDecimalsRefusesUnknownCodesAndBadDecimals) {
    EXPECT_TRUE(errorOf([] { CurrencyDecimals("EUR"); }).contains("EUR"));
    EXPECT_TRUE(errorOf([] { CurrencyDecimals("840"); }).contains("840")) << "only the letter code column is searched";
    EXPECT_TRUE(errorOf([] { CurrencyDecimals("BAD"); }).contains("два"));
    CurrencyList << "978" << "EUR"; // an incomplete last entry
    // EUR can now be found, but its entry holds only indexes 16 and 17 and the list ends there.
    // The decimals would be at index 18, so the lookup has to raise instead of reading past the
    // end.
    EXPECT_FALSE(errorOf([] { CurrencyDecimals("EUR"); }).isEmpty());
    EXPECT_FALSE(errorOf([] { CurrencyFormatMask("EUR"); }).isEmpty());
    EXPECT_FALSE(errorOf([] { RoundToCurrency("GBP", 1.0L); }).isEmpty());
}

// The dot in a mask marks where the decimals start and is not the printed character: the same mask
// prints "0,50" with the system's comma.
TEST_F(Utility, CurrencyFormatMaskDependsOnDecimals) {
    EXPECT_EQ(CurrencyFormatMask("USD"), QString("### ### ### ### ### ##0.00"));
    EXPECT_EQ(CurrencyFormatMask("JPY"), QString("### ### ### ### ### ##0"));
}

// Rounding goes in two steps: first to d+4 decimals with ties to even, then to d decimals with
// halves away from zero. For USD, 1.005 becomes 1005000 millionths, which is 100.5 cents, and the
// half goes up to 1.01. Without the first step the binary error of 1.005 would pull it down to
// 1.00.
TEST_F(Utility, RoundToCurrency) {
    struct Case {
        const char* code;
        long double x;
        long double expected;
        const char* why;
    };
    const Case cases[] = {
        {"USD", 10.126L, 10.13L, "up"},
        {"USD", -10.126L, -10.13L, "negative: half away from zero"},
        {"JPY", 2.6L, 3.0L, "no decimals"},
        {"JPY", -2.6L, -3.0L, "no decimals, negative"},
        {"JPY", 2.5L, 3.0L, "a half goes away from zero, not to even"},
        {"JPY", -2.5L, -3.0L, "negative half"},
        {"USD", 0.125L, 0.13L, "a half at d decimals"},
        {"USD", -0.125L, -0.13L, "a negative half"},
        {"USD", 10.124L, 10.12L, "down"},
        {"USD", 1.005, 1.01L, "the double 1.005 is 1.00499999...: the d+4 step makes it a half"},
        {"USD", 0.1249996L, 0.13L, "0.1249996 is 0.125000 at d+4 decimals"},
        {"USD", 0.1249994L, 0.12L, "0.1249994 is 0.124999 at d+4 decimals"},
        {"USD", 0.0078125L, 0.01L, "exact tie at d+4 (7812.5 -> 7812, even)"},
        {"USD", 0.0234375L, 0.02L, "exact tie at d+4 (23437.5 -> 23438, even)"},
        {"USD", -0.0078125L, -0.01L, "negative exact tie at d+4"},
        {"JPY", 0.00015L, 0.0L, "a tiny positive amount"},
        {"USD", 123456789.125L, 123456789.13L, "large amount"},
        {"USD", 0.0L, 0.0L, "zero"},
    };
    for (const Case& c : cases) {
        // The comparison is exact, without a tolerance: the result has to be the very long double
        // that the literal gives.
        EXPECT_EQ(RoundToCurrency(c.code, c.x), c.expected) << c.why;
    }
}

TEST_F(Utility, RoundToCurrencyOfATinyNegativeIsAPlainZero) {
    // p rounds to zero while x < 0: the x < 0 branch gives trunc(-0.5) = -0, which must not show as "-0".
    const long double r = RoundToCurrency("USD", -0.0000004L);
    EXPECT_EQ(r, 0.0L);
    // Equality treats -0 and 0 as the same number, so the sign bit needs a check of its own.
    EXPECT_FALSE(std::signbit(r));
    EXPECT_EQ(CurrencyValueText("USD", r), QString("0,00"));
    EXPECT_EQ(ShortestFloatText(r), QString("0"));
}

TEST_F(Utility, NationalCurrencyIsTheLastEntryMarkedOne) {
    EXPECT_EQ(NationalCurrencyIndex(), 0);
    EXPECT_EQ(NationalCurrencyCode(), QString("BYN"));

    CurrencyList << "643" << "rub" << "2" << "1";
    // The index counts entries, not strings: the added entry starts at string 16 and is number 4.
    // It wins over BYN at 0 because the last marked entry counts, and its code comes back in
    // capitals although the list holds "rub".
    EXPECT_EQ(NationalCurrencyIndex(), 4);
    EXPECT_EQ(NationalCurrencyCode(), QString("RUB"));

    CurrencyList = {"840", "USD", "2", "0"};
    EXPECT_EQ(NationalCurrencyIndex(), -1);
    EXPECT_EQ(NationalCurrencyCode(), QString());

    // An entry cut off before its flag counts as not marked; unlike the decimals lookup, this one
    // gives -1 and an empty code without raising.
    CurrencyList = {"933", "BYN", "2"};
    EXPECT_EQ(NationalCurrencyIndex(), -1);
    EXPECT_EQ(NationalCurrencyCode(), QString());
}

TEST(UtilityVersion, VersionNumber) {
    struct Case {
        const char* text;
        int expected;
    };
    for (const Case& c : {Case{"3.7.0.12", 307}, Case{"3.7", 0}, Case{"3.7.1", 307}, Case{"10.2.0.0", 1002},
                          Case{"1.0.0.1", 100}, Case{"", 0}, Case{"3", 0}, Case{"a.b.c.d", 0}}) {
        EXPECT_EQ(VersionNumber(c.text), c.expected) << c.text;
    }
}

TEST(UtilityVersion, FileVersionComesFromTheFilesVersionRecord) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString withRecord = dir.filePath("updater.bin");
    const QString without = dir.filePath("plain.bin");
    {
        // Both files live only inside this block. Leaving it closes them and flushes their data,
        // which must happen before GetFileVersionString opens the same paths.
        QFile f(withRecord);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray record("\x01\x02 VEMLO-");
        record += "FILEVERSION:3.7.0.12;INTERNALNAME:updater";
        // The final zero is added as a single byte, because a literal taken as const char* ends at
        // its first zero and would not bring one along.
        record.append('\0');
        f.write(record);
        QFile g(without);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("no version here");
    }
    EXPECT_EQ(GetFileVersionString(withRecord), QString("3.7.0.12"));
    EXPECT_EQ(VersionNumber(GetFileVersionString(withRecord)), 307);
    // A file without the record and a file that does not exist both give an empty string, which
    // VersionNumber in turn reads as 0.
    EXPECT_EQ(GetFileVersionString(without), QString());
    EXPECT_EQ(GetFileVersionString(dir.filePath("missing.bin")), QString());
}

TEST(UtilityHost, LocalAddressIsDottedIPv4OrEmpty) {
    const QString ip = GetLocalIPAddress();
    // A machine without a network may have no address to report, so the form is checked only when
    // there is one.
    if (!ip.isEmpty()) {
        EXPECT_TRUE(QRegularExpression("^\\d{1,3}(\\.\\d{1,3}){3}$").match(ip).hasMatch()) << ip.toStdString();
    }
    EXPECT_FALSE(GetMyDocumentsFolder().isEmpty());
}

TEST_F(Utility, ActAmountText) {
    struct Case {
        const char* act;
        const char* code;
        bool formatted;
        double price, lot;
        const char* expected;
    };
    const Case cases[] = {
        {"20", "USD", true, 1234.5, 10, "2 469,00"},
        {"20", "USD", false, 1234.5, 10, "2469"},
        {"20,5", "USD", false, 10.01, 3, "6,16"},            // 30.03 * 20.5 % = 6.15615
        {"20,5", "USD", true, 10.01, 3, "6,16"},
        {"20", "JPY", true, 1234.5, 10, "2 469"},
        {"20", "USD", true, 5e6, 1, "1 000 000,00"},
        {"20", "USD", false, 5e6, 1, "1000000"},             // no exponent form
        {"10", "USD", false, 0.333, 3, "0,1"},               // 0.999 -> 1.00, VAT 0.10
        {"20", "USD", true, -0.0000001, 1, "0,00"},          // never "-0,00"
        {"Без НДС", "USD", true, 1234.5, 10, "-"},
        {"Без НДС", "USD", false, 1234.5, 10, "-"},
        {"", "USD", true, 1, 1, "-"},
        {"20.5", "USD", false, 10, 1, "-"},                  // '.' is not the system decimal separator
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ActAmountText(c.act, c.code, c.formatted, c.price, c.lot), QString(c.expected))
            << c.act << " " << c.code << " " << c.price << " x " << c.lot;
    }
}

// The rounded cost and its rounded VAT are added: 12345.00 + 2469.00 = 14814.00. Unlike the VAT
// text alone, an unreadable rate still yields an amount here.
TEST_F(Utility, CostWithActText) {
    struct Case {
        const char* act;
        const char* code;
        bool formatted;
        double price, lot;
        const char* expected;
    };
    const Case cases[] = {
        {"20", "USD", true, 1234.5, 10, "14 814,00"},
        {"20", "USD", false, 1234.5, 10, "14814"},
        {"Без НДС", "USD", true, 1234.5, 10, "12 345,00"}, // a rate that is not a number counts as 0
        {"10", "USD", false, 0.333, 3, "1,1"},              // 0.999 -> 1.00, plus 10 %
        {"20", "JPY", true, 100.4, 1, "120"},               // 100 plus 20 %
        {"18", "USD", true, 1000.123, 1000, "1 180 145,14"}, // 1 000 123,00 + 180 022,14
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CostWithActText(c.act, c.code, c.formatted, c.price, c.lot), QString(c.expected))
            << c.act << " " << c.code << " " << c.price << " x " << c.lot;
    }
}

TEST_F(Utility, SumColumnWithActTakesEachFieldsBranch) {
    vemlo::MemTable goods;
    goods.addFloat("StartPrice");
    goods.addFloat("CurPrice");
    goods.addFloat("CurPriceAlter");
    goods.addString("PriceOffer", 32);
    goods.addFloat("LotValue");
    goods.addFloat("LotValueAlter");
    goods.addString("CostWithAct", 32);
    struct Row {
        double start, cur, alter;
        const char* offer;
        double lot, lotAlter;
        const char* cost;
    };
    // The escape takes exactly four hex digits, so the third offer is "2", a no-break space and
    // "000". It must be read as 2000, which shows that this kind of blank is removed like a plain
    // one.
    for (const Row& r : {Row{10.005, 2.5, 3, "1 000,5", 3, 2, "1 000,126"},
                         Row{1.1, 4, 1.25, "abc", 1, 4, "x"},
                         Row{0, 0, 0, "2\u00a0000", 0.5, 0, " 7 "}}) {
        goods.append();
        goods.setValue("StartPrice", r.start);
        goods.setValue("CurPrice", r.cur);
        goods.setValue("CurPriceAlter", r.alter);
        goods.setValue("PriceOffer", QString::fromUtf8(r.offer));
        goods.setValue("LotValue", r.lot);
        goods.setValue("LotValueAlter", r.lotAlter);
        goods.setValue("CostWithAct", QString::fromUtf8(r.cost));
        goods.post();
    }
    struct Case {
        const char* field;
        double expected;
        const char* why;
    };
    const Case cases[] = {
        {"StartPrice", 36.02 + 1.32, "30.015 -> 30.02, +20 % -> 36.02; 1.10 -> 1.32"},
        {"CurPrice", 9.0 + 4.8, "7.50 -> 9.00; 4.00 -> 4.80"},
        {"curprice", 9.0 + 4.8, "field names without regard to case"},
        {"CurPriceAlter", 7.2 + 6.0, "quantity from LotValueAlter: 6 -> 7.20; 5 -> 6.00"},
        {"PriceOffer", 3001.5 + 1000, "blanks removed, no VAT: 1000.5 * 3; not a number; 2000 * 0.5"},
        {"CostWithAct", 1000.13 + 7, "any other field: its own value rounded"},
    };
    for (const Case& c : cases) {
        // The same table is summed again and again without being rewound here, although each call
        // leaves it past its last row. The function therefore has to start from the first row by
        // itself.
        const long double sum = SumColumnWithAct(c.field, goods, "20", "USD");
        EXPECT_NEAR(double(sum), c.expected, 1e-9) << c.field << ": " << c.why;
        EXPECT_TRUE(goods.eof()) << "left after the last row";
    }
    EXPECT_NEAR(double(SumColumnWithAct("CurPrice", goods, "без НДС", "USD")), 7.5 + 4, 1e-9)
        << "a rate that is not a number counts as 0";
    EXPECT_THROW(SumColumnWithAct("Premium", goods, "20", "USD"), vemlo::MemTableError);
}

// Cost falls under the rule for other fields and needs no quantity, so a table without LotValue
// can still be summed by it. CurPrice is multiplied by LotValue and cannot.
TEST_F(Utility, SumColumnWithActNeedsTheQuantityOnlyWhereItIsUsed) {
    vemlo::MemTable t;
    t.addString("Cost");
    t.append();
    t.setValue("Cost", "1 234,567");
    t.post();
    EXPECT_NEAR(double(SumColumnWithAct("Cost", t, "20", "USD")), 1234.57, 1e-9);
    t.addFloat("CurPrice");
    EXPECT_THROW(SumColumnWithAct("CurPrice", t, "20", "USD"), vemlo::MemTableError) << "no LotValue field";
}

TEST_F(Utility, NumberTexts) {
    struct Case {
        const char* mask;
        long double value;
        const char* expected;
    };
    // Digits that exceed the mask are kept: a mask with six integer places prints all twelve
    // digits, still grouped. A mask without blanks prints no groups at all, and a negative value
    // that rounds to zero loses its minus.
    const Case cases[] = {
        {"### ### ##0.00", 1234567.891L, "1 234 567,89"},
        {"### ### ### ### ### ##0.00", 0.5L, "0,50"},
        {"### ### ### ### ### ##0", 999.5L, "1 000"},
        {"### ### ### ### ### ##0", -0.4L, "0"},
        {"### ### ##0.00", -1234.567L, "-1 234,57"},
        {"0.00", 12345.0L, "12345,00"},
        {"### ##0.00", 123456789012.0L, "123 456 789 012,00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFloatMask(c.mask, c.value), QString(c.expected)) << c.mask;

    // The currency form rounds to 4 decimals first: 0.12499999 is 0.1250 and then 0.13.
    EXPECT_EQ(CurrencyValueText("USD", 0.12499999L), QString("0,13"));
    EXPECT_EQ(FormatFloatMask(CurrencyFormatMask("USD"), 0.12499999L), QString("0,12"));

    // The full mask form keeps a blank in front for every digit group left empty.
    const std::pair<long double, const char*> full[] = {
        {1234.5L, "    1 234,50"}, {5, "     5,00"}, {37775.7L, "    37 775,70"},
        {123456789012.0L, "  123 456 789 012,00"}, {-1234.5L, "-    1 234,50"}};
    // The USD mask has six digit groups. 1234.5 fills two of them and leaves four blanks in front,
    // while 5 fills one and leaves five. A minus goes before those blanks, not next to the number.
    for (const auto& [value, text] : full)
        EXPECT_EQ(CurrencyValueMaskText("USD", value), QString(text)) << text;
    EXPECT_EQ(CurrencyValueMaskText("JPY", 1234567), QString("   1 234 567"));

    // The text must read back as exactly the same double. 0.1 + 0.2 needs seventeen digits for
    // that, and 1e20 and 1e-5 test both ends of the scale.
    for (double v : {0.1 + 0.2, 2469.0, 1e6, 1e-5, -6.15, 1e20}) {
        const QString text = ShortestFloatText(v);
        bool ok = false;
        EXPECT_EQ(ParseSystemFloat(text, &ok), v) << text.toStdString();
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(ShortestFloatText(0.1L + 0.2L), QString("0,3")) << "shortest for the double value";
    EXPECT_EQ(ShortestFloatText(1e6), QString("1000000"));
    // One blank spoils the whole text: the result is 0, not the 1 in front of the blank.
    EXPECT_EQ(ParseSystemFloat("1 234,5"), 0.0) << "group separators are not read";
}
