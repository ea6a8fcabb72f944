// Field change handlers of MemTable: when they run, what they may do, how they are detached, and that
// they belong to the table object rather than to its value.
#include "data/MemTable.h"
#include "tests/memtable/ModelTesterLog.h"

#include <gtest/gtest.h>

#include <QDate>

using vemlo::FieldChangeHandlerPause;
using vemlo::MemTable;
using vemlo::MemTableError;

namespace {

// A demand record: the cost follows quantity x price through the handlers.
MemTable demand() {
    // The row is posted before the table is returned, so a test starts in Browse state and opens
    // its own edit. No handler is attached yet, so Cost is set by hand to 2.0 x 10.0 = 20.
    MemTable t;
    t.addInteger("NumLot");
    t.addFloat("LotValue");
    t.addFloat("CurPrice");
    t.addFloat("Cost");
    t.append();
    t.setValue("NumLot", 7);
    t.setValue("LotValue", 2.0);
    t.setValue("CurPrice", 10.0);
    t.setValue("Cost", 20.0);
    t.post();
    return t;
}

// Fixture with one posted record and the same recompute handler on both factors of the cost. The
// handlers capture the fixture through this and leave their traces in runs and seen.
class FieldHandlers : public testing::Test {
protected:
    void SetUp() override {
        table = demand();
        // Writes Cost from the pending values. Cost has no handler here, so this write starts no
        // further run.
        const auto recompute = [this](MemTable& t, int field) {
            ++runs;
            seen << t.field(field).name;
            t.setValue("Cost", t.asFloat("LotValue") * t.asFloat("CurPrice"));
        };
        // The table must have its fields by now, since attaching to an unknown name throws.
        table.setFieldChangeHandler("LotValue", recompute);
        table.setFieldChangeHandler("curprice", recompute); // names match without regard to case
    }

    // Reads the posted row, while table.asFloat() reads the pending one during an edit. Comparing
    // the two shows what post() has yet to store.
    double stored(const char* field) const { return table.rowAt(0).asFloat(table.fieldIndex(field)); }

    MemTable table;
    int runs = 0;
    QStringList seen;
};

} // namespace

TEST_F(FieldHandlers, RunForCodeSetValuesAndSeeThePendingRow) {
    table.edit();
    table.setValue("LotValue", 3.0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, QStringList{"LotValue"});
    // 3.0 x 10.0: the handler already finds the new LotValue in the pending row, not the stored
    // 2.0.
    EXPECT_DOUBLE_EQ(table.asFloat("Cost"), 30.0);
    EXPECT_DOUBLE_EQ(stored("Cost"), 20.0) << "the stored row waits for post()";
    table.setValue("NumLot", 8);
    EXPECT_EQ(runs, 1) << "a field without a handler runs none";
    table.post();
    EXPECT_DOUBLE_EQ(stored("Cost"), 30.0);
}

TEST_F(FieldHandlers, ARefusedValueRunsNoHandler) {
    table.edit();
    // The text does not convert to a number, so the call fails before the field changes and before
    // a handler could see it.
    EXPECT_THROW(table.setValue("LotValue", QString("много")), MemTableError);
    EXPECT_EQ(runs, 0);
    EXPECT_DOUBLE_EQ(table.asFloat("LotValue"), 2.0);
}

TEST_F(FieldHandlers, HandlersThatSetEachOthersFieldsEnd) {
    // Price from cost and cost from price: each handler sets the other's field.
    MemTable t = demand();
    int costRuns = 0, priceRuns = 0;
    t.setFieldChangeHandler("Cost", [&](MemTable& m, int) {
        ++costRuns;
        m.setValue("CurPrice", m.asFloat("Cost") / m.asFloat("LotValue"));
    });
    t.setFieldChangeHandler("CurPrice", [&](MemTable& m, int) {
        ++priceRuns;
        m.setValue("Cost", m.asFloat("CurPrice") * m.asFloat("LotValue"));
    });
    t.edit();
    t.setValue("Cost", 50.0);
    // Cost -> CurPrice -> Cost (stored, its handler is already running): one run each.
    EXPECT_EQ(costRuns, 1);
    EXPECT_EQ(priceRuns, 1);
    // 50 / 2.0 gives the price 25, and 25 x 2.0 gives the cost 50 again, so the nested write
    // agrees with the value first entered.
    EXPECT_DOUBLE_EQ(t.asFloat("CurPrice"), 25.0);
    EXPECT_DOUBLE_EQ(t.asFloat("Cost"), 50.0);
    // A handler setting its own field stores the value and does not run again.
    int selfRuns = 0;
    t.setFieldChangeHandler("NumLot", [&](MemTable& m, int f) {
        ++selfRuns;
        m.setValue(f, m.asInteger(f) + 1);
    });
    t.setValue("NumLot", 10);
    EXPECT_EQ(selfRuns, 1);
    // The handler reads the 10 just stored and writes 10 + 1. A second run would have made it 12.
    EXPECT_EQ(t.asInteger("NumLot"), 11);
}

