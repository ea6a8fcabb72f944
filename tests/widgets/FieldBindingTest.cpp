// Standalone widgets bound to fields of a record, both ways, beside a property grid over the same record.
#include "widgets/FieldBinding.h"
#include "widgets/PropertyGrid.h"

#include "tests/memtable/ModelTesterLog.h"
#include "tests/widgets/DemandRecord.h"
#include "tests/widgets/Typing.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using vemlo::FieldBinding;
using vemlo::FieldLookup;
using vemlo::MemTable;
using vemlo::PropertyGrid;

namespace {

// The bound widgets and the grid share one record model, so an entry in one of them can be checked
// in the others. Members are destroyed in reverse order: the spy goes first, then the window with
// its child widgets, and the record they point into goes last.
class FieldBindingTest : public testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        grid = new PropertyGrid(&rec.demand);
        grid->addRow("NameGood", "Наименование");
        grid->addRow("LotValue", "Объём лота");
        grid->addRow("Cost", "Стоимость");
        grid->setRowReadOnly("Cost", true);
        name = new QLineEdit;
        quantity = new QLineEdit;
        cost = new QLineEdit;
        premium = new QDoubleSpinBox;
        // Set because a QDoubleSpinBox starts with a range of 0 to 99.99, which would turn the
        // -1.5 used by a later test into 0.
        premium->setRange(-10, 10);
        own = new QCheckBox;
        vat = new QComboBox;
        // The layout already belongs to the window, so adding a widget makes it the window's
        // child. The window deletes them all, and the fixture keeps plain pointers.
        for (QWidget* w : std::initializer_list<QWidget*>{grid, name, quantity, cost, premium, own, vat})
            layout->addWidget(w);
        // Binding goes through the grid's record model and not the table. That is how a refused
        // entry in a bound widget reaches the grid's editError signal.
        auto* record = grid->recordModel();
        FieldBinding::bind(record, "NameGood", name);
        FieldBinding::bind(record, "LotValue", quantity);
        FieldBinding::bind(record, "Cost", cost);
        FieldBinding::bind(record, "Premium", premium); // a field without a grid row
        FieldBinding::bind(record, "Own", own);
        // The combo lists the StrValue texts of rec.vat, while the field receives the ID of the
        // chosen entry.
        FieldBinding::bind(record, "Act", vat, FieldLookup{&rec.vat, "ID", "StrValue"});
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        errors = std::make_unique<QSignalSpy>(grid, &PropertyGrid::editError);
    }

    // A line edit outside a view handles Enter directly, so no event processing is needed before
    // the result is checked. Selecting all first makes the typed text replace the old one.
    void enterText(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        vemlo::testing_support::typeText(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // The value in the current record, including changes not yet posted.
    QVariant pending(const char* field) const { return rec.demand.value(field); }

    vemlo::testing_support::DemandRecord rec;
    QWidget window;
    PropertyGrid* grid = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* quantity = nullptr;
    QLineEdit* cost = nullptr;
    QDoubleSpinBox* premium = nullptr;
    QCheckBox* own = nullptr;
    QComboBox* vat = nullptr;
    std::unique_ptr<QSignalSpy> errors;
};

} // namespace

TEST_F(FieldBindingTest, WidgetsShowTheRecord) {
    EXPECT_EQ(name->text(), QString("Арматура"));
    // SetUp sets no length on the widget, so the limit of ten comes from binding it to the field.
    EXPECT_EQ(name->maxLength(), 10);
    EXPECT_EQ(quantity->text(), QString("2"));
    // Only the grid row was made read-only; the bound widget takes that over.
    EXPECT_TRUE(cost->isReadOnly());
    EXPECT_FALSE(name->isReadOnly());
    EXPECT_EQ(premium->value(), 0.0);
    EXPECT_FALSE(own->isChecked());
    EXPECT_EQ(vat->count(), 3);
    EXPECT_EQ(vat->currentText(), QString("20%"));
}

