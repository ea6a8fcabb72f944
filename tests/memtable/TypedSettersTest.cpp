// The typed setters of MemTable (setInteger, setFloat, ...): the same cell, the same refusals and the
// same handler runs as setValue() with the value in a QVariant.
#include "data/MemTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using vemlo::FieldType;
using vemlo::MemTable;
using vemlo::MemTableError;

namespace {

// One field of each type (the text fields with a small size, so that cuts show).
MemTable allTypes() {
    MemTable t;
    t.addInteger("I");
    t.addFloat("F");
    t.addDateTime("D");
    t.addBoolean("B");
    t.addString("S", 5);
    t.addWideString("W", 3);
    t.addString("Long", 0); // no size: nothing is cut
    return t;
}

using Typed = std::function<void(MemTable&, int field)>;

// A table whose handler of `field` logs what it saw on the pending row and sets another field.
struct Logged {
    MemTable table = allTypes();
    QStringList log;

    explicit Logged(const char* field) {
        table.addInteger("Other");
        table.setFieldChangeHandler(field, [this](MemTable& t, int f) {
            log << t.field(f).name + QLatin1Char('=') + t.value(f).toString();
            t.setInteger(t.fieldIndex("Other"), 99); // a typed setter inside a handler
        });
        table.append();
    }
};

} // namespace

