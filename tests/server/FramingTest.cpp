/*
 * Checks how delimited text is cut into rows and fields, and how single fields are then read as
 * integers, decimal numbers and dates. The same text goes through TextTable, the row-by-row
 * forEachRow and the plain literalFraming, and the results are brought to one shape, Rows, so they
 * can be compared directly. Hand-written cases fix the rules, and an exhaustive run over short
 * strings looks for combinations they leave out. The reader tests pair each try function, which
 * reports failure as an empty optional, with its counterpart that throws or falls back.
 */
#include "server/TextTable.h"
#include "soap/Errors.h"
#include "tests/support/LiteralFraming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies the views into owned strings, so the result stays usable after the table is gone. A row
// without fields becomes an empty vector, which differs from a row holding one empty string; the
// framing cases depend on that difference.
Rows rowsOf(const TextTable& t) {
    Rows rows;
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
        std::vector<std::string> fields;
        for (std::string_view f : t.row(r))
            fields.emplace_back(f);
        rows.push_back(fields);
    }
    return rows;
}

// The same rows as the streaming framer hands them out, row by row.
Rows streamedRows(std::string_view text) {
    Rows rows;
    // The views are copied inside the callback, so nothing here relies on them after it returns.
    // The returned number must match the count of callbacks made.
    const std::size_t n = textframe::forEachRow(text, [&](std::size_t r, std::span<const std::string_view> row) {
        EXPECT_EQ(r, rows.size()) << "rows come in order, numbered from 0";
        rows.emplace_back(row.begin(), row.end());
    });
    EXPECT_EQ(n, rows.size());
    return rows;
}

using testing_support::literalFraming;

