// Column layouts: a server text table into an in-memory table by a table of columns.
#include "data/DayCount.h"
#include "server/ColumnLayout.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <QDate>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using textlayout::Column;
using textlayout::Read;
using vemlo::FieldType;
using vemlo::MemTable;

// One field per case, read from column 1 of the row "x\t<text>" (or from a row without that column).
struct ReadCase {
    const char* name;
    Column column;
    std::optional<std::string> text; // empty: the row has no column 1
    QVariant expected;               // null with `error`: the read must fail
    const char* error = nullptr;     // a part of the error text after "Строка 1, столбец 2, поле «F»: "
};

// Builds a one-row text with a filler in column 0, so the field under test is column 1, and
// returns what the layout stored. The table starts without fields, so applyLayout() defines "F"
// from the column itself. Errors pass through to the caller, which needs them for the failing
// cases.
QVariant readOne(const Column& c, const std::optional<std::string>& text) {
    // Without a text the row is just "x", which lacks column 1; "x\t" would have that column, only
    // empty.
    const std::string row = text ? "x\t" + *text + "\n" : std::string("x\n");
    MemTable t;
    const Column layout[] = {c};
    textlayout::applyLayout(TextTable(row), layout, t);
    // EXPECT and not ASSERT: a fatal check cannot be used in a function that returns a value.
    EXPECT_EQ(t.rowCount(), 1);
    return t.rowAt(0).value(0);
}

TEST(ColumnLayout, EachTypeReadsItsFieldByItsReader) {
    const QDate may5(2024, 5, 5);
    // A column gives its number, name, type, size, reading mode, fallback, optional flag and
    // converter. Strict refuses a bad or empty number, while Lenient puts the fallback in its
    // place: with fallback 7, "A2" gives 7 and "12" still gives 12. The optional flag is a
    // separate matter: it covers a row without the column, even in Strict mode. Sizes count
    // characters, not bytes: "Арматура" at size 3 keeps three letters, which are six bytes in
    // UTF-8.
    const ReadCase cases[] = {
        {"strict integer", {1, "F", FieldType::Integer}, "-42", qint64(-42)},
        {"strict integer refuses a fraction", {1, "F", FieldType::Integer}, "1,5", {}, "«1,5» не является целым числом"},
        {"strict integer refuses text", {1, "F", FieldType::Integer}, "A2", {}, "«A2» не является целым числом"},
        {"strict integer refuses an empty field", {1, "F", FieldType::Integer}, "", {}, "не является целым числом"},
        {"lenient integer takes its fallback", {1, "F", FieldType::Integer, 0, Read::Lenient, 7}, "A2", qint64(7)},
        {"lenient integer, empty field", {1, "F", FieldType::Integer, 0, Read::Lenient, 0}, "", qint64(0)},
        {"lenient integer reads a good value", {1, "F", FieldType::Integer, 0, Read::Lenient, 7}, "12", qint64(12)},
        {"strict float with the decimal comma", {1, "F", FieldType::Float}, "12,75", 12.75},
        {"strict float refuses text", {1, "F", FieldType::Float}, "двенадцать", {}, "не является числом"},
        {"lenient float falls back", {1, "F", FieldType::Float, 0, Read::Lenient, -1.0}, "н/д", -1.0},
        {"lenient float, empty field", {1, "F", FieldType::Float, 0, Read::Lenient, 0.0}, "", 0.0},
        {"strict date", {1, "F", FieldType::DateTime}, "5.5.2024", QVariant(may5)},
        {"strict date refuses another form", {1, "F", FieldType::DateTime}, "2024-05-05", {}, "не является датой"},
        {"lenient date takes its fallback", {1, "F", FieldType::DateTime, 0, Read::Lenient, QDate(2000, 1, 1)},
         "31.02.2024", QVariant(QDate(2000, 1, 1))},
        {"boolean", {1, "F", FieldType::Boolean}, "1", true},
        {"boolean zero", {1, "F", FieldType::Boolean}, "0", false},
        {"strict boolean refuses text", {1, "F", FieldType::Boolean}, "да", {}, "не является признаком"},
        {"string as UTF-8", {1, "F", FieldType::String, 20}, "Трубы", QStringLiteral("Трубы")},
        {"string cut to its size", {1, "F", FieldType::String, 3}, "Арматура", QStringLiteral("Арм")},
        {"empty string", {1, "F", FieldType::WideString, 10}, "", QString()},
        {"missing column is an error", {1, "F", FieldType::String, 10}, std::nullopt, {}, "в строке нет такого столбца"},
        {"missing optional column takes its fallback",
         {1, "F", FieldType::String, 10, Read::Strict, QStringLiteral("—"), true}, std::nullopt, QStringLiteral("—")},
        {"missing optional integer takes its fallback", {1, "F", FieldType::Integer, 0, Read::Strict, 3, true},
         std::nullopt, qint64(3)},
        {"a converter replaces the reader",
         {1, "F", FieldType::Float, 0, Read::Strict, {}, false, [](std::string_view t) { return QVariant(double(t.size())); }},
         "abc", 3.0},
        {"what a converter raises is an error",
         {1, "F", FieldType::Float, 0, Read::Strict, {}, false,
          [](std::string_view) -> QVariant { throw std::runtime_error("не то число"); }},
         "1", {}, "не то число"},
        {"a value that does not fit the field is an error",
         {1, "F", FieldType::Integer, 0, Read::Strict, {}, false, [](std::string_view) { return QVariant(1.5); }},
         "1", {}, "не подходит для поля"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            // Only soap::GeneralError is caught, so the std::runtime_error raised by a converter
            // has to arrive here rewrapped, with its place in front.
            try {
                readOne(c.column, c.text);
                ADD_FAILURE() << "read without an error";
            } catch (const soap::GeneralError& e) {
                const std::string what = e.what();
                // rfind() with start 0 can match only at the very beginning, so this is a
                // starts-with test. Row 0 and column 1 are reported as 1 and 2, counted from one.
                EXPECT_EQ(what.rfind("Строка 1, столбец 2, поле «F»: ", 0), 0u) << what;
                EXPECT_NE(what.find(c.error), std::string::npos) << what;
            }
            continue;
        }
        const QVariant v = readOne(c.column, c.text);
        // A DateTime field holds a day count as a double, so the stored number is turned back into
        // a date before it is compared.
        if (c.expected.typeId() == QMetaType::QDate)
            EXPECT_EQ(vemlo::fromDayCount(v.toDouble()).date(), c.expected.toDate()) << v.toDouble();
        else
            EXPECT_EQ(v, c.expected) << v.toString().toStdString();
    }
}

