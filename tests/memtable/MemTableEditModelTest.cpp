// The editing path: MemTableEditModel over a goods table and MemTableRecordModel over one record, both
// under QAbstractItemModelTester.
#include "data/MemTableRecordModel.h"
#include "tests/memtable/ModelTesterLog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using vemlo::MemTable;
using vemlo::MemTableEditModel;
using vemlo::MemTableRecordModel;

namespace {

// Three posted rows with costs 20, 15 and 10. No handler is attached while they are filled, so
// each cost is computed here.
MemTable goods() {
    MemTable t;
    t.addInteger("NumLot");
    t.addString("NameGood", 20);
    t.addFloat("LotValue");
    t.addFloat("CurPrice");
    t.addFloat("Cost");
    t.addBoolean("Own");
    const struct {
        int lot;
        const char* name;
        double qty, price;
    } rows[] = {{1, "Арматура", 2, 10}, {2, "Цемент", 3, 5}, {3, "Щебень", 4, 2.5}};
    for (const auto& r : rows) {
        t.append();
        t.setValue("NumLot", r.lot);
        t.setValue("NameGood", QString::fromUtf8(r.name));
        t.setValue("LotValue", r.qty);
        t.setValue("CurPrice", r.price);
        t.setValue("Cost", r.qty * r.price);
        t.setValue("Own", false);
        t.post();
    }
    return t;
}

// Fixture for the editing path: a table with a cost handler on LotValue, the edit model over it, a
// model tester and a spy on the reported errors. Tests write through the model and compare what it
// shows with what the table has stored.
class EditModel : public testing::Test {
protected:
    void SetUp() override {
        // Made before the model and the tester, so that it is already in place when they start to
        // work.
        log = std::make_unique<vemlo::testing_support::ModelTesterLog>();
        table = goods();
        table.setFieldChangeHandler("LotValue", [this](MemTable& t, int) {
            ++handlerRuns;
            t.setValue("Cost", t.asFloat("LotValue") * t.asFloat("CurPrice"));
        });
        // The model is given the address of the table member, so changes made directly to table
        // are changes to the model's data.
        model = std::make_unique<MemTableEditModel>(&table);
        for (const char* f : {"NumLot", "NameGood", "LotValue", "CurPrice", "Cost", "Own"})
            model->addColumn(f, f);
        // The restriction belongs to the model; the table itself puts no such limit on NumLot.
        model->setFieldReadOnly("NumLot", true);
        // In Warning mode the tester writes a broken model rule to the Qt log and does not abort,
        // so the log has to be checked in TearDown.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        errors = std::make_unique<QSignalSpy>(model.get(), &MemTableEditModel::editError);
    }
    void TearDown() override {
        // The spy and the tester watch the model and go before it. The log is checked last, so
        // warnings raised during destruction count as well.
        errors.reset();
        tester.reset();
        model.reset();
        log->expectClean();
        log.reset();
    }

    // Looks the column up by field name on each call. Tests ask for a new index each time, since a
    // reset makes old ones invalid.
    QModelIndex at(int row, const char* field) const { return model->index(row, model->columnOfField(field)); }
    // Reads the posted row, whereas data() of the model shows pending values for the row being
    // edited.
    QVariant storedAt(int row, const char* field) const { return table.rowAt(row).value(table.fieldIndex(field)); }
    // Text of the newest error signal, or an empty string when there was none.
    QString lastError() const { return errors->isEmpty() ? QString() : errors->last().at(0).toString(); }

    std::unique_ptr<vemlo::testing_support::ModelTesterLog> log;
    MemTable table;
    int handlerRuns = 0;
    // Declared after the table it points to, so it is also destroyed before it.
    std::unique_ptr<MemTableEditModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<QSignalSpy> errors;
};

} // namespace

