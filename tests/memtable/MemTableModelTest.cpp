/*
 * Checks how MemTableModel presents a table of lots to Qt views: columns, text formats, styles,
 * selection and change signals. The model does not watch the table. Tests change the table
 * directly and then call rowChanged, columnChanged or reset, or make the change inside a callback
 * given to a reset. The selection lives in a separate QItemSelectionModel, and the model's own
 * methods keep it in step with the table's cursor. A model tester runs beside each fixture test,
 * and its log is checked when the test ends.
 */
#include "data/MemTableModel.h"
#include "tests/memtable/ModelTesterLog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QFont>
#include <QItemSelectionModel>
#include <QSignalSpy>

using vemlo::MemTable;
using vemlo::MemTableModel;

namespace {

// Builds one posted row per lot, with values that follow from the lot number: lot 3 costs 4.5 and
// is not own, lot 2 costs 3 and is. Expected results below can be worked out from this.
MemTable page(const std::vector<qint64>& lots) {
    MemTable t;
    t.addInteger("NumLot");
    t.addString("NameGood", 400);
    t.addFloat("Price");
    t.addString("Time");
    t.addBoolean("Own");
    t.addDateTime("DatePost");
    for (qint64 lot : lots) {
        t.append();
        t.setValue("NumLot", lot);
        t.setValue("NameGood", QString("Лот %1").arg(lot));
        t.setValue("Price", lot * 1.5);
        t.setValue("Time", "0/00:10:00");
        t.setValue("Own", lot % 2 == 0);
        // A day number with the time as its fraction: .5 is noon.
        t.setValue("DatePost", 45000.5);
        t.post();
    }
    return t;
}

// Fixture with lots 1 to 4 in rows 0 to 3 and six defined columns, one of them hidden.
class ModelTest : public testing::Test {
protected:
    void SetUp() override {
        log = std::make_unique<vemlo::testing_support::ModelTesterLog>();
        table = page({1, 2, 3, 4});
        model = std::make_unique<MemTableModel>(&table);
        model->addColumn("NumLot", "Лот");
        model->addColumn("NameGood", "Наименование");
        model->addColumn("Price", "Цена");
        model->addColumn("Time", "Время");
        // Defined but hidden, so DatePost is model column 4 while it is field 5 of the table.
        model->addColumn("Own", "Своя", false);
        model->addColumn("DatePost", "Выставлена");
        // Warning mode only logs a broken model rule, so the failure has to come from the log
        // check in TearDown.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
        selection = std::make_unique<QItemSelectionModel>(model.get());
    }
    void TearDown() override {
        // The selection and the tester refer to the model and are released first. The log is
        // checked after all of them are gone.
        selection.reset();
        tester.reset();
        model.reset();
        log->expectClean();
        log.reset();
    }

    QString text(int row, int column) const { return model->index(row, column).data().toString(); }

    std::unique_ptr<vemlo::testing_support::ModelTesterLog> log;
    MemTable table;
    std::unique_ptr<MemTableModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<QItemSelectionModel> selection;
};

} // namespace

TEST_F(ModelTest, ShowsVisibleColumnsWithCaptions) {
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->columnCount(), 5);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QString("Наименование"));
    EXPECT_EQ(model->visibleFields(), (QStringList{"NumLot", "NameGood", "Price", "Time", "DatePost"}));
    // -1 because the column is hidden, not because of the letter case: the next line finds Price
    // by a lower-case name.
    EXPECT_EQ(model->columnOfField("own"), -1);
    EXPECT_EQ(model->columnOfField("price"), 2);
    EXPECT_EQ(model->fieldIndexOfColumn(4), table.fieldIndex("DatePost"));
    // A column needs a field of the table, so an unknown name throws when the column is added.
    EXPECT_THROW(model->addColumn("Premium", "Премия"), vemlo::MemTableError);
}