// The layout's order defines the fields; the column numbers say where each comes from.
TEST(ColumnLayout, DefinesTheFieldsInLayoutOrderAndTakesTheColumnsFromAnywhere) {
    // Field 0 takes column 2, field 1 takes column 0 and field 2 takes column 1, so mixing up
    // field and column numbers shows in the values.
    const Column layout[] = {
        {2, "Name", FieldType::WideString, 50},
        {0, "Id", FieldType::Integer},
        {1, "Price", FieldType::Float},
    };
    MemTable t;
    textlayout::applyLayout(TextTable(std::string_view("7\t1,5\tЛист\n8\t2\tБалка\n")), layout, t);
    ASSERT_EQ(t.fieldCount(), 3);
    EXPECT_EQ(t.field(0).name, QStringLiteral("Name"));
    EXPECT_EQ(t.field(0).type, FieldType::WideString);
    EXPECT_EQ(t.field(0).size, 50);
    EXPECT_EQ(t.field(1).name, QStringLiteral("Id"));
    EXPECT_EQ(t.field(2).type, FieldType::Float);
    ASSERT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.rowAt(1).asString(0), QStringLiteral("Балка"));
    EXPECT_EQ(t.rowAt(1).asInteger(1), 8);
    EXPECT_EQ(t.rowAt(0).asFloat(2), 1.5);
    EXPECT_EQ(t.recNo(), 0) << "the table ends on its first row";
}

