/*
 * Exercises the in-memory table MemTable through its public calls: fields, cursor, edits, filter,
 * index, search and copies. Writing follows one path in these cases: append() or edit() opens a
 * pending row, setValue() fills it, and post() stores it or cancel() drops it. The helpers build a
 * table of four fields, add posted rows and read one field back in iteration order. Reading a
 * column walks the cursor to the end, so checks on the current row come before it or reposition
 * the cursor first, unless the end position is itself what they check.
 */
#include "data/DayCount.h"
#include "data/MemTable.h"

#include <gtest/gtest.h>

#include <limits>

#include <QDateTime>

using vemlo::FieldType;
using vemlo::MemTable;
using vemlo::MemTableError;

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// A small page of lots: NumLot, NameGood, Price, Time.
MemTable lots() {
    MemTable t;
    // The order of these calls fixes the field indexes 0 to 3. Several tests use the bare numbers,
    // such as asFloat(2) for Price and asString(1) for NameGood, so a field inserted before the
    // others breaks them.
    t.addInteger("NumLot");
    t.addString("NameGood", 400);
    t.addFloat("Price");
    t.addString("Time", 20);
    return t;
}

// Leaves Time unset, so it is null in rows added here. The posted row becomes the current one when
// the filter lets it through, and tests that need another row must move the cursor afterwards.
void addLot(MemTable& t, qint64 num, const QString& name, double price) {
    t.append();
    t.setValue("NumLot", num);
    t.setValue("NameGood", name);
    t.setValue("Price", price);
    t.post();
}

// Values of one integer field in iteration order.
std::vector<qint64> column(MemTable& t, const QString& field) {
    std::vector<qint64> out;
    const int f = t.fieldIndex(field);
    // The walk moves the table's own cursor and does not restore it: a non-empty table is left at
    // eof on its last visible row. The call to first() also posts a row that is still pending.
    for (t.first(); !t.eof(); t.next())
        out.push_back(t.asInteger(f));
    return out;
}

} // namespace

TEST(MemTable, FieldNamesAreMatchedWithoutRegardToCaseAndUnknownNamesAreErrors) {
    MemTable t = lots();
    EXPECT_EQ(t.fieldIndex("numlot"), 0);
    EXPECT_EQ(t.fieldIndex("PRICE"), 2);
    EXPECT_EQ(t.findField("Premium"), -1);
    EXPECT_THROW(t.fieldIndex("Premium"), MemTableError);
    // The duplicate check ignores case as well: "numLot" collides with the existing "NumLot".
    EXPECT_THROW(t.addInteger("numLot"), MemTableError);
    // With a current row here, and an open edit below, the refusals come from the unknown field
    // and not from an empty table or a table in Browse state.
    addLot(t, 1, "Лист", 10);
    EXPECT_THROW(t.value("Premium"), MemTableError);
    EXPECT_THROW(t.asInteger(17), MemTableError);
    t.edit();
    EXPECT_THROW(t.setValue("Premium", 1), MemTableError);
}

TEST(MemTable, PendingRowBecomesVisibleOnlyOnPost) {
    MemTable t = lots();
    t.append();
    t.setValue("NumLot", 7);
    EXPECT_EQ(t.rowCount(), 0);
    // Reads go to the pending row while it is open, although rowCount() still reports 0.
    EXPECT_EQ(t.asInteger("NumLot"), 7) << "the pending row is readable while open";
    t.post();
    ASSERT_EQ(t.rowCount(), 1);
    EXPECT_EQ(t.asInteger("NumLot"), 7);

    t.append();
    t.setValue("NumLot", 8);
    // Dropping the pending lot 8 puts the cursor back on lot 7, the row that was current before
    // append().
    t.cancel();
    EXPECT_EQ(t.rowCount(), 1);
    EXPECT_EQ(t.asInteger("NumLot"), 7);
    EXPECT_EQ(t.state(), MemTable::State::Browse);
}