TEST_F(ModelTest, DisplayFormatsAndRawValues) {
    EXPECT_EQ(text(1, 0), QString("2"));
    EXPECT_EQ(text(1, 2), QString("3")) << "shortest text";
    EXPECT_EQ(text(0, 2), QString("1,5")) << "system locale decimal separator";
    EXPECT_EQ(text(0, 4), QString("15.03.2023 12:00:00"));
    // The raw role gives the number itself, without the display format.
    EXPECT_EQ(model->index(0, 2).data(MemTableModel::RawValueRole), QVariant(1.5));
    EXPECT_EQ(model->index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(model->index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));

    // Own is placed between Time and DatePost, which moves DatePost to column 5.
    model->setColumnVisible("Own", true);
    const int own = model->columnOfField("Own");
    EXPECT_EQ(own, 4) << "a shown column keeps its defined place";
    // Row 1 is lot 2, and even lots are own.
    EXPECT_EQ(model->index(1, own).data(Qt::CheckStateRole), QVariant(Qt::Checked));
    EXPECT_EQ(model->index(0, own).data(Qt::CheckStateRole), QVariant(Qt::Unchecked));

    table.moveTo(0);
    table.edit();
    table.setNull(table.fieldIndex("Price"));
    table.post();
    // The row was changed behind the model, so the model has to be told to announce it.
    model->rowChanged(0);
    EXPECT_EQ(text(0, 2), QString());
    // Null stays distinct from zero: the raw value is invalid and the text empty.
    EXPECT_FALSE(model->index(0, 2).data(MemTableModel::RawValueRole).isValid());
}

TEST_F(ModelTest, FormatterSeesTheRowAndAThrowingOneGivesAnEmptyCell) {
    const int name = table.fieldIndex("NameGood");
    // Besides the value, the formatter receives the table and the row, so it can use other fields.
    // The field index is captured by value and needs no name lookup for each cell.
    model->setFormatter("Price", [name](const MemTable& t, int row, const QVariant& v) {
        return t.rowAt(row).asString(name) + ": " + QString::number(v.toDouble(), 'f', 2);
    });
    // Lot 3 costs 4.5. QString::number writes a decimal point, unlike the model's own format with
    // its comma.
    EXPECT_EQ(text(2, 2), QString("Лот 3: 4.50"));
    model->setFormatter("Price", [](const MemTable&, int, const QVariant&) -> QString {
        throw vemlo::MemTableError(QString("сбой"));
    });
    // The exception must not leave data(), which views call while painting; the cell is left empty
    // instead.
    EXPECT_EQ(model->index(2, 2).data(), QVariant());
}