// A table that has its fields keeps them (and its index); the rows are appended.
TEST(ColumnLayout, AppendsToATableThatAlreadyHasItsFieldsAndRows) {
    const Column layout[] = {{0, "Id", FieldType::Integer}, {1, "Name", FieldType::String, 20}};
    MemTable t;
    // Defined up front so that the index can name "Id"; applyLayout() then finds the fields in
    // place and adds no second set.
    textlayout::defineFields(layout, t);
    t.setIndex({{QStringLiteral("Id")}});
    textlayout::applyLayout(TextTable(std::string_view("5\tпять\n")), layout, t);
    // Ids 5, then 2 and 9, end up ordered as 2, 5, 9, so row 0 comes from this second call.
    textlayout::applyLayout(TextTable(std::string_view("2\tдва\n9\tдевять\n")), layout, t);
    ASSERT_EQ(t.fieldCount(), 2);
    ASSERT_EQ(t.rowCount(), 3);
    EXPECT_EQ(t.rowAt(0).asInteger(0), 2) << "the index still orders the rows";
    EXPECT_EQ(t.rowAt(2).asString(1), QStringLiteral("девять"));
}

// A field defined beforehand with another type than its column takes the column's value converted, as
// setValue() converts it (the typed path is only for fields of the column's own type).
TEST(ColumnLayout, AFieldOfAnotherTypeTakesTheValueConverted) {
    struct Case {
        const char* name;
        FieldType columnType;
        FieldType fieldType;
        const char* text;
        QVariant expected;
    };
    // The text is first read by the column's type, and the result is then converted to the
    // field's. "7" as a Boolean is true and reaches the Integer field as 1, not 7; "1,5" becomes a
    // number and then a text with a point. The date 1.1.1900 gives 2 because day 0 is 30.12.1899.
    const Case cases[] = {
        {"integer into Float", FieldType::Integer, FieldType::Float, "12", 12.0},
        {"integer into String", FieldType::Integer, FieldType::String, "-5", QStringLiteral("-5")},
        {"boolean into Integer", FieldType::Boolean, FieldType::Integer, "7", qint64(1)},
        {"float into String", FieldType::Float, FieldType::String, "1,5", QStringLiteral("1.5")},
        {"float into DateTime", FieldType::Float, FieldType::DateTime, "2,25", 2.25},
        {"string into WideString", FieldType::String, FieldType::WideString, "Брус", QStringLiteral("Брус")},
        {"date into DateTime", FieldType::DateTime, FieldType::DateTime, "1.1.1900", 2.0},
        {"string into Integer", FieldType::String, FieldType::Integer, " 42 ", qint64(42)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemTable t;
        // Adding the field first fixes its type, so the column's type governs only how the text is
        // read.
        t.addField(QStringLiteral("F"), c.fieldType, 10);
        const Column layout[] = {{1, "F", c.columnType, 10}};
        const std::string text = std::string("x\t") + c.text + "\n";
        textlayout::applyLayout(TextTable(text), layout, t);
        ASSERT_EQ(t.rowCount(), 1);
        EXPECT_EQ(t.rowAt(0).value(0), c.expected) << t.rowAt(0).value(0).toString().toStdString();
    }
}

// A text repeated from the row before shares that row's value; each column keeps its own, and a cut
// applies to every row alike.
TEST(ColumnLayout, RepeatedTextsGiveTheSameValuesOnEveryRow) {
    // Both columns carry the same texts but keep different amounts of them: "Дуб" becomes "Ду" in
    // Short and stays whole in Whole. A value shared between the columns would show up at once.
    const Column layout[] = {{0, "Short", FieldType::String, 2}, {1, "Whole", FieldType::WideString, 20}};
    MemTable t;
    // The rows repeat a text, change it, come back to it after another, and go empty in the first
    // column before the second. The last row is a lone tab, which makes two empty fields.
    const std::string text = "Дуб\tДуб\nДуб\tЕль\nЕль\tЕль\nДуб\tДуб\n\tДуб\n\t\n";
    textlayout::applyLayout(TextTable(text), layout, t);
    const char* expected[][2] = {{"Ду", "Дуб"}, {"Ду", "Ель"}, {"Ел", "Ель"}, {"Ду", "Дуб"}, {"", "Дуб"}, {"", ""}};
    // std::size() of the two-dimensional array counts its rows. The check is fatal so that the
    // loop below cannot index past the end of expected.
    ASSERT_EQ(t.rowCount(), int(std::size(expected)));
    for (int r = 0; r < t.rowCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(t.rowAt(r).asString(0), QString::fromUtf8(expected[r][0]));
        EXPECT_EQ(t.rowAt(r).asString(1), QString::fromUtf8(expected[r][1]));
    }
}

// Numbers are shared as texts are: with the row before (a number, then a text that is none, then the number
// again) and between two fields of one column (Price and Cost read the same column, Other another).
TEST(ColumnLayout, RepeatedNumbersAndOneColumnReadTwiceGiveEachRowsOwnValue) {
    // The three fallbacks differ, so each wrong value can be traced to its field. Price and Cost
    // may share a number that was read, but not a failure: "-" must give -1 in one and -3 in the
    // other.
    const Column layout[] = {{1, "Price", FieldType::Float, 0, Read::Lenient, -1.0},
                             {0, "Other", FieldType::Float, 0, Read::Lenient, -2.0},
                             {1, "Cost", FieldType::Float, 0, Read::Lenient, -3.0}};
    MemTable t;
    // Row 4 has no number in either column and gives all three fallbacks; row 5 has a number again
    // in column 1 only, so it gives 2, -2, 2. In row 6 the grouping blank makes "1 000,5" no
    // number, which gives -1 and -3 beside 3.25.
    const std::string text = "1,5\t1,5\n1,5\t2\n7\t2\n-\t-\n-\t2\n3,25\t1 000,5\n3,25\t1,5\n";
    textlayout::applyLayout(text, layout, t);
    const double expected[][3] = {{1.5, 1.5, 1.5},   {2, 1.5, 2},    {2, 7, 2},         {-1, -2, -3},
                                  {2, -2, 2},        {-1, 3.25, -3}, {1.5, 3.25, 1.5}};
    ASSERT_EQ(t.rowCount(), int(std::size(expected)));
    for (int r = 0; r < t.rowCount(); ++r) {
        SCOPED_TRACE(r);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(t.rowAt(r).asFloat(f), expected[r][f]) << f;
    }
}

// A converter's value of the field's own type keeps every rule of the field (the cut, finite numbers).
TEST(ColumnLayout, AConvertersValueKeepsTheFieldsRules) {
    // The first converter adds "!" before the field's cut applies: "Брус!" is cut to "Бру", while
    // "Л!" fits within three characters. The second returns an infinite value for the text "inf"
    // and 2.5 for any other.
    const Column layout[] = {
        {0, "Name", FieldType::String, 3, Read::Strict, {}, false,
         [](std::string_view s) { return QVariant(QString::fromUtf8(s.data(), qsizetype(s.size())) + "!"); }},
        {1, "When", FieldType::DateTime, 0, Read::Strict, {}, false,
         [](std::string_view s) { return QVariant(s == "inf" ? HUGE_VAL : 2.5); }},
    };
    MemTable t;
    textlayout::applyLayout(TextTable(std::string_view("Брус\t1\nЛ\t2\n")), layout, t);
    ASSERT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.rowAt(0).asString(0), QStringLiteral("Бру"));
    EXPECT_EQ(t.rowAt(1).asString(0), QStringLiteral("Л!"));
    EXPECT_EQ(t.rowAt(1).asDateTime(1), 2.5);
    // An infinite day count is refused although the Name in the same row is good, and the two rows
    // from the call before stay.
    EXPECT_THROW(textlayout::applyLayout(TextTable(std::string_view("Брус\tinf\n")), layout, t), soap::GeneralError);
    EXPECT_EQ(t.rowCount(), 2) << "the table as it was";
}

