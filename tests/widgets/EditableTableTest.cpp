// A table grid over MemTableEditModel with the field editors: each cell gets the editor of its field
// (by type where none is set), entries take the edit path, moving to another row posts the open one.
#include "widgets/FieldEditorDelegate.h"

#include "data/DayCount.h"
#include "data/MemTableEditModel.h"
#include "tests/memtable/ModelTesterLog.h"
#include "tests/widgets/DemandRecord.h"
#include "tests/widgets/Typing.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDateEdit>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

using vemlo::FieldEditor;
using vemlo::FieldEditorDelegate;
using vemlo::MemTable;
using vemlo::MemTableEditModel;

namespace {

// Each test edits a real view over a MemTableEditModel over rec.demand. The tests check both the
// value pending in the current record and the value stored in its row, as the two differ until a
// post.
class EditableTable : public testing::Test {
protected:
    void SetUp() override {
        log = std::make_unique<vemlo::testing_support::ModelTesterLog>();
        MemTable& t = rec.demand;
        t.setFieldChangeHandlersEnabled(false); // loading rows recomputes nothing
        // The tests address these two rows as 1 and 2. Their Cost of 4 already equals LotValue 1
        // times CurPrice 4, so a later change in Cost shows that the handler ran.
        for (int lot : {42, 43}) {
            t.append();
            t.setValue("NumLot", lot);
            t.setValue("NameGood", QStringLiteral("Лот %1").arg(lot));
            t.setValue("LotValue", 1.0);
            t.setValue("CurPrice", 4.0);
            t.setValue("Cost", 4.0);
            t.post();
        }
        t.setFieldChangeHandlersEnabled(true);
        // The tests count handler runs exactly, so loading must leave the counter at zero.
        ASSERT_EQ(rec.costRuns, 0);
        model = std::make_unique<MemTableEditModel>(&t);
        for (const char* f : {"NumLot", "NameGood", "LotValue", "Cost", "DateSupply", "Premium"})
            model->addColumn(f, f);
        model->setFieldReadOnly("NumLot", true);
        model->setFieldReadOnly("Cost", true);
        delegate = new FieldEditorDelegate(&t, &view);
        delegate->setEditor("Premium", FieldEditor::spin(-5, 5, 0.25, 2));
        view.setModel(model.get());
        view.setItemDelegate(delegate);
        view.resize(700, 200);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // In Warning mode a broken model rule is logged as a Qt warning instead of ending the
        // process, and TearDown then asks the log.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    // The tester and the view both point at the model, so they let go of it before it is
    // destroyed. The log is checked last to cover the teardown too.
    void TearDown() override {
        tester.reset();
        view.setModel(nullptr);
        model.reset();
        log->expectClean();
        log.reset();
    }

    template <class W>
    W* open(int row, const char* field) {
        // Views dispose of closed editors with deleteLater. Flushing those deletions keeps the
        // search below from meeting an editor of an earlier cell.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QModelIndex at = model->index(row, model->columnOfField(field));
        view.setCurrentIndex(at);
        view.edit(at);
        // The search goes through nested children as well, so asking for QLineEdit would also
        // match the text part of a spin box. Null means that no visible editor of that type was
        // found.
        for (W* w : view.viewport()->findChildren<W*>()) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    void type(int row, const char* field, const QString& text) {
        QLineEdit* edit = open<QLineEdit>(row, field);
        ASSERT_NE(edit, nullptr) << field;
        edit->selectAll();
        vemlo::testing_support::typeText(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // Reads the row itself and not the record being edited, so an entry that is not yet posted
    // does not show here.
    QVariant stored(int row, const char* field) const { return rec.demand.rowAt(row).value(rec.demand.fieldIndex(field)); }

    std::unique_ptr<vemlo::testing_support::ModelTesterLog> log;
    vemlo::testing_support::DemandRecord rec;
    QTableView view;
    std::unique_ptr<MemTableEditModel> model;
    // A plain pointer, as setItemDelegate takes no ownership. The fixture never deletes it.
    FieldEditorDelegate* delegate = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

TEST_F(EditableTable, CellsGetTheEditorOfTheirFieldsType) {
    // A number is typed as text: no spin box with a small default range clamps it.
    type(1, "LotValue", "150,5");
    EXPECT_EQ(rec.demand.value("LotValue"), QVariant(150.5));
    EXPECT_EQ(rec.costRuns, 1);
    // The handler has recomputed 150.5 * 4 = 602, and the model shows it before any post.
    EXPECT_EQ(model->index(1, model->columnOfField("Cost")).data().toString(), QString("602"));

    QDateEdit* date = open<QDateEdit>(1, "DateSupply");
    ASSERT_NE(date, nullptr) << "a date-time field gets a date editor";
    date->setDate(QDate(2027, 3, 1));
    QTest::keyClick(date, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(vemlo::fromDayCount(rec.demand.value("DateSupply").toDouble()).date(), QDate(2027, 3, 1));

    auto* spin = open<vemlo::StepSpinBox>(1, "Premium");
    ASSERT_NE(spin, nullptr) << "a field with an editor set gets it";
    QTest::keyClick(spin, Qt::Key_Down);
    // One step down from the unset field gives -0.25, and it is in the record before any Enter.
    EXPECT_EQ(rec.demand.value("Premium"), QVariant(-0.25));
    QTest::keyClick(spin, Qt::Key_Escape);
    QCoreApplication::processEvents();

    EXPECT_EQ(open<QLineEdit>(1, "Cost"), nullptr) << "a read-only cell opens no editor";
    // Taken from the view's own palette, so the check holds under any style or colour scheme.
    const QColor grey = view.palette().color(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(delegate->cellOption(model->index(0, model->columnOfField("Cost")), view.viewport())
                  .palette.color(QPalette::Text),
              grey);
}

TEST_F(EditableTable, AnEntryIntoAnotherRowPostsTheOpenOne) {
    type(1, "NameGood", "Песок");
    EXPECT_EQ(rec.demand.recNo(), 1);
    // Opening a cell of row 2 makes that row current, which must post row 1 before the new entry
    // starts.
    type(2, "LotValue", "3");
    EXPECT_EQ(stored(1, "NameGood"), QVariant(QString("Песок"))) << "posted when the next row opened";
    EXPECT_EQ(rec.demand.recNo(), 2);
    EXPECT_EQ(rec.demand.value("Cost"), QVariant(12.0));
    // Row 2 is still open: its pending Cost is 3 * 4 = 12 while the row keeps the loaded 4 until
    // the post below.
    EXPECT_EQ(stored(2, "Cost"), QVariant(4.0));
    ASSERT_TRUE(model->post());
    EXPECT_EQ(stored(2, "Cost"), QVariant(12.0));
}