TEST_F(FieldBindingTest, EntriesInAWidgetSetTheFieldAndShowEverywhere) {
    enterText(quantity, "4");
    EXPECT_EQ(pending("LotValue"), QVariant(4.0));
    EXPECT_EQ(rec.costRuns, 1);
    // The price in this record is 10, so a lot of 4 costs 40. Nothing was entered into the cost
    // widget itself.
    EXPECT_EQ(cost->text(), QString("40")) << "the handler's change reaches another bound widget";
    EXPECT_EQ(grid->valueIndex("Cost").data().toString(), QString("40"));

    // A value set from code is written to the field just as a typed one is, without focus or
    // Enter.
    premium->setValue(2.5);
    EXPECT_EQ(pending("Premium"), QVariant(2.5));
    own->setFocus();
    QTest::keyClick(own, Qt::Key_Space);
    EXPECT_EQ(pending("Own"), QVariant(true));
    vat->setFocus();
    // Up moves from the 20% entry to the one before it, whose key is 2. The field must receive
    // that key and not the text.
    QTest::keyClick(vat, Qt::Key_Up);
    EXPECT_EQ(pending("Act"), QVariant(qlonglong(2)));
    EXPECT_TRUE(errors->isEmpty());
    EXPECT_TRUE(grid->post());
    EXPECT_EQ(rec.stored("Premium"), QVariant(2.5));
}

TEST_F(FieldBindingTest, ChangesMadeElsewhereShowInTheWidgets) {
    ASSERT_TRUE(grid->setFieldValue("NameGood", QStringLiteral("Цемент")));
    EXPECT_EQ(name->text(), QString("Цемент"));
    // Code that sets the table directly tells the record.
    rec.demand.setValue("Premium", -1.5);
    rec.demand.setValue("Own", true);
    // The table was changed behind the record model's back, so the widgets show the new values
    // only after this call.
    grid->refresh();
    EXPECT_EQ(premium->value(), -1.5);
    EXPECT_TRUE(own->isChecked());
    // Cancelling undoes the values set directly on the table as well as the one set through the
    // grid.
    grid->cancel();
    EXPECT_EQ(name->text(), QString("Арматура"));
    EXPECT_EQ(premium->value(), 0.0);
}

TEST_F(FieldBindingTest, ARefusedEntryIsShownAsTheFieldIs) {
    enterText(quantity, "два");
    ASSERT_EQ(errors->size(), 1);
    EXPECT_EQ(quantity->text(), QString("2"));
    EXPECT_EQ(pending("LotValue"), QVariant(2.0));
    // The refused entry must not leave the record in the Edit state, where it would wait for a
    // post.
    EXPECT_EQ(rec.demand.state(), MemTable::State::Browse);

    // Own has no row in this grid, yet the setting still reaches the widget bound to that field.
    grid->setRowEnabled("Own", false);
    grid->setRowReadOnly("NameGood", true);
    grid->refresh();
    EXPECT_FALSE(own->isEnabled());
    EXPECT_TRUE(name->isReadOnly());
}

TEST(FieldBindingSetup, AWidgetOutlivingItsGridTakesNoEntry) {
    vemlo::testing_support::DemandRecord rec;
    QLineEdit edit;
    {
        PropertyGrid grid(&rec.demand);
        FieldBinding::bind(grid.recordModel(), "NameGood", &edit);
        EXPECT_EQ(edit.text(), QString("Арматура"));
    }
    // The grid and its record model are gone by now. Typing and Enter must neither touch them nor
    // start an edit on the table, which is still alive.
    vemlo::testing_support::typeText(&edit, "x");
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(rec.demand.state(), MemTable::State::Browse);
    EXPECT_EQ(rec.stored("NameGood"), QVariant(QString("Арматура")));
}

TEST(FieldBindingSetup, AnUnknownFieldIsAnError) {
    vemlo::testing_support::DemandRecord rec;
    PropertyGrid grid(&rec.demand);
    QLineEdit edit;
    // A misspelt field name fails at the binding and not at the first entry.
    EXPECT_THROW(FieldBinding::bind(grid.recordModel(), "Premia", &edit), vemlo::MemTableError);
}