// A converter is called once for a run of rows with the same text; every row gets its own text's value,
// with the field's rules (the cut) applied on each.
TEST(ColumnLayout, AConverterIsCalledOnceForARunOfEqualTexts) {
    // One counter serves both converters, so the check at the end is on their sum.
    int calls = 0;
    // "НДС 20" has six characters, and size 4 leaves "НДС " with its blank. The second converter
    // returns the length of its text, so "ab" gives 2 and "abc" gives 3.
    const Column layout[] = {
        {0, "Rate", FieldType::String, 4, Read::Strict, {}, false,
         [&calls](std::string_view s) {
             ++calls;
             return QVariant(QStringLiteral("НДС ") + QString::fromUtf8(s.data(), qsizetype(s.size())));
         }},
        {1, "When", FieldType::DateTime, 0, Read::Strict, {}, false,
         [&calls](std::string_view s) {
             ++calls;
             return QVariant(double(s.size()));
         }},
    };
    MemTable t;
    textlayout::applyLayout(TextTable(std::string_view("20\tab\n20\tab\n10\tab\n20\tabc\n20\tabc\n")), layout, t);
    const struct {
        const char* rate;
        double when;
    } expected[] = {{"НДС ", 2}, {"НДС ", 2}, {"НДС ", 2}, {"НДС ", 3}, {"НДС ", 3}};
    ASSERT_EQ(t.rowCount(), int(std::size(expected)));
    for (int r = 0; r < t.rowCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(t.rowAt(r).asString(0), QString::fromUtf8(expected[r].rate));
        EXPECT_EQ(t.rowAt(r).asDateTime(1), expected[r].when);
    }
    // Only the row before is remembered, so the second run of 20 calls the converter again. A call
    // for each row would give 10, and remembering every text of a column would give 4.
    EXPECT_EQ(calls, 3 + 2) << "Rate: 20, 10, 20; When: ab, abc";
}