TEST(MemTable, NewRowIsNullWhereNotSetAndBecomesCurrent) {
    MemTable t = lots();
    addLot(t, 1, "a", 1);
    t.append();
    t.setValue("NumLot", 2);
    t.post();
    // recNo() counts from zero, so the second row is number 1.
    EXPECT_EQ(t.recNo(), 1);
    EXPECT_TRUE(t.isNull(t.fieldIndex("Price")));
    // The typed getters turn null into 0.0 or an empty string without an error; isNull() is what
    // tells a null from a stored zero.
    EXPECT_EQ(t.asFloat("Price"), 0.0);
    EXPECT_EQ(t.asString("NameGood"), QString());
}

TEST(MemTable, EditChangesTheRowOnPostAndCancelKeepsIt) {
    MemTable t = lots();
    addLot(t, 1, "a", 1);
    addLot(t, 2, "b", 2);
    // addLot() left lot 2 current, so the cursor has to go back before the edit.
    ASSERT_TRUE(t.locate("NumLot", 1));
    t.edit();
    t.setValue("Price", 5.5);
    EXPECT_EQ(t.asFloat("Price"), 5.5);
    t.cancel();
    EXPECT_EQ(t.asFloat("Price"), 1.0);

    t.edit();
    t.setValue("Price", 6.5);
    t.post();
    // Reads the stored row by its position and not through the cursor, which shows that the post
    // reached the right row and left the count at 2.
    EXPECT_EQ(t.rowAt(0).asFloat(2), 6.5);
    EXPECT_EQ(t.rowCount(), 2);
}

TEST(MemTable, EditingNeedsAnOpenRowAndACurrentRow) {
    MemTable t = lots();
    EXPECT_THROW(t.edit(), MemTableError) << "no current row in an empty table";
    EXPECT_THROW(t.deleteRow(), MemTableError);
    addLot(t, 1, "a", 1);
    // addLot() ended with a post, so there is a current row here but no open one. Both are needed
    // to set a value.
    EXPECT_THROW(t.setValue("Price", 2), MemTableError) << "the table is not in edit state";
}

TEST(MemTable, MovingTheCursorPostsThePendingRow) {
    MemTable t = lots();
    addLot(t, 1, "a", 1);
    t.edit();
    t.setValue("Price", 9);
    // The cursor already stands on the only row, yet the call still ends the edit, and it does so
    // by posting: the 9 is kept and not dropped.
    t.first();
    EXPECT_EQ(t.state(), MemTable::State::Browse);
    EXPECT_EQ(t.asFloat("Price"), 9.0);
}

TEST(MemTable, CursorRunsFromFirstToEofAndStaysOnTheLastRow) {
    MemTable t = lots();
    t.first();
    // With no rows the cursor is at both ends at once.
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(t.bof());
    EXPECT_FALSE(t.hasCurrent());
    EXPECT_EQ(t.asInteger("NumLot"), 0) << "an empty table reads as null";

    for (int i = 1; i <= 3; ++i)
        addLot(t, i, "x", i);
    EXPECT_EQ(column(t, "NumLot"), (std::vector<qint64>{1, 2, 3}));
    // Depends on the walk that column() just made: it ends at eof with the last row still current,
    // so lot 3 stays readable.
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.asInteger("NumLot"), 3);
    t.next();
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.recNo(), 2);

    // A step back from eof goes to the row before the last one, from lot 3 to lot 2, and does not
    // merely clear the eof flag.
    t.prior();
    EXPECT_FALSE(t.eof());
    EXPECT_EQ(t.asInteger("NumLot"), 2);
    t.first();
    t.prior();
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(t.asInteger("NumLot"), 1);
    // Valid positions are 0 to 2 for three rows. A refused move leaves the cursor where it was, on
    // row 0.
    EXPECT_FALSE(t.moveTo(3));
    EXPECT_EQ(t.recNo(), 0);
}