// The text is a std::string rather than a char pointer so that a case can contain a zero byte.
struct FramingCase {
    const char* name;
    std::string text;
    Rows rows;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FramingCase. Failures then show the case name instead of a dump of the struct.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class Framing : public testing::TestWithParam<FramingCase> {};

// Every length and line-feed position of short texts, and bytes that differ from a line feed in one bit.
TEST(RowCountHint, CountsEveryLineFeedPlusOne) {
    for (const char fill : {'a', '\x0B', '\x8A', '\xFF', '\x09', '\0'})
        for (std::size_t len = 0; len <= 25; ++len)
            for (std::size_t lf = 0; lf <= len; ++lf) {
                std::string text(len, fill);
                // With lf equal to len no line feed is placed here, which covers texts made of the
                // fill byte alone.
                if (lf < len)
                    text[lf] = '\n';
                // Longer texts also end in a line feed. For len 5 and lf 2 they sit at 2 and 4,
                // giving 3; for lf 4 both fall on the same byte, giving 2.
                if (len > 3)
                    text[len - 1] = '\n';
                const auto expected = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
                ASSERT_EQ(textframe::rowCountHint(text), expected) << len << " " << lf;
            }
}

TEST_P(Framing, GivesTheRowsAndFieldsOfTheTextTableRules) {
    const FramingCase& c = GetParam();
    const TextTable table(c.text);
    EXPECT_EQ(rowsOf(table), c.rows);
    EXPECT_EQ(streamedRows(c.text), c.rows) << "row by row";
    EXPECT_EQ(literalFraming(c.text), c.rows) << "the literal three-step framing disagrees with the case";
    // The hint looks at line feeds only, yet a CR ends a row as well, so the CRs are added to get
    // an upper bound. For "a\r\rb" the hint is 1, plus 2 CRs makes 3, exactly the rows of that
    // case.
    EXPECT_GE(textframe::rowCountHint(c.text) + std::size_t(std::count(c.text.begin(), c.text.end(), '\r')),
              c.rows.size())
        << "the hint counts every row but those a CR ends";
}

// The cases show that a line feed keeps an empty last field while a CR or the end of the text
// drops it: "a\t\n" would give two fields, "a\t\r" one. Hence a lone LF is a row with one empty
// field and a lone CR a row with none. The case with control bytes passes its length, 9, because a
// char pointer would stop at the zero byte. The lambda's names must be unique and made of letters,
// digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    testing::Values(
        FramingCase{"EmptyLastFieldKeptBeforeLf", "1\tx\t\n2\ty\tz\n", {{"1", "x", ""}, {"2", "y", "z"}}},
        FramingCase{"EmptyText", "", {}},
        FramingCase{"NoLfIsOneRow", "abc", {{"abc"}}},
        FramingCase{"LastRowWithoutLf", "a\tb", {{"a", "b"}}},
        FramingCase{"EmptyLastFieldLostWithoutLf", "a\t", {{"a"}}},
        FramingCase{"ThreeFieldsAndLf", "a\tb\tc\n", {{"a", "b", "c"}}},
        FramingCase{"LoneLfIsOneEmptyField", "\n", {{""}}},
        FramingCase{"TwoLfsGiveARowOfOneEmptyField", "a\n\nb", {{"a"}, {""}, {"b"}}},
        FramingCase{"LoneCrSplits", "a\rb", {{"a"}, {"b"}}},
        FramingCase{"TwoCrsGiveARowWithoutFields", "a\r\rb", {{"a"}, {}, {"b"}}},
        FramingCase{"CrLfEndsAtCrThenAddsAnEmptyField", "a\r\nb\n", {{"a"}, {""}, {"b"}}},
        FramingCase{"LoneCrIsOneRowWithoutFields", "\r", {{}}},
        FramingCase{"LoneTabWithoutLf", "\t", {{""}}},
        FramingCase{"LoneTabWithLf", "\t\n", {{"", ""}}},
        FramingCase{"TwoTabsWithoutLf", "\t\t", {{"", ""}}},
        FramingCase{"EmptyLastFieldLostBeforeCr", "a\t\rb\t\n", {{"a"}, {"b", ""}}},
        FramingCase{"LeadingLf", "\nx", {{""}, {"x"}}},
        FramingCase{"LeadingCr", "\rx", {{}, {"x"}}},
        FramingCase{"EmptyMiddleFields", "a\t\t\tb\n", {{"a", "", "", "b"}}},
        FramingCase{"Utf8FieldsUntouched", "Сталь\tГОСТ 380-2005\n", {{"Сталь", "ГОСТ 380-2005"}}},
        FramingCase{"OtherControlBytesAreText", std::string("a\x0b\x0c\x01 b\0c\n", 9),
                    {{std::string("a\x0b\x0c\x01 b\0c", 8)}}}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// Every string of up to seven characters over {a, TAB, CR, LF} frames as the literal three steps do.
TEST(FramingOracle, AgreesWithTheLiteralStepsOnEveryShortString) {
    const char alphabet[] = {'a', '\t', '\r', '\n'};
    for (int len = 0; len <= 7; ++len) {
        int total = 1;
        for (int i = 0; i < len; ++i)
            total *= 4;
        // Reads n as a number in base 4 whose digits pick the characters, lowest digit first. For
        // len 2, n = 6 gives digits 2 and 1, so CR then TAB. Length 0 still runs once, for the
        // empty text, and the lengths together make 21845 strings.
        for (int n = 0; n < total; ++n) {
            std::string s;
            for (int i = 0, k = n; i < len; ++i, k /= 4)
                s += alphabet[k % 4];
            ASSERT_EQ(rowsOf(TextTable(s)), literalFraming(s)) << "text: " << testing::PrintToString(s);
            ASSERT_EQ(streamedRows(s), literalFraming(s)) << "row by row, text: " << testing::PrintToString(s);
        }
    }
}

TEST(TextTableFields, MissingFieldOrRowIsAClearError) {
    const std::string text = "a\tb\n";
    const TextTable t(text);
    EXPECT_EQ(t.field(0, 1), "b");
    EXPECT_NO_THROW(t.requireFields(0, 2));
    try {
        t.requireFields(0, 3);
        FAIL() << "a row of two fields passed a check for three";
    } catch (const soap::GeneralError& e) {
        // The message counts rows from 1 although the call takes them from 0, so row 0 is reported
        // as 1.
        EXPECT_EQ(std::string(e.what()), "В строке 1 текстовой таблицы 2 полей, а нужно не менее 3");
    }
    // Both calls use the first index past the end: field 2 of a two-field row, then row 1 of a
    // one-row table.
    EXPECT_THROW((void)t.field(0, 2), soap::GeneralError);
    EXPECT_THROW((void)t.field(1, 0), soap::GeneralError);
}

TEST(TextFieldReaders, Integers) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    // Spaces are not trimmed here, unlike for decimal numbers and dates below. 2147483648 is one
    // above the largest int and must be refused, not wrapped.
    const Case cases[] = {
        {"0", 0},          {"-12", -12},           {"+7", 7},         {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()}, {"2147483648", std::nullopt},
        {"", std::nullopt}, {"1,5", std::nullopt},  {" 1", std::nullopt}, {"1a", std::nullopt},
        {"--1", std::nullopt}, {"+-1", std::nullopt}, {"++1", std::nullopt}, {"+", std::nullopt},
        {"0x10", std::nullopt},
        // Plain digits up to nine are read apart from the rest: their edges and the characters beside '0'-'9'.
        {"7", 7},          {"007", 7},             {"123456789", 123456789}, {"999999999", 999999999},
        {"1000000000", 1000000000}, {"1/", std::nullopt}, {"1:", std::nullopt}, {"12345678/", std::nullopt},
        {"/", std::nullopt}, {"\xD0\x94", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textfield::tryInt(c.text), c.value) << c.text;
        // Tests whether a value is present, not whether it is nonzero, so "0" is still expected to
        // parse.
        if (c.value)
            EXPECT_EQ(textfield::toInt(c.text), *c.value) << c.text;
        else
            EXPECT_THROW(textfield::toInt(c.text), soap::GeneralError) << c.text;
    }
}