// A bad row anywhere: the error names its row, column and field, and the table is as it was.
TEST(ColumnLayout, AnErrorNamesRowColumnAndFieldAndLeavesTheTableAsItWas) {
    const Column layout[] = {{0, "IdF", FieldType::Integer}, {1, "NameF", FieldType::String, 250}};
    struct Case {
        const char* name;
        const char* text;
        const char* prefix;
    };
    // CR and LF each end a row, so CR LF ends one row and adds an empty one. In the last case that
    // empty row is row 3, and its single empty field fails as the integer of column 1. A row that
    // is too short is reported at the first column it lacks, with the number of columns it has.
    const Case cases[] = {
        {"not an integer in row 3", "1\tа\n2\tб\nA3\tв\n", "Строка 3, столбец 1, поле «IdF»: «A3» не является целым числом"},
        {"a short row 2", "1\tа\n2\n", "Строка 2, столбец 2, поле «NameF»: в строке нет такого столбца (столбцов: 1)"},
        {"an empty row 2 (one empty field)", "1\tа\n\n3\tв\n", "Строка 2, столбец 1, поле «IdF»: «» не является целым числом"},
        {"rows ended by CR and CR LF", "1\tа\r2\tб\r\n3\tв\n", "Строка 3, столбец 1, поле «IdF»: «» не является целым числом"},
    };
    // Both forms: over a framed table and over the text framed row by row.
    for (const bool streamed : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (streamed ? ", row by row" : ", framed first"));
        MemTable t;
        // A row that is there beforehand shows whether a failed call takes back exactly what it
        // added.
        textlayout::applyLayout(TextTable(std::string_view("9\tстарая\n")), layout, t);
        t.last();
        try {
            // The type of the argument picks the overload, and both must report the same text.
            if (streamed)
                textlayout::applyLayout(std::string_view(c.text), layout, t);
            else
                textlayout::applyLayout(TextTable(std::string_view(c.text)), layout, t);
            ADD_FAILURE() << "no error";
        } catch (const soap::GeneralError& e) {
            EXPECT_EQ(std::string(e.what()), c.prefix);
        }
        // In the first case rows 1 and 2 are good and only row 3 fails, yet the two good rows must
        // go as well.
        ASSERT_EQ(t.rowCount(), 1) << "no row of the bad text stays";
        EXPECT_EQ(t.rowAt(0).asInteger(0), 9);
        EXPECT_EQ(t.state(), MemTable::State::Browse) << "no pending row is left open";
    }
}