TEST(MemTable, DeleteMovesToTheFollowingRow) {
    struct Case {
        int deleteAt;
        std::vector<qint64> left;
        qint64 current;
    };
    // The last case has no following row, so the cursor falls back: deleting position 2 of lots 1,
    // 2, 3 leaves lot 2 current.
    for (const Case& c : {Case{0, {2, 3}, 2}, Case{1, {1, 3}, 3}, Case{2, {1, 2}, 2}}) {
        MemTable t = lots();
        for (int i = 1; i <= 3; ++i)
            addLot(t, i, "x", i);
        ASSERT_TRUE(t.moveTo(c.deleteAt));
        t.deleteRow();
        // Must come before column(), which moves the cursor away from the row chosen by the
        // deletion.
        EXPECT_EQ(t.asInteger("NumLot"), c.current) << "deleting row " << c.deleteAt;
        EXPECT_EQ(column(t, "NumLot"), c.left);
    }
    MemTable single = lots();
    addLot(single, 1, "x", 1);
    single.deleteRow();
    EXPECT_TRUE(single.eof());
    EXPECT_EQ(single.rowCount(), 0);
}

TEST(MemTable, ClearEmptiesRowsAndKeepsStructure) {
    MemTable t = lots();
    addLot(t, 1, "a", 1);
    // Opens a row on purpose: clear() has to drop the pending row too and return the table to
    // Browse.
    t.append();
    t.clear();
    EXPECT_EQ(t.rowCount(), 0);
    EXPECT_EQ(t.state(), MemTable::State::Browse);
    EXPECT_EQ(t.fieldCount(), 4);
    addLot(t, 2, "b", 2);
    EXPECT_EQ(t.asInteger("NumLot"), 2);
}