TEST_F(EditModel, AnEntryOpensTheRowAndShowsUntilPosted) {
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // The table is in Browse state at this point: setData itself moves the cursor to row 1 and
    // opens the edit.
    ASSERT_TRUE(model->setData(at(1, "LotValue"), QString("6,5")));
    EXPECT_EQ(table.state(), MemTable::State::Edit);
    EXPECT_EQ(table.recNo(), 1);
    EXPECT_EQ(at(1, "LotValue").data().toString(), QString("6,5")) << "the pending value shows";
    EXPECT_EQ(at(1, "LotValue").data(Qt::EditRole), QVariant(6.5));
    // 6.5 x 5 = 32.5, written by the LotValue handler into the pending row.
    EXPECT_EQ(at(1, "Cost").data().toString(), QString("32,5")) << "the handler's change shows too";
    EXPECT_EQ(storedAt(1, "LotValue"), QVariant(3.0));
    EXPECT_EQ(handlerRuns, 1);
    // The whole row is announced, since a handler may have changed any field of it.
    ASSERT_FALSE(changed.isEmpty());
    const auto tl = changed.last().at(0).value<QModelIndex>();
    const auto br = changed.last().at(1).value<QModelIndex>();
    EXPECT_EQ(tl.row(), 1);
    EXPECT_EQ(br.row(), 1);
    EXPECT_EQ(tl.column(), 0);
    // The range runs from the first to the last column, although one field was entered.
    EXPECT_EQ(br.column(), model->columnCount() - 1);

    EXPECT_TRUE(model->post());
    EXPECT_EQ(table.state(), MemTable::State::Browse);
    EXPECT_EQ(storedAt(1, "Cost"), QVariant(32.5));
    EXPECT_TRUE(errors->isEmpty());
}