TEST_F(FieldHandlers, DetachedHandlersDoNotRun) {
    // One way to switch a handler off, with the matching way to get it back. The loop below puts
    // each pair through the same checks.
    struct Case {
        const char* what;
        std::function<void(MemTable&)> detach;
        std::function<void(MemTable&)> attach;
    };
    // Same arithmetic as the handler from SetUp, which is local there and so cannot be attached
    // again from here.
    const auto recompute = [this](MemTable& t, int) {
        ++runs;
        t.setValue("Cost", t.asFloat("LotValue") * t.asFloat("CurPrice"));
    };
    // Clearing and setting an empty function drop the handler, so their attach step has to supply
    // it again. The two paused forms keep it and need only the switch turned back.
    const Case cases[] = {
        {"cleared", [](MemTable& t) { t.clearFieldChangeHandler("LotValue"); },
         [&](MemTable& t) { t.setFieldChangeHandler("LotValue", recompute); }},
        {"paused", [](MemTable& t) { t.setFieldChangeHandlerEnabled("LotValue", false); },
         [](MemTable& t) { t.setFieldChangeHandlerEnabled("LotValue", true); }},
        {"all paused", [](MemTable& t) { t.setFieldChangeHandlersEnabled(false); },
         [](MemTable& t) { t.setFieldChangeHandlersEnabled(true); }},
        {"set to an empty function", [](MemTable& t) { t.setFieldChangeHandler("LotValue", {}); },
         [&](MemTable& t) { t.setFieldChangeHandler("LotValue", recompute); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runs = 0;
        table.edit();
        c.detach(table);
        table.setValue("LotValue", 4.0);
        EXPECT_EQ(runs, 0);
        // LotValue is 4 by now, yet Cost still holds the old 20, so nothing recomputed it.
        EXPECT_DOUBLE_EQ(table.asFloat("Cost"), 20.0);
        c.attach(table);
        table.setValue("LotValue", 5.0);
        EXPECT_EQ(runs, 1);
        EXPECT_DOUBLE_EQ(table.asFloat("Cost"), 50.0);
        // Drops the pending values, so that the next case starts again from LotValue 2 and Cost
        // 20.
        table.cancel();
    }
}

TEST_F(FieldHandlers, APauseRestoresTheStateItFound) {
    table.edit();
    {
        // The pause lasts as long as this object: the inner block's end lifts it.
        FieldChangeHandlerPause pause(table, "LotValue");
        table.setValue("LotValue", 4.0);
        EXPECT_FALSE(table.isFieldChangeHandlerEnabled("LotValue"));
        {
            // Begins and ends while the field is already paused. If its end simply enabled the
            // handler, the outer pause would be broken here.
            FieldChangeHandlerPause nested(table, "LotValue");
        }
        EXPECT_FALSE(table.isFieldChangeHandlerEnabled("LotValue")) << "the inner pause ends, the outer stays";
        // A handler attached during a pause waits for its end.
        table.setFieldChangeHandler("LotValue", [this](MemTable&, int) { runs += 100; });
        table.setValue("LotValue", 4.5);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(table.isFieldChangeHandlerEnabled("LotValue"));
    table.setValue("LotValue", 5.0);
    // 100 means that the new handler ran once and the one it replaced did not; both together would
    // give 101.
    EXPECT_EQ(runs, 100);
}

TEST_F(FieldHandlers, AFailingHandlerLeavesTheRowAsItWas) {
    // Writes another field before it throws, so the undo has to cover more than the field being
    // set.
    table.setFieldChangeHandler("NumLot", [](MemTable& t, int) {
        t.setValue("Cost", 999.0);
        throw std::runtime_error("пересчёт не удался");
    });
    table.edit();
    table.setValue("LotValue", 3.0); // cost 30
    EXPECT_THROW(table.setValue("NumLot", 9), std::runtime_error);
    EXPECT_EQ(table.asInteger("NumLot"), 7);
    // 30 is the pending cost from before the failed call, not the stored 20: the undo goes back to
    // the start of that setValue, not to the start of the edit.
    EXPECT_DOUBLE_EQ(table.asFloat("Cost"), 30.0) << "the handler's own writes are undone too";
    EXPECT_EQ(table.state(), MemTable::State::Edit);
    // The guard is released: the field takes values and runs its handler again.
    table.clearFieldChangeHandler("NumLot");
    table.setValue("NumLot", 9);
    EXPECT_EQ(table.asInteger("NumLot"), 9);
    table.cancel();

    // The same for a new row, which is filled in place.
    table.setFieldChangeHandler("NumLot", [](MemTable& t, int) {
        t.setValue("Cost", 999.0);
        throw std::runtime_error("пересчёт не удался");
    });
    table.append();
    table.setValue("LotValue", 4.0);
    table.setValue("CurPrice", 5.0); // cost 20
    EXPECT_THROW(table.setValue("NumLot", 8), std::runtime_error);
    // The field was never set in this new row, so undoing has to bring back null and not a zero.
    EXPECT_TRUE(table.isNull(table.fieldIndex("NumLot")));
    EXPECT_DOUBLE_EQ(table.asFloat("Cost"), 20.0);
    table.post();
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_DOUBLE_EQ(table.rowAt(1).asFloat(table.fieldIndex("Cost")), 20.0);
    // The first record keeps its 7: neither the cancelled edit nor the failures in the new row
    // reached it.
    EXPECT_EQ(table.rowAt(0).asInteger(table.fieldIndex("NumLot")), 7);
}

TEST_F(FieldHandlers, AHandlerCannotEndOrMoveItsOwnEdit) {
    // Each entry would close the open edit or leave its row while setValue is still working on it.
    const std::function<void(MemTable&)> endings[] = {
        [](MemTable& t) { t.post(); },
        [](MemTable& t) { t.cancel(); },
        [](MemTable& t) { t.first(); },
        [](MemTable& t) { t.append(); },
        [](MemTable& t) { t.deleteRow(); },
    };
    for (size_t i = 0; i < std::size(endings); ++i) {
        SCOPED_TRACE(i);
        table.setFieldChangeHandler("NumLot", [&, i](MemTable& t, int) { endings[i](t); });
        table.edit();
        EXPECT_THROW(table.setValue("NumLot", 9), MemTableError);
        // The mark must be gone although the handler ended with an exception, since cancel() below
        // is refused inside a handler.
        EXPECT_FALSE(table.inFieldChangeHandler());
        EXPECT_EQ(table.state(), MemTable::State::Edit);
        EXPECT_EQ(table.asInteger("NumLot"), 7);
        table.cancel();
        // One row is left, so neither append() nor deleteRow() took effect from inside the
        // handler.
        EXPECT_EQ(table.rowCount(), 1);
    }
}

TEST_F(FieldHandlers, BelongToTheTableObjectNotToItsValue) {
    // Copy construction takes the rows but not the handlers, which here point back at this
    // fixture.
    MemTable copy = table;
    copy.edit();
    copy.setValue("LotValue", 3.0);
    EXPECT_EQ(runs, 0) << "a copy (a worker's) starts without handlers";
    EXPECT_FALSE(copy.hasFieldChangeHandler("LotValue"));

    // A reload by assignment or copyFrom keeps the screen table's handlers.
    const MemTable fresh = demand();
    // fresh has no handlers, so the one found afterwards can only be the target's own.
    table = fresh;
    EXPECT_TRUE(table.hasFieldChangeHandler("LotValue"));
    table.copyFrom(fresh);
    table.edit();
    table.setValue("LotValue", 4.0);
    EXPECT_EQ(runs, 1);
    EXPECT_DOUBLE_EQ(table.asFloat("Cost"), 40.0);

    MemTable moved = std::move(table);
    // No edit() is needed here: the move took place during an open edit, and the pending row went
    // along with the handlers.
    moved.setValue("CurPrice", 1.0);
    EXPECT_EQ(runs, 2) << "a moved table is the same table";
}

TEST_F(FieldHandlers, AttachingNeedsAKnownField) {
    EXPECT_THROW(table.setFieldChangeHandler("Premium", [](MemTable&, int) {}), MemTableError);
    // The refused attach leaves nothing behind, and asking about an unknown field answers false
    // instead of throwing.
    EXPECT_FALSE(table.hasFieldChangeHandler("Premium"));
}

TEST(MemTableConvertedValue, ChecksWithoutSetting) {
    MemTable t;
    const int qty = t.addFloat("LotValue");
    const int name = t.addString("Name", 3);
    const int when = t.addDateTime("DateSupply");
    // Text is read with a decimal comma.
    EXPECT_EQ(t.convertedValue(qty, QString("12,5")), QVariant(12.5));
    // The field holds 3 characters, so the longer text is cut to fit instead of being refused.
    EXPECT_EQ(t.convertedValue(name, QString("Арматура")), QVariant(QString("Арм")));
    // Dates become day numbers. 1 January 1900 is 2, which puts day 0 at 30 December 1899.
    EXPECT_DOUBLE_EQ(t.convertedValue(when, QDate(1900, 1, 1)).toDouble(), 2.0);
    // An empty value is accepted as null; it is not a conversion error.
    EXPECT_FALSE(t.convertedValue(qty, QVariant()).isValid());
    EXPECT_THROW(t.convertedValue(qty, QString("abc")), MemTableError);
    // Only indexes 0 to 2 exist, so 9 is refused as an unknown field.
    EXPECT_THROW(t.convertedValue(9, 1), MemTableError);
    // The table has no row at all, so conversion needs neither a record nor an open edit.
    EXPECT_EQ(t.state(), MemTable::State::Browse);
}

TEST(MemTableErrorKind, IsAPlainRuntimeErrorWithItsText) {
    MemTable t;
    try {
        t.fieldIndex("Premium");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Caught through the base class, as a general handler would do; the cast shows that the
        // real type, with its QString text, survives.
        const auto* m = dynamic_cast<const MemTableError*>(&e);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->message(), QString("Поле «Premium» не найдено"));
    }
}