TEST(MemTable, SetValueConvertsToTheFieldTypeOrRefuses) {
    struct Case {
        FieldType type;
        // The longest text kept, in characters; 0 means no limit. The types other than text pass
        // 0.
        int size;
        QVariant in;
        QVariant stored; // invalid QVariant with error=false: stored as null
        bool error;
    };
    // Day counts start at midnight of 1899-12-30 in UTC, so noon on the next day is 1.5 and
    // 1900-01-01 is 2.0.
    const QDateTime noonAfterEpoch(QDate(1899, 12, 31), QTime(12, 0), Qt::UTC);
    // Integer fields take text with blanks around it and doubles without a fraction: 2.0 is stored
    // as 2, but 2.5 is refused and not rounded. 1 << 63 is one above the largest qint64, so it is
    // refused as well. An invalid QVariant stores null, while an empty text or an invalid
    // QDateTime is an error. Too long a text is cut without an error. For the error cases the
    // expected value is left empty and is not looked at.
    const std::vector<Case> cases = {
        {FieldType::Integer, 0, QString("12"), qlonglong(12), false},
        {FieldType::Integer, 0, QString(" -7 "), qlonglong(-7), false},
        {FieldType::Integer, 0, QString("12a"), {}, true},
        {FieldType::Integer, 0, QString(""), {}, true},
        {FieldType::Integer, 0, 2.0, qlonglong(2), false},
        {FieldType::Integer, 0, 2.5, {}, true},
        {FieldType::Integer, 0, true, qlonglong(1), false},
        {FieldType::Integer, 0, QVariant(qulonglong(1) << 63), {}, true},
        {FieldType::Integer, 0, QVariant(), {}, false},
        {FieldType::Float, 0, QString("1.25"), 1.25, false},
        {FieldType::Float, 0, QString("1,25"), 1.25, false},
        {FieldType::Float, 0, QString("1 250"), {}, true},
        {FieldType::Float, 0, QString("Без НДС"), {}, true},
        {FieldType::Float, 0, 3, 3.0, false},
        {FieldType::Float, 0, QString("nan"), {}, true},
        {FieldType::Float, 0, QString("-inf"), {}, true},
        {FieldType::Float, 0, std::numeric_limits<double>::quiet_NaN(), {}, true},
        {FieldType::Float, 0, std::numeric_limits<double>::infinity(), {}, true},
        {FieldType::DateTime, 0, std::numeric_limits<double>::infinity(), {}, true},
        {FieldType::String, 3, QString("abcdef"), QString("abc"), false},
        {FieldType::String, 0, QString("длинный текст без предела"), QString("длинный текст без предела"), false},
        {FieldType::WideString, 4, QString("Сборный"), QString("Сбор"), false},
        {FieldType::String, 20, 15, QString("15"), false},
        {FieldType::Boolean, 0, QString("True"), true, false},
        {FieldType::Boolean, 0, QString("0"), false, false},
        {FieldType::Boolean, 0, QString("да"), {}, true},
        {FieldType::Boolean, 0, 2, true, false},
        {FieldType::DateTime, 0, noonAfterEpoch, 1.5, false},
        {FieldType::DateTime, 0, QDate(1900, 1, 1), 2.0, false},
        {FieldType::DateTime, 0, 45000.25, 45000.25, false},
        {FieldType::DateTime, 0, QString("1899-12-31T12:00:00"), 1.5, false},
        {FieldType::DateTime, 0, QString("вчера"), {}, true},
        {FieldType::DateTime, 0, QDateTime(), {}, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // A new table for each case, so a refused value and its open row cannot affect the next
        // one.
        MemTable t;
        const int f = t.addField("F", c.type, c.size);
        t.append();
        if (c.error) {
            EXPECT_THROW(t.setValue(f, c.in), MemTableError) << "case " << i;
            EXPECT_TRUE(t.isNull(f)) << "case " << i << ": a refused value leaves the field as it was";
            continue;
        }
        t.setValue(f, c.in);
        t.post();
        // A stored null comes back as an invalid QVariant, which equals the empty expected value
        // of the null case.
        EXPECT_EQ(t.value(f), c.stored) << "case " << i;
    }
}

TEST(MemTable, TypedGettersConvertOrRefuse) {
    MemTable t;
    const int s = t.addString("S", 50);
    const int fl = t.addFloat("F");
    const int dt = t.addDateTime("D");
    t.append();
    t.setValue(s, "12");
    t.setValue(fl, 2.6);
    t.setValue(dt, 1.75);
    t.post();
    EXPECT_EQ(t.asInteger(s), 12);
    EXPECT_EQ(t.asFloat(s), 12.0);
    EXPECT_EQ(t.asInteger(fl), 3) << "a float reads as the nearest integer";
    // The expected comma holds under a system locale that writes decimals with a comma.
    EXPECT_EQ(t.asString(fl), QString("2,6")) << "float text uses the system locale";
    // Unlike a float, a date-time is not rounded: 1.75 gives 1, where rounding would give 2. The
    // fraction is the time of day, and 0.75 of a day is 18:00.
    EXPECT_EQ(t.asInteger(dt), 1) << "a date-time reads as its day";
    EXPECT_EQ(vemlo::fromDayCount(t.asDateTime(dt)), QDateTime(QDate(1899, 12, 31), QTime(18, 0), Qt::UTC));

    t.edit();
    // The text is stored without complaint, since the field is a text field; the conversion fails
    // later, when a typed getter reads it.
    t.setValue(s, "двенадцать");
    t.post();
    EXPECT_THROW(t.asInteger(s), MemTableError);
    EXPECT_THROW(t.asFloat(s), MemTableError);
    EXPECT_THROW(t.asBoolean(s), MemTableError);
}

TEST(MemTable, CopiesAreIndependent) {
    MemTable a = lots();
    addLot(a, 1, "a", 1);
    // The copy takes the cursor along, so edit() works on it at once without a move.
    MemTable b = a;
    b.edit();
    b.setValue("NameGood", "changed");
    b.post();
    addLot(b, 2, "b", 2);
    EXPECT_EQ(a.rowCount(), 1);
    EXPECT_EQ(a.asString("NameGood"), QString("a"));

    MemTable c;
    c.copyFrom(b);
    // Changes the first table and empties the second after the copy was taken, so cells shared
    // with either of them would show up in c.
    a.edit();
    a.setValue("NameGood", "again");
    a.post();
    b.clear();
    EXPECT_EQ(c.rowCount(), 2);
    EXPECT_EQ(c.rowAt(0).asString(1), QString("changed"));
}

TEST(MemTable, CopyFromReplacesStructureAndRowsAndKeepsOwnIndex) {
    MemTable worker = lots();
    addLot(worker, 3, "c", 3);
    addLot(worker, 1, "a", 1);
    addLot(worker, 2, "b", 2);
    worker.append(); // an unposted row of the worker is not part of its data
    worker.setValue("NumLot", 99);

    MemTable screen;
    screen.addInteger("NumLot");
    screen.addInteger("Old");
    screen.append();
    screen.setValue("Old", 5);
    screen.post();
    // The key is given in lower case and is matched to the field of the new structure after the
    // copy, so the index outlives the replaced fields.
    screen.setIndex({{"numlot"}});

    screen.copyFrom(worker);
    EXPECT_EQ(screen.fieldCount(), 4);
    EXPECT_EQ(screen.findField("Old"), -1);
    // The worker stores its lots as 3, 1, 2; the ascending order comes from the screen's own
    // index. The unposted 99 is absent.
    EXPECT_EQ(column(screen, "NumLot"), (std::vector<qint64>{1, 2, 3})) << "the screen's index order stays";
    screen.first();
    EXPECT_EQ(screen.recNo(), 0) << "the cursor starts on the first row";
    EXPECT_EQ(worker.state(), MemTable::State::Insert) << "the source is not touched";
}

TEST(MemTable, CopyFromRefusesAStructureWithoutTheIndexFieldAndKeepsItsRows) {
    MemTable screen = lots();
    addLot(screen, 1, "a", 1);
    // The second member of a sort key asks for descending order. The other table has no Price
    // field, so this index could not be kept on its structure.
    screen.setIndex({{"Price", true}});
    MemTable other;
    other.addInteger("NumLot");
    EXPECT_THROW(screen.copyFrom(other), MemTableError);
    // The refusal comes before anything is replaced: fields, row and cursor are still the old
    // ones.
    EXPECT_EQ(screen.fieldCount(), 4);
    EXPECT_EQ(screen.rowCount(), 1);
    EXPECT_EQ(screen.asInteger("NumLot"), 1);
}

TEST(MemTable, FilterHidesRowsFromIterationCountAndLocate) {
    MemTable t = lots();
    for (int i = 1; i <= 6; ++i)
        addLot(t, i, i % 2 ? "odd" : "even", i * 10.0);
    const int name = t.fieldIndex("NameGood");
    // Puts the cursor on an even lot, which the filter set next hides.
    ASSERT_TRUE(t.locate("NumLot", 2));
    // The field index is looked up once and captured by value, so the filter does no name search
    // per row.
    t.setFilter([name](const vemlo::RowView& r) { return r.asString(name) == "odd"; });
    EXPECT_EQ(t.rowCount(), 3);
    EXPECT_EQ(t.storedRowCount(), 6);
    EXPECT_EQ(column(t, "NumLot"), (std::vector<qint64>{1, 3, 5}));
    EXPECT_FALSE(t.locate("NumLot", 4));
    EXPECT_TRUE(t.locate("NumLot", 5));
    // recNo() counts visible rows: lot 5 is third among 1, 3, 5 and so has number 2, though four
    // rows are stored before it.
    EXPECT_EQ(t.recNo(), 2);

    // An edit that makes the row fail the filter hides it.
    t.edit();
    t.setValue(name, "even");
    t.post();
    EXPECT_EQ(t.rowCount(), 2);
    // The edited lot 5 is now hidden, but lots 1 and 3 remain visible and the cursor must stand on
    // one of them.
    EXPECT_TRUE(t.hasCurrent());

    // Appended rows pass through the filter too.
    addLot(t, 7, "even", 70);
    addLot(t, 9, "odd", 90);
    EXPECT_EQ(column(t, "NumLot"), (std::vector<qint64>{1, 3, 9}));

    t.clearFilter();
    // Six rows from the loop and two appended since. The hidden lot 7 was stored too, and the
    // filter never removes rows.
    EXPECT_EQ(t.rowCount(), 8);
}

TEST(MemTable, FilterReadsStateOutsideTheTableAfterRefilter) {
    MemTable t = lots();
    for (int i = 1; i <= 4; ++i)
        addLot(t, i, "x", i);
    qint64 minimum = 3;
    const int num = t.fieldIndex("NumLot");
    // Holds a reference to minimum, so that variable has to live as long as the filter is in use.
    t.setFilter([&minimum, num](const vemlo::RowView& r) { return r.asInteger(num) >= minimum; });
    EXPECT_EQ(t.rowCount(), 2);
    minimum = 2;
    // The table cannot notice a change in a captured variable, so the caller must ask for a new
    // pass. With the limit lowered from 3 to 2, lots 2, 3 and 4 pass.
    t.refilter();
    EXPECT_EQ(t.rowCount(), 3);
}

TEST(MemTable, IndexOrdersRowsStablyByOneOrMoreKeys) {
    MemTable t;
    const int g = t.addString("Group");
    const int n = t.addInteger("N");
    const int p = t.addFloat("P");
    struct R {
        const char* group;
        qint64 n;
        QVariant price;
    };
    for (const R& r : {R{"b", 1, 5.0}, R{"A", 2, 1.0}, R{"a", 3, QVariant()}, R{"b", 4, 5.0}, R{"B", 5, 2.0}}) {
        t.append();
        t.setValue(g, r.group);
        t.setValue(n, r.n);
        t.setValue(p, r.price);
        t.post();
    }
    struct Case {
        std::vector<MemTable::SortKey> keys;
        std::vector<qint64> order;
    };
    // A key holds the field name, then the descending flag, then the flag to ignore case. In the
    // last case, groups compared without case give a = {2, 3} and b = {1, 4, 5}. Price descending
    // puts 1.0 before null in the first group, and in the second the two 5.0 rows, in stored
    // order, before 2.0. An empty key list means stored order.
    const std::vector<Case> cases = {
        {{}, {1, 2, 3, 4, 5}},
        {{{"P"}}, {3, 2, 5, 1, 4}},                     // null first, equal prices keep stored order
        {{{"P", true}}, {1, 4, 5, 2, 3}},               // descending, still stable for equal keys
        {{{"Group"}}, {2, 5, 3, 1, 4}},                 // case-sensitive: upper case first
        {{{"group", false, true}, {"P", true}}, {2, 3, 1, 4, 5}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each index replaces the one before it on the same table, so the expected orders also
        // show that ties follow the stored order and not the previous sort.
        t.setIndex(cases[i].keys);
        EXPECT_EQ(column(t, "N"), cases[i].order) << "case " << i;
    }
    EXPECT_THROW(t.setIndex({{"Missing"}}), MemTableError);
}

TEST(MemTable, CursorFollowsItsRowWhenTheOrderChanges) {
    MemTable t = lots();
    addLot(t, 3, "c", 30);
    addLot(t, 1, "a", 10);
    addLot(t, 2, "b", 20);
    ASSERT_TRUE(t.locate("NumLot", 3));
    t.setIndex({{"NumLot"}});
    EXPECT_EQ(t.asInteger("NumLot"), 3);
    // Lot 3 was stored first, at position 0, and ascending order moves it to position 2; the
    // cursor keeps the row and not the number.
    EXPECT_EQ(t.recNo(), 2);

    // A posted row takes its place by the index and becomes current.
    addLot(t, 0, "z", 0);
    EXPECT_EQ(t.recNo(), 0);
    EXPECT_EQ(column(t, "NumLot"), (std::vector<qint64>{0, 1, 2, 3}));

    // An edit of the key moves the row; the cursor goes with it.
    ASSERT_TRUE(t.locate("NumLot", 0));
    t.edit();
    t.setValue("NumLot", 5);
    t.post();
    EXPECT_EQ(t.asInteger("NumLot"), 5);
    // The new key 5 makes the order 1, 2, 3, 5, so the row goes from position 0 to 3.
    EXPECT_EQ(t.recNo(), 3);
}

TEST(MemTable, LocateConvertsTheValueAndLeavesTheCursorWhenNothingMatches) {
    MemTable deals;
    deals.addInteger("NumLot");
    deals.addInteger("IdDeal");
    deals.addWideString("UnitName", 15);
    struct R {
        qint64 lot, deal;
        const char* unit;
    };
    for (const R& r : {R{1, 10, "тонна"}, R{1, 11, "кг"}, R{2, 10, "Тонна"}}) {
        deals.append();
        deals.setValue("NumLot", r.lot);
        deals.setValue("IdDeal", r.deal);
        deals.setValue("UnitName", QString::fromUtf8(r.unit));
        deals.post();
    }
    const int lot = deals.fieldIndex("NumLot");
    const int id = deals.fieldIndex("IdDeal");
    const int unit = deals.fieldIndex("UnitName");

    // The fields must match together in one row: the first row also has deal 10, but its lot is 1.
    EXPECT_TRUE(deals.locate({lot, id}, {2, 10}));
    EXPECT_EQ(deals.recNo(), 2);
    EXPECT_TRUE(deals.locate({lot, id}, {"1", "11"})) << "texts are converted to the integer fields";
    EXPECT_EQ(deals.recNo(), 1);
    // Lot 2 and deal 11 both occur, but in different rows. The failed search leaves the cursor on
    // row 1.
    EXPECT_FALSE(deals.locate({lot, id}, {2, 11}));
    EXPECT_EQ(deals.recNo(), 1);

    EXPECT_TRUE(deals.locate(unit, QString("Тонна")));
    EXPECT_EQ(deals.recNo(), 2);
    // The search starts from the top and not from the cursor, which stands on row 2. Ignoring
    // case, row 0 matches first.
    EXPECT_TRUE(deals.locate(unit, QString("ТОННА"), Qt::CaseInsensitive));
    EXPECT_EQ(deals.recNo(), 0) << "the first match in order";
    // Without the third argument the comparison is case-sensitive.
    EXPECT_FALSE(deals.locate(unit, QString("ТОННА")));

    // A value that cannot be converted to the field type is an error, not a search without result.
    EXPECT_THROW(deals.locate(lot, QString("первый")), MemTableError);
    // One value for two fields: the lists must have the same length.
    EXPECT_THROW(deals.locate({lot, id}, QVariantList{1}), MemTableError);
}

TEST(MemTable, LocateOnAnEmptyTableFindsNothing) {
    MemTable t = lots();
    EXPECT_FALSE(t.locate("NumLot", 1));
    EXPECT_FALSE(t.hasCurrent());
}

TEST(MemTable, AddingAFieldToFilledRowsGivesNulls) {
    MemTable t = lots();
    addLot(t, 1, "a", 1);
    const int f = t.addFloat("Extra");
    // Adding a field keeps the current row, so the new cell can be read and then edited without
    // moving the cursor.
    EXPECT_TRUE(t.isNull(f));
    t.edit();
    t.setValue(f, 2.5);
    t.post();
    EXPECT_EQ(t.asFloat(f), 2.5);
}

// The stored rows live in one block of cells: every operation that changes the rows must keep each row's
// cells its own — appends after edits and deletions, a field added to rows of several fields or to rows of
// a table that had none, a new row never showing the cells of the row posted before it.
TEST(MemTable, RowsKeepTheirOwnCellsThroughEveryChange) {
    MemTable t = lots();
    for (int i = 1; i <= 4; ++i)
        addLot(t, i, QStringLiteral("g%1").arg(i), i * 1.5);
    const int num = t.fieldIndex(QStringLiteral("NumLot"));
    const int name = t.fieldIndex(QStringLiteral("NameGood"));
    // Prints the visible rows as number:name through rowAt(), which leaves the cursor alone. A
    // null name prints as nothing, as in "9:".
    auto rows = [&] {
        QStringList out;
        for (int p = 0; p < t.rowCount(); ++p)
            out << QStringLiteral("%1:%2").arg(t.rowAt(p).asInteger(num)).arg(t.rowAt(p).asString(name));
        return out.join(' ');
    };
    t.moveTo(1);
    t.edit();
    t.setValue(name, QStringLiteral("второй"));
    t.post();
    t.moveTo(2);
    // Removes lot 3 from the middle, so the cells of lot 4 have to close the gap.
    t.deleteRow();
    t.append(); // the pending row is reused: none of the last row's cells may show
    EXPECT_TRUE(t.isNull(num));
    EXPECT_TRUE(t.isNull(name));
    t.setValue(num, 9);
    t.post();
    EXPECT_EQ(rows(), QStringLiteral("1:g1 2:второй 4:g4 9:"));
    // Each row grows from four cells to five. The text compared below would show names and numbers
    // shifted between rows if the old cells were not spread out correctly.
    const int extra = t.addString(QStringLiteral("Extra"));
    for (int p = 0; p < t.rowCount(); ++p)
        EXPECT_TRUE(t.rowAt(p).isNull(extra)) << p;
    EXPECT_EQ(rows(), QStringLiteral("1:g1 2:второй 4:g4 9:"));
    t.moveTo(0);
    t.deleteRow();
    EXPECT_EQ(rows(), QStringLiteral("2:второй 4:g4 9:"));

    // Without fields these rows have no cells at all, so their number cannot be derived from the
    // cells. It must survive the first field being added and a deletion after that.
    MemTable bare; // rows without fields, then a field
    bare.append();
    bare.post();
    bare.append();
    bare.post();
    EXPECT_EQ(bare.storedRowCount(), 2);
    const int f = bare.addInteger(QStringLiteral("N"));
    EXPECT_EQ(bare.storedRowCount(), 2);
    EXPECT_TRUE(bare.rowAt(1).isNull(f));
    bare.first();
    bare.deleteRow();
    EXPECT_EQ(bare.storedRowCount(), 1);
}

// An appended row is filled where it will be stored: until its post it is not counted, found, copied by
// copyFrom() or shown, and a cancel or a field added meanwhile leaves the stored rows as they were.
TEST(MemTable, AnOpenAppendIsNoStoredRowUntilItsPost) {
    MemTable t = lots();
    addLot(t, 1, "a", 1);
    addLot(t, 2, "b", 2);
    const int num = t.fieldIndex(QStringLiteral("NumLot"));
    t.append();
    t.setValue(num, 3);
    EXPECT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.storedRowCount(), 2);
    // find() returns a position, or -1 when nothing matches; the open row holds 3 but is not
    // searched.
    EXPECT_EQ(t.find({num}, {3}), -1);

    MemTable copy;
    // copyFrom() takes the posted rows alone and starts in Browse, in contrast to the plain copy
    // below. It does not post or cancel the open row of the source.
    copy.copyFrom(t);
    EXPECT_EQ(copy.storedRowCount(), 2);
    EXPECT_EQ(copy.state(), MemTable::State::Browse);
    MemTable value = t; // a copy of the value keeps its open append, still uncounted
    EXPECT_EQ(value.storedRowCount(), 2);
    EXPECT_EQ(value.asInteger(num), 3);

    // The copy above was made before this, so it does not get the field.
    const int extra = t.addFloat(QStringLiteral("Extra")); // the open row gets the field too
    EXPECT_TRUE(t.isNull(extra));
    t.setValue(extra, 4.5);
    EXPECT_EQ(t.asInteger(num), 3);
    // Drops the open row with its 3 and 4.5, but not the added field: the two stored rows still
    // have it, as null.
    t.cancel();
    EXPECT_EQ(t.storedRowCount(), 2);
    EXPECT_EQ(column(t, QStringLiteral("NumLot")), (std::vector<qint64>{1, 2}));
    for (int p = 0; p < 2; ++p)
        EXPECT_TRUE(t.rowAt(p).isNull(extra)) << p;

    // The original row was cancelled, yet the copy can still post its own: the two open rows are
    // independent.
    value.post();
    EXPECT_EQ(column(value, QStringLiteral("NumLot")), (std::vector<qint64>{1, 2, 3}));

    MemTable bare; // a table without fields gets its first field while a row is open
    bare.append();
    bare.post();
    bare.append();
    // Both the posted row and the open one receive a cell here. The value 7 must land in the
    // second row, while the first stays null.
    const int f = bare.addInteger(QStringLiteral("N"));
    bare.setValue(f, 7);
    bare.post();
    ASSERT_EQ(bare.storedRowCount(), 2);
    EXPECT_TRUE(bare.rowAt(0).isNull(f));
    EXPECT_EQ(bare.rowAt(1).asInteger(f), 7);
}