TEST_F(ModelTest, StyleCallbackSuppliesBackgroundForegroundAndFont) {
    const int own = table.fieldIndex("Own");
    // Receives the visible column number, which shifts when columns are hidden, so the field is
    // recognised by name.
    model->setStyleCallback([&](int row, int column) {
        MemTableModel::CellStyle s;
        if (table.rowAt(row).asBoolean(own))
            s.background = QColor(Qt::yellow);
        if (model->fieldNameOfColumn(column) == "Price") {
            s.foreground = QColor(Qt::red);
            QFont bold;
            bold.setBold(true);
            s.font = bold;
        }
        return s;
    });
    EXPECT_EQ(model->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::yellow));
    // Lot 1 is not own, so the callback leaves the background unset and the role gives an invalid
    // value.
    EXPECT_FALSE(model->index(0, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(model->index(0, 2).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_TRUE(model->index(0, 2).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(model->index(0, 1).data(Qt::FontRole).isValid());
}

TEST_F(ModelTest, OneColumnChangeSignalsOnlyThatColumnAndKeepsTheSelection) {
    ASSERT_TRUE(model->selectRow(selection.get(), 2));
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);

    const int time = table.fieldIndex("Time");
    // Rewrites the field in each row, as a periodic update of times would, and leaves the cursor
    // on the last row.
    for (int row = 0; row < table.rowCount(); ++row) {
        table.moveTo(row);
        table.edit();
        table.setValue(time, "0/00:09:59");
        table.post();
    }
    // Puts the cursor back on the selected row, from which the loop has moved it.
    table.moveTo(2);
    model->columnChanged("Time");

    ASSERT_EQ(changed.count(), 1);
    const QModelIndex topLeft = changed.at(0).at(0).toModelIndex();
    const QModelIndex bottomRight = changed.at(0).at(1).toModelIndex();
    // One range from row 0 to row 3 in column 3, not four signals for four rows.
    EXPECT_EQ(topLeft, model->index(0, 3));
    EXPECT_EQ(bottomRight, model->index(3, 3));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(selection->currentIndex().row(), 2);
    EXPECT_TRUE(selection->isRowSelected(2, QModelIndex()));
    EXPECT_EQ(text(3, 3), QString("0/00:09:59"));

    model->columnChanged("Own"); // hidden column: nothing to repaint
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ModelTest, NewPageResetsOnceAndRestoresTheSelectionByKey) {
    ASSERT_TRUE(model->selectByKey(selection.get(), "NumLot", 3));
    EXPECT_EQ(selection->currentIndex().row(), 2);
    // Selecting by key moves the table's cursor as well as the selection.
    EXPECT_EQ(table.recNo(), 2);

    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    const MemTable worker = page({7, 3, 5, 9, 11});
    // The key has to be taken from the selected row before the callback replaces the rows. Lot 3
    // was in row 2 and is found again in row 1.
    EXPECT_TRUE(model->resetKeepingSelection(selection.get(), {"NumLot"}, [&] { table.copyFrom(worker); }));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_EQ(selection->currentIndex().row(), 1);
    EXPECT_TRUE(selection->isRowSelected(1, QModelIndex()));
    EXPECT_EQ(table.asInteger("NumLot"), 3) << "the table's cursor follows the selection";

    // The lot is gone from the next page: nothing is selected, the caller picks a row.
    EXPECT_FALSE(model->resetKeepingSelection(selection.get(), {"NumLot"}, [&] { table.copyFrom(page({8})); }));
    // Row 0 must not be selected in its place, since it holds a different lot.
    EXPECT_FALSE(selection->hasSelection());
    EXPECT_TRUE(model->selectRow(selection.get(), 0));
    EXPECT_EQ(text(0, 0), QString("8"));
}

TEST_F(ModelTest, FilterAndIndexOfTheTableShapeTheRows) {
    const int own = table.fieldIndex("Own");
    // Both changes alter which rows exist and in what order, so they are made inside a single
    // reset. Dropping own lots leaves 1 and 3, and the descending index puts 3 first.
    model->reset([&] {
        table.setFilter([own](const vemlo::RowView& r) { return !r.asBoolean(own); });
        table.setIndex({{"NumLot", true}});
    });
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(text(0, 0), QString("3"));
    EXPECT_EQ(text(1, 0), QString("1"));
    // Field names and key values are parallel lists; the result is a row in the filtered and
    // sorted order.
    EXPECT_EQ(model->rowOfKey({"NumLot"}, {1}), 1);
    EXPECT_EQ(model->rowOfKey({"NumLot"}, {2}), -1) << "a filtered-out row is not a model row";
}

TEST_F(ModelTest, RowsAddedWithoutResetAreNotSeenUntilReset) {
    table.append();
    table.setValue("NumLot", 5);
    table.post();
    // Between resets the model keeps reporting the row count it last announced, because views must
    // not see rows appear without a signal.
    EXPECT_EQ(model->rowCount(), 4);
    model->reset();
    EXPECT_EQ(model->rowCount(), 5);

    // Rows removed behind the model's back read as empty rather than out of range.
    table.clear();
    // The model still counts five rows, so this index is valid although the table is already
    // empty.
    EXPECT_EQ(model->index(4, 0).data(), QVariant());
    model->reset();
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(ModelTest, ColumnVisibilityChangesMoveColumnsInAndOut) {
    QSignalSpy removed(model.get(), &QAbstractItemModel::columnsRemoved);
    model->setColumnVisible("NameGood", false);
    // Hiding a column is announced as a removal and not as a reset, which would also drop a view's
    // selection.
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model->columnCount(), 4);
    // The columns after the hidden one move up: Price takes position 1 until NameGood is shown
    // again.
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QString("Цена"));
    model->setColumnVisible("NameGood", true);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QString("Наименование"));
    EXPECT_THROW(model->setColumnVisible("Premium", true), vemlo::MemTableError);
}