TEST(TextFieldReaders, NumbersWithCommaAndFallback) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // The comma is the decimal separator, and a point is refused. Outer spaces are accepted, inner
    // ones are not. "1e-400", too small for a double, counts as unreadable and takes the fallback,
    // whereas numbers that are too large throw, as the next test shows.
    const Case cases[] = {
        {"1,5", 1.5},           {"-0,25", -0.25},      {"10", 10.0},           {" 3,5 ", 3.5},
        {"+2,5", 2.5},          {",5", 0.5},           {"1e3", 1000.0},        {"1234567,891", 1234567.891},
        {"1.5", std::nullopt},  {"abc", std::nullopt}, {"", std::nullopt},     {"1,2,3", std::nullopt},
        {"1 000,5", std::nullopt}, {"   ", std::nullopt},  {"+-2", std::nullopt}, {"1-2", std::nullopt},
        {"1e-400", std::nullopt}, {"-", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textfield::tryFloat(c.text), c.value) << c.text;
        EXPECT_EQ(textfield::toFloat(c.text), c.value.value_or(0.0)) << c.text;
        // A second fallback, different from the default 0.0, proves that the argument is what
        // comes back.
        EXPECT_EQ(textfield::toFloat(c.text, -1.0), c.value.value_or(-1.0)) << c.text;
    }
}

// Infinity and NaN are no price: no value, and no fallback either.
TEST(TextFieldReaders, NumbersThatAreNotFiniteAreRefused) {
    // The overlong exponents belong here because their values exceed the largest double, about
    // 1.8e308. A fallback is passed below to show that the exception takes precedence over it.
    for (const char* text : {"inf", "INF", "-inf", "+Inf", "infinity", "-Infinity", "nan", "NaN", "-nan", "+NAN",
                             "nan(1)", " inf ", "1e999", "-1,5e400", "1e+309"}) {
        EXPECT_EQ(textfield::tryFloat(text), std::nullopt) << text;
        try {
            (void)textfield::toFloat(text, -1.0);
            ADD_FAILURE() << text << " accepted";
        } catch (const soap::GeneralError& e) {
            EXPECT_NE(std::string(e.what()).find("не является конечным числом"), std::string::npos) << e.what();
        }
    }
}

TEST(TextFieldReaders, Dates) {
    struct Case {
        const char* text;
        QDate value;
    };
    // An invalid QDate() marks text that must be refused. Day comes first, so "01.13.2024" fails
    // on month 13, and 29 February passes for 2024 but not for 2023. One-digit days and months are
    // fine; three digits or a two-digit year are not.
    const Case cases[] = {
        {"01.02.2024", QDate(2024, 2, 1)}, {"1.2.2024", QDate(2024, 2, 1)},  {"29.02.2024", QDate(2024, 2, 29)},
        {" 31.12.1999 ", QDate(1999, 12, 31)}, {"31.02.2024", QDate()},     {"29.02.2023", QDate()},
        {"2024-02-01", QDate()},           {"01.02.24", QDate()},            {"", QDate()},
        {"01.02.2024x", QDate()},          {"001.02.2024", QDate()},         {"01.13.2024", QDate()},
        {"01.02.2024 10:00", QDate()},
    };
    for (const Case& c : cases) {
        const auto got = textfield::tryDate(c.text);
        if (c.value.isValid()) {
            // Guards the dereference on the next line, which is undefined for an empty optional.
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.value) << c.text;
            EXPECT_EQ(textfield::toDate(c.text), c.value) << c.text;
        } else {
            EXPECT_FALSE(got.has_value()) << c.text;
            EXPECT_THROW(textfield::toDate(c.text), soap::GeneralError) << c.text;
        }
    }
}

} // namespace