TEST_F(EditModel, RefusedEntriesChangeNothing) {
    // One entry that must be refused, and the text its error must contain. Columns are captioned
    // with their field names here, so the check does not tell the two apart.
    struct Case {
        const char* what;
        const char* field;
        QVariant value;
        const char* errorPart;
    };
    // 9 is a good integer, so only the read-only rule can refuse it. A QSize has no conversion to
    // a number.
    const Case cases[] = {
        {"text into a number", "LotValue", QString("шесть"), "LotValue"},
        {"read-only field", "NumLot", 9, "NumLot"},
        {"value of no usable type", "CurPrice", QVariant::fromValue(QSize(1, 2)), "CurPrice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the errors of earlier cases, so that a size of 1 below means exactly one report
        // for this entry.
        errors->clear();
        const QVariant before = storedAt(0, c.field);
        // The value has to be checked before the row is opened, or a refused entry would leave the
        // table in Edit state.
        EXPECT_FALSE(model->setData(at(0, c.field), c.value));
        ASSERT_EQ(errors->size(), 1);
        EXPECT_TRUE(lastError().contains(c.errorPart)) << lastError().toStdString();
        EXPECT_EQ(storedAt(0, c.field), before);
        EXPECT_EQ(at(0, c.field).data(Qt::EditRole), before);
        EXPECT_EQ(table.state(), MemTable::State::Browse) << "a refused entry opens nothing";
        EXPECT_EQ(handlerRuns, 0);
    }
}

TEST_F(EditModel, CancelRestoresTheRecord) {
    ASSERT_TRUE(model->setData(at(2, "NameGood"), QString("Песок")));
    // Goes into the edit the name entry opened. The handler sets the pending cost to 10 x 2.5 =
    // 25, which the cancel has to undo too.
    ASSERT_TRUE(model->setData(at(2, "LotValue"), 10));
    // Connected after both entries, so it counts only what cancel() emits.
    QSignalSpy editing(model.get(), &MemTableEditModel::editingChanged);
    model->cancel();
    EXPECT_EQ(table.state(), MemTable::State::Browse);
    EXPECT_EQ(at(2, "NameGood").data().toString(), QString("Щебень"));
    // Back to 4 x 2.5 = 10, the stored cost.
    EXPECT_EQ(at(2, "Cost").data(Qt::EditRole), QVariant(10.0));
    ASSERT_EQ(editing.size(), 1);
    EXPECT_FALSE(editing.at(0).at(0).toBool());
}

TEST_F(EditModel, AnUnchangedEntryOpensNothingAndRunsNoHandler) {
    // The text is compared after conversion: "2" becomes 2.0, which equals the stored value. The
    // call still returns true, because the entry was not refused.
    EXPECT_TRUE(model->setData(at(0, "LotValue"), QString("2")));
    EXPECT_EQ(table.state(), MemTable::State::Browse);
    EXPECT_EQ(handlerRuns, 0);
}

TEST_F(EditModel, FlagsFollowReadOnlyAndEnabledFields) {
    using F = Qt::ItemFlag;
    EXPECT_TRUE(at(0, "NameGood").flags() & F::ItemIsEditable);
    EXPECT_FALSE(at(0, "NumLot").flags() & F::ItemIsEditable);
    EXPECT_TRUE(at(0, "NumLot").flags() & F::ItemIsEnabled) << "read-only is not disabled";
    EXPECT_TRUE(at(0, "Own").flags() & F::ItemIsUserCheckable);
    EXPECT_FALSE(at(0, "Own").flags() & F::ItemIsEditable) << "a check box is toggled, not typed";

    model->setFieldEnabled("CurPrice", false);
    EXPECT_FALSE(at(0, "CurPrice").flags() & F::ItemIsEnabled);
    EXPECT_FALSE(at(0, "CurPrice").flags() & F::ItemIsEditable);
    // Flags only advise a view, so setData must refuse a disabled field by itself. The same write
    // passes once the field is enabled again.
    EXPECT_FALSE(model->setData(at(0, "CurPrice"), 1.0));
    model->setFieldEnabled("CurPrice", true);
    EXPECT_TRUE(model->setData(at(0, "CurPrice"), 1.0));

    model->setReadOnly(true);
    EXPECT_FALSE(at(0, "NameGood").flags() & F::ItemIsEditable);
    // Row 0 is still open from the CurPrice entry, so the model-wide switch stops entries into a
    // row already being edited.
    EXPECT_FALSE(model->setData(at(0, "NameGood"), QString("x")));
}

TEST_F(EditModel, BooleansAreSetThroughTheCheckState) {
    ASSERT_TRUE(model->setData(at(1, "Own"), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(at(1, "Own").data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // A text column does not accept a check state, even for the row that is open.
    EXPECT_FALSE(model->setData(at(1, "NameGood"), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(model->setData(at(1, "NameGood"), QString("x"), Qt::DisplayRole)) << "only the edit role";
    // The two refused writes have not disturbed the open edit, so the box set first is still there
    // to be stored.
    EXPECT_TRUE(model->post());
    EXPECT_EQ(storedAt(1, "Own"), QVariant(true));
}

TEST_F(EditModel, AnEntryIntoAnotherRowPostsTheOpenOneAndFindsItsRowAgain) {
    // With an index by name, posting a renamed row moves it: the next entry still reaches its record.
    model->reset([&] { table.setIndex({{"NameGood"}}); }); // Арматура, Цемент, Щебень
    // The new name is only pending: the row stays at position 0 until it is posted.
    ASSERT_TRUE(model->setData(at(0, "NameGood"), QString("Яшма"))); // will sort last
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    // This index is made before the post. Posting Яшма moves it to the end and shifts Цемент from
    // row 1 to 0, so the model must follow the record and not the row number.
    ASSERT_TRUE(model->setData(at(1, "LotValue"), 7)); // Цемент: row 1 before the post, row 0 after it
    // The post changes the order of the rows, which the model announces with a single reset.
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(table.state(), MemTable::State::Edit);
    EXPECT_EQ(table.recNo(), 0);
    EXPECT_EQ(table.asString("NameGood"), QString("Цемент"));
    EXPECT_EQ(table.asFloat("LotValue"), 7.0);
    ASSERT_TRUE(model->post());
    EXPECT_EQ(storedAt(0, "NameGood"), QVariant(QString("Цемент")));
    // 7 x 5 = 35: the handler ran on the right record, with that record's own price.
    EXPECT_EQ(storedAt(0, "Cost"), QVariant(35.0));
    EXPECT_EQ(storedAt(1, "NameGood"), QVariant(QString("Щебень")));
    // Щебень now holds position 1, where the entry was aimed. Its untouched 4 shows that the value
    // did not land there.
    EXPECT_EQ(storedAt(1, "LotValue"), QVariant(4.0));
    EXPECT_EQ(storedAt(2, "NameGood"), QVariant(QString("Яшма")));
}

TEST_F(EditModel, AFailingHandlerIsReportedAndUndone) {
    // Writes the cost before it throws, so that the test can see this write undone as well.
    table.setFieldChangeHandler("CurPrice", [](MemTable& t, int) {
        t.setValue("Cost", -1.0);
        throw vemlo::MemTableError(QString("Цена вне допустимых пределов"));
    });
    // The exception does not leave setData: the caller gets false, and the text arrives through
    // editError.
    EXPECT_FALSE(model->setData(at(0, "CurPrice"), 99));
    EXPECT_EQ(lastError(), QString("Цена вне допустимых пределов"));
    EXPECT_EQ(at(0, "CurPrice").data(Qt::EditRole), QVariant(10.0));
    EXPECT_EQ(at(0, "Cost").data(Qt::EditRole), QVariant(20.0));
}

// --- one record vertically --------------------------------------------------------------------------

class RecordModel : public EditModel {
protected:
    // The base comes first, because the record model is built on the edit model made there.
    void SetUp() override {
        EditModel::SetUp();
        record = std::make_unique<MemTableRecordModel>(model.get());
        recordTester = std::make_unique<QAbstractItemModelTester>(
            record.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
        table.moveTo(1);
        // The cursor was moved directly in the table, so the record model is told to read the new
        // current row.
        record->recordMoved();
    }
    // Taken down in reverse: the record model depends on the edit model that the base destroys.
    void TearDown() override {
        recordTester.reset();
        record.reset();
        EditModel::TearDown();
    }
    // Index of a field's value cell, found by field name, so tests do not depend on the order of
    // the rows.
    QModelIndex value(const char* field) const {
        return record->index(record->rowOfField(field), MemTableRecordModel::ValueColumn);
    }

    std::unique_ptr<MemTableRecordModel> record;
    std::unique_ptr<QAbstractItemModelTester> recordTester;
};

TEST_F(RecordModel, ShowsTheCurrentRowAsFields) {
    ASSERT_EQ(record->rowCount(), 6);
    EXPECT_EQ(record->columnCount(), 2);
    EXPECT_EQ(record->index(1, 0).data().toString(), QString("NameGood"));
    EXPECT_EQ(value("NameGood").data().toString(), QString("Цемент"));
    // Roles of a value cell come out the same as in the source's cell for that field.
    EXPECT_EQ(value("LotValue").data(Qt::TextAlignmentRole), at(1, "LotValue").data(Qt::TextAlignmentRole));
    EXPECT_EQ(value("NumLot").data(MemTableRecordModel::FieldIndexRole).toInt(), table.fieldIndex("NumLot"));
    EXPECT_FALSE(record->index(1, 0).flags() & Qt::ItemIsEditable) << "captions are not edited";
    EXPECT_FALSE(value("NumLot").flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(value("NameGood").flags() & Qt::ItemIsEditable);

    QSignalSpy changed(record.get(), &QAbstractItemModel::dataChanged);
    table.moveTo(2);
    record->recordMoved();
    // One signal covers all the fields of the new record.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(value("NameGood").data().toString(), QString("Щебень"));
}

TEST_F(RecordModel, EntriesTakeTheSourcesPath) {
    QSignalSpy changed(record.get(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(record->setData(value("LotValue"), 4));
    // 4 x 5 = 20: the entry passed through the source to the table and ran its LotValue handler.
    EXPECT_EQ(value("Cost").data(Qt::EditRole), QVariant(20.0));
    EXPECT_FALSE(changed.isEmpty()) << "the source's row change reaches the record's rows";
    EXPECT_FALSE(record->setData(value("LotValue"), QString("abc")));
    // The spy listens to the source model, so the refusal was reported there.
    EXPECT_EQ(errors->size(), 1);
    // The refused text leaves the earlier pending 4 in place, and the edit stays open.
    EXPECT_EQ(value("LotValue").data(Qt::EditRole), QVariant(4.0));
    // Row 2 is LotValue and 5 would suit it; the entry is refused because it aims at the caption.
    EXPECT_FALSE(record->setData(record->index(2, MemTableRecordModel::CaptionColumn), 5));
    EXPECT_TRUE(record->setFieldValue("NameGood", QString("Гравий")));
    // Cancelling in the source drops both entries, the one by index and the one by field name.
    model->cancel();
    EXPECT_EQ(value("NameGood").data().toString(), QString("Цемент"));
    EXPECT_EQ(value("LotValue").data(Qt::EditRole), QVariant(3.0));
}

TEST_F(RecordModel, RowsFollowTheSourcesColumnsAndCaptions) {
    model->setColumnVisible("CurPrice", false);
    EXPECT_EQ(record->rowCount(), 5);
    EXPECT_EQ(record->rowOfField("CurPrice"), -1);
    model->setColumnVisible("CurPrice", true);
    // The field returns to its defined place between LotValue and Cost, not to the end.
    EXPECT_EQ(record->rowOfField("CurPrice"), 3);
    QSignalSpy changed(record.get(), &QAbstractItemModel::dataChanged);
    model->setCaption("Cost", "Стоимость");
    EXPECT_EQ(record->index(4, 0).data().toString(), QString("Стоимость"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_THROW(record->addRow("Premium", "Премия"), vemlo::MemTableError);
    // A new page: one reset of the source is one reset of the record.
    QSignalSpy resets(record.get(), &QAbstractItemModel::modelReset);
    model->reset([&] { table.clear(); });
    EXPECT_EQ(resets.size(), 1);
    // With no records there is no current row. The field rows remain, but their values are
    // invalid, cannot be edited, and an entry returns false instead of throwing.
    EXPECT_EQ(record->recordRow(), -1);
    EXPECT_FALSE(value("NameGood").data().isValid());
    EXPECT_FALSE(value("NameGood").flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(record->setFieldValue("NameGood", QString("x")));
}