TEST(MemTableTypedSetters, StoreTheCellAndRunTheHandlerAsSetValue) {
    struct Case {
        const char* field;
        Typed typed;
        QVariant value; // the same value through setValue()
        QVariant stored;
    };
    const qint64 big = (qint64(1) << 62) + 1; // not exact in a double
    const QByteArray cyr = QStringLiteral("абвгдеж").toUtf8();
    const Case cases[] = {
        {"I", [](MemTable& t, int f) { t.setInteger(f, -7); }, qlonglong(-7), qlonglong(-7)},
        {"I", [&](MemTable& t, int f) { t.setInteger(f, big); }, qlonglong(big), qlonglong(big)},
        {"F", [](MemTable& t, int f) { t.setFloat(f, 1481.47); }, 1481.47, 1481.47},
        {"F", [](MemTable& t, int f) { t.setFloat(f, -0.0); }, -0.0, -0.0},
        {"D", [](MemTable& t, int f) { t.setDateTime(f, 46000.25); }, 46000.25, 46000.25},
        {"B", [](MemTable& t, int f) { t.setBoolean(f, true); }, true, true},
        {"B", [](MemTable& t, int f) { t.setBoolean(f, false); }, false, false},
        {"S", [](MemTable& t, int f) { t.setString(f, QStringLiteral("абвгдеж")); }, QStringLiteral("абвгдеж"),
         QStringLiteral("абвгд")},
        {"S", [](MemTable& t, int f) { t.setString(f, QString()); }, QString(), QString()},
        {"W", [](MemTable& t, int f) { t.setString(f, QStringLiteral("ёжик")); }, QStringLiteral("ёжик"),
         QStringLiteral("ёжи")},
        {"S", [&](MemTable& t, int f) { t.setStringUtf8(f, std::string_view(cyr.data(), size_t(cyr.size()))); },
         QString::fromUtf8(cyr), QStringLiteral("абвгд")},
        {"S", [](MemTable& t, int f) { t.setStringUtf8(f, "FCA"); }, QStringLiteral("FCA"), QStringLiteral("FCA")},
        {"Long", [&](MemTable& t, int f) { t.setStringUtf8(f, std::string(1000, 'x')); },
         QString(1000, QLatin1Char('x')), QString(1000, QLatin1Char('x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.value.toString().left(20).toStdString());
        Logged typed(c.field), variant(c.field);
        const int f = typed.table.fieldIndex(c.field);
        c.typed(typed.table, f);
        variant.table.setValue(f, c.value);

        EXPECT_EQ(typed.table.value(f), c.stored);
        EXPECT_EQ(typed.table.value(f).metaType(), c.stored.metaType());
        EXPECT_EQ(typed.table.value(f), variant.table.value(f));
        EXPECT_EQ(typed.table.isNull(f), variant.table.isNull(f));
        if (c.stored.metaType().id() == QMetaType::Double) {
            EXPECT_EQ(std::signbit(typed.table.asFloat(f)), std::signbit(c.stored.toDouble()));
        }
        EXPECT_EQ(typed.log.size(), 1) << "the handler runs once";
        EXPECT_EQ(typed.log, variant.log);
        EXPECT_EQ(typed.table.asInteger(typed.table.fieldIndex("Other")), 99) << "the handler's own setter";
        typed.table.post();
        EXPECT_EQ(typed.table.rowAt(0).value(f), c.stored) << "posted as set";
    }
}

// The cut before decoding gives the same text as decoding the whole and cutting it.
TEST(MemTableTypedSetters, Utf8TextsAreCutAsTheirDecodedTexts) {
    const std::string texts[] = {
        "",
        "abcdef",
        "абвгд",                        // two bytes a character
        "a€b€c€",                       // three bytes
        "x\xF0\x9F\x98\x80y\xF0\x9F\x98\x80", // four bytes: a surrogate pair, cut in its middle at some sizes
        "\xEF\xBB\xBF" "BOM",           // a byte-order mark in front
        "a\xFF" "b\x80\x80" "c",        // stray bytes
        "ab\xE2\x82" "cd",              // a character broken off before more text
        "abc\xE2\x82",                  // and at the end
        "\xC0\xAF\xED\xA0\x80z",        // an overlong form and an encoded surrogate
        "Доска 12 сосна ГОСТ 8486.12",  // Cyrillic and Latin, as most names
        "аб\xD0",                        // a two-byte character broken off at the end
        "аб\xD0z\xD0\xD0\x90",           // and before a one-byte one or another lead byte
        "\xC1\xBFё\xDF\xBF",              // an overlong two-byte form, then the highest two-byte characters
        "ab\x80ё",                       // a stray continuation byte between
        std::string("a\0б", 4),         // a zero byte inside
    };
    for (const std::string& s : texts) {
        const QString whole = QString::fromUtf8(s.data(), qsizetype(s.size()));
        for (int size = 1; size <= int(s.size()) + 1; ++size) {
            SCOPED_TRACE(testing::Message() << "text " << testing::PrintToString(s) << ", size " << size);
            MemTable t;
            const int f = t.addString("S", size);
            t.append();
            t.setStringUtf8(f, s);
            EXPECT_EQ(t.asString(f), whole.left(size));
            t.setValue(f, whole);
            EXPECT_EQ(t.asString(f), whole.left(size)) << "as setValue() cuts";
        }
    }
}

TEST(MemTableTypedSetters, RefuseWhatSetValueRefusesAndLeaveTheRow) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        const char* field; // the field to check unchanged
        Typed set;
    };
    const Case cases[] = {
        {"NaN price", "F", [&](MemTable& t, int f) { t.setFloat(f, nan); }},
        {"infinite price", "F", [&](MemTable& t, int f) { t.setFloat(f, inf); }},
        {"-infinite price", "F", [&](MemTable& t, int f) { t.setFloat(f, -inf); }},
        {"NaN date", "D", [&](MemTable& t, int f) { t.setDateTime(f, nan); }},
        {"infinite date", "D", [&](MemTable& t, int f) { t.setDateTime(f, inf); }},
        // Each setter takes only its own type of field.
        {"integer into Float", "F", [](MemTable& t, int f) { t.setInteger(f, 1); }},
        {"integer into Boolean", "B", [](MemTable& t, int f) { t.setInteger(f, 1); }},
        {"integer into String", "S", [](MemTable& t, int f) { t.setInteger(f, 1); }},
        {"float into Integer", "I", [](MemTable& t, int f) { t.setFloat(f, 1.0); }},
        {"float into DateTime", "D", [](MemTable& t, int f) { t.setFloat(f, 1.0); }},
        {"date into Float", "F", [](MemTable& t, int f) { t.setDateTime(f, 1.0); }},
        {"boolean into Integer", "I", [](MemTable& t, int f) { t.setBoolean(f, true); }},
        {"text into Integer", "I", [](MemTable& t, int f) { t.setString(f, QStringLiteral("1")); }},
        {"bytes into Float", "F", [](MemTable& t, int f) { t.setStringUtf8(f, "1,5"); }},
        {"text into Boolean", "B", [](MemTable& t, int f) { t.setStringUtf8(f, "1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int runs = 0;
        MemTable t = allTypes();
        t.append();
        t.setValue("I", 5);
        t.setValue("F", 2.5);
        t.setValue("D", 46000.5);
        t.setValue("B", true);
        t.setValue("S", "x");
        for (int f = 0; f < t.fieldCount(); ++f)
            t.setFieldChangeHandler(t.field(f).name, [&](MemTable&, int) { ++runs; });
        const int f = t.fieldIndex(c.field);
        const QVariant before = t.value(f);
        try {
            c.set(t, f);
            ADD_FAILURE() << "accepted";
        } catch (const MemTableError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("«") + t.field(f).name + QStringLiteral("»")))
                << e.what();
        }
        EXPECT_EQ(t.value(f), before);
        EXPECT_EQ(runs, 0) << "a refused value runs no handler";
    }
}

TEST(MemTableTypedSetters, NeedAnOpenRowAndAKnownField) {
    const Typed setters[] = {
        [](MemTable& t, int f) { t.setInteger(f, 1); },
        [](MemTable& t, int f) { t.setFloat(f, 1.0); },
        [](MemTable& t, int f) { t.setDateTime(f, 1.0); },
        [](MemTable& t, int f) { t.setBoolean(f, true); },
        [](MemTable& t, int f) { t.setString(f, QStringLiteral("a")); },
        [](MemTable& t, int f) { t.setStringUtf8(f, "a"); },
    };
    // The field of each setter's own type, in allTypes()' order.
    const char* own[] = {"I", "F", "D", "B", "S", "W"};
    for (size_t i = 0; i < std::size(setters); ++i) {
        SCOPED_TRACE(own[i]);
        MemTable t = allTypes();
        const int f = t.fieldIndex(own[i]);
        EXPECT_THROW(setters[i](t, f), MemTableError) << "browsing, no row open";
        t.append();
        t.post();
        EXPECT_THROW(setters[i](t, f), MemTableError) << "browsing a row";
        t.append();
        EXPECT_THROW(setters[i](t, -1), MemTableError);
        EXPECT_THROW(setters[i](t, t.fieldCount()), MemTableError);
        EXPECT_NO_THROW(setters[i](t, f));
        t.cancel();
        t.edit();
        setters[i](t, f);
        t.post();
        EXPECT_FALSE(t.rowAt(0).isNull(f)) << "set through edit()";
    }
}

TEST(MemTableTypedSetters, FollowTheHandlerRules) {
    MemTable t = allTypes();
    const int fi = t.fieldIndex("I"), ff = t.fieldIndex("F"), fs = t.fieldIndex("S");
    int intRuns = 0, floatRuns = 0;
    // Handlers that set each other's fields through typed setters end, as through setValue().
    t.setFieldChangeHandler("I", [&](MemTable& m, int) {
        ++intRuns;
        m.setFloat(ff, double(m.asInteger(fi)) / 2);
    });
    t.setFieldChangeHandler("F", [&](MemTable& m, int) {
        ++floatRuns;
        m.setInteger(fi, qint64(m.asFloat(ff) * 2));
    });
    t.append();
    t.setInteger(fi, 10);
    EXPECT_EQ(intRuns, 1);
    EXPECT_EQ(floatRuns, 1);
    EXPECT_DOUBLE_EQ(t.asFloat(ff), 5.0);

    // A paused handler, and all handlers off, run nothing.
    {
        vemlo::FieldChangeHandlerPause pause(t, "I");
        t.setInteger(fi, 4);
    }
    EXPECT_EQ(intRuns, 1);
    t.setFieldChangeHandlersEnabled(false);
    t.setFloat(ff, 1.0);
    EXPECT_EQ(floatRuns, 1);
    t.setFieldChangeHandlersEnabled(true);

    // A failing handler leaves the row as it was before the typed set that started it.
    t.setString(fs, QStringLiteral("до"));
    t.setFieldChangeHandler("S", [&](MemTable& m, int) {
        m.setInteger(fi, 777);
        throw std::runtime_error("нет");
    });
    EXPECT_THROW(t.setStringUtf8(fs, "после"), std::runtime_error);
    EXPECT_EQ(t.asString(fs), QStringLiteral("до"));
    EXPECT_EQ(t.asInteger(fi), 4);
    // A handler may not post its own table.
    t.setFieldChangeHandler("S", [](MemTable& m, int) { m.post(); });
    EXPECT_THROW(t.setString(fs, QStringLiteral("x")), MemTableError);
    EXPECT_EQ(t.state(), MemTable::State::Insert);
}

TEST(MemTableTypedSetters, ReservedRoomKeepsTheRows) {
    MemTable t;
    const int f = t.addInteger("N");
    for (int i = 0; i < 3; ++i) {
        t.append();
        t.setInteger(f, i);
        t.post();
    }
    t.reserve(1000);
    t.reserve(-1);
    ASSERT_EQ(t.rowCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.rowAt(i).asInteger(f), i);
}