TEST(ColumnLayout, ARowHookFillsFieldsOfSeveralColumnsAndItsErrorLeavesTheTableAsItWas) {
    // Column 1 is left out of the layout, so its text reaches the table only through the hook.
    const Column layout[] = {{0, "A", FieldType::String}, {2, "N", FieldType::Integer}};
    MemTable t;
    textlayout::defineFields(layout, t);
    // "AB" belongs to no column of the layout, which leaves it for the hook to fill.
    t.addString("AB");
    // The hook runs for each row after the layout has set its fields. It gets the row number
    // counted from zero, the raw texts of all the row's columns, and the table standing on that
    // row. So f[1] is the second column of the text, not the second field, and "N" is already a
    // number: 2 gives 4 and 5 gives 10.
    const auto join = [](std::size_t row, std::span<const std::string_view> f, MemTable& table) {
        if (f[1] == "стоп")
            throw soap::GeneralError("строка " + std::to_string(row + 1) + " не читается");
        table.setValue("AB", table.asString("A") + "+" + QString::fromUtf8(f[1].data(), qsizetype(f[1].size())) +
                                 "+" + QString::number(table.asInteger("N") * 2));
    };
    textlayout::applyLayout(TextTable(std::string_view("а\tб\t2\nв\tг\t5\n")), layout, t, join);
    ASSERT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.rowAt(0).asString(t.fieldIndex("AB")), "а+б+4") << "the hook sees the layout's values";
    EXPECT_EQ(t.rowAt(1).asString(t.fieldIndex("AB")), "в+г+10");
    // The first row passes the hook and the second makes it throw; both must vanish, leaving the
    // two rows from before.
    EXPECT_THROW(textlayout::applyLayout(TextTable(std::string_view("д\tе\t1\nж\tстоп\t1\n")), layout, t, join),
                 soap::GeneralError);
    EXPECT_EQ(t.rowCount(), 2);
}

TEST(ColumnLayout, TheTextReadRowByRowGivesTheTableOfTheFramedText) {
    // Lenient and optional columns make the uneven rows below acceptable: an empty row gives Id -1
    // and Sum 0 and raises no error.
    const Column layout[] = {{0, "Id", FieldType::Integer, 0, Read::Lenient, -1},
                             {1, "Name", FieldType::String, 4, Read::Strict, {}, true},
                             {2, "Sum", FieldType::Float, 0, Read::Lenient, 0.0, true}};
    // Six rows: a lone CR ends the first, the CR after "Труба" ends the second, and the two LF
    // that follow each end an empty row. Then comes a row with two empty fields, and a last one
    // that counts although nothing ends it.
    const std::string text = "1\tСталь листовая\t1,5\r2\tТруба\r\n\n3\t\t\n4\tа";
    MemTable framed, streamed;
    textlayout::applyLayout(TextTable(text), layout, framed);
    textlayout::applyLayout(std::string_view(text), layout, streamed);
    // Checked first and fatally, as the loops below index both tables by the framed one's row
    // count.
    ASSERT_EQ(framed.rowCount(), 6);
    ASSERT_EQ(streamed.rowCount(), framed.rowCount());
    for (int r = 0; r < framed.rowCount(); ++r)
        for (int f = 0; f < framed.fieldCount(); ++f)
            EXPECT_EQ(streamed.rowAt(r).value(f), framed.rowAt(r).value(f)) << "row " << r << ", field " << f;
    EXPECT_EQ(streamed.rowAt(0).asString(1), "Стал") << "cut to the field's size";
}

TEST(ColumnLayout, AnEmptyTextGivesNoRowsButTheFields) {
    const Column layout[] = {{0, "Id", FieldType::Integer}};
    MemTable t;
    // An empty text gives no rows at all, whereas a lone line end would give one row with an empty
    // field.
    textlayout::applyLayout(TextTable(std::string_view("")), layout, t);
    EXPECT_EQ(t.fieldCount(), 1);
    EXPECT_TRUE(t.isEmpty());
}

} // namespace
