// The property grid driven as a trader drives it (offscreen): keys into its editors, then the table.
#include "widgets/PropertyGrid.h"

#include "data/DayCount.h"
#include "tests/memtable/ModelTesterLog.h"
#include "tests/widgets/DemandRecord.h"
#include "tests/widgets/Typing.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using vemlo::FieldEditor;
using vemlo::MemTable;
using vemlo::PropertyGrid;
using vemlo::StepSpinBox;

namespace {

// Each test opens editors through the grid, sends key presses to them and then compares three
// places: the text a row shows, the value pending in the current record and the value stored in
// the table. The record starts with a lot of 2 at a price of 10, hence a Cost of 20.
class PropertyGridTest : public testing::Test {
protected:
    void SetUp() override {
        // Created before the grid and checked after the grid is gone, so that it spans the model's
        // whole life.
        log = std::make_unique<vemlo::testing_support::ModelTesterLog>();
        grid = std::make_unique<PropertyGrid>(&rec.demand);
        grid->addRow("NumLot", "Лот №");
        grid->addRow("NameGood", "Наименование");
        grid->addRow("LotValue", "Объём лота");
        // Digits with an optional comma and more digits: "12" and "12,5" match, while a sign, a
        // letter or a dot does not.
        grid->addRow("CurPrice", "Текущая стоимость", FieldEditor::matching(R"(\d+(,\d+)?)"));
        grid->addRow("Cost", "Стоимость");
        grid->addRow("Premium", "Премия/скидка (%)", FieldEditor::spin(-10.0, 10.0, 0.5, 1));
        // The step is a tenth of the current value, so its size changes with the value instead of
        // staying fixed.
        grid->addRow("PriceOffer", "Стоимость предложения",
                     FieldEditor::steppedBy([](double v, int steps) { return v + steps * v * 0.1; }, 0.0, 1e9, 2));
        grid->addRow("Act", "Ставка НДС", FieldEditor::lookupList(&rec.vat, "ID", "StrValue"));
        grid->addRow("DateSupply", "Срок поставки", FieldEditor::date());
        grid->addRow("Own", "Своя", FieldEditor::check());
        // Stands in for a dialog: it counts the call and writes its result through the grid, while
        // the row's editor is still open.
        grid->addRow("UslOpl", "Условия оплаты", FieldEditor::ellipsis([this] {
                         ++dialogs;
                         grid->setFieldValue("UslOpl", QStringLiteral("Предоплата 100%"));
                     }));
        grid->setRowReadOnly("NumLot", true);
        grid->setRowReadOnly("Cost", true);
        grid->resize(500, 400);
        grid->show();
        grid->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        tester = std::make_unique<QAbstractItemModelTester>(grid->recordModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        // Created last, so it counts only errors raised by the test itself.
        errors = std::make_unique<QSignalSpy>(grid.get(), &PropertyGrid::editError);
    }
    // The spy and the tester both refer to the grid or its model, so they go first. The log is
    // checked once the grid is destroyed, to include anything reported on the way.
    void TearDown() override {
        errors.reset();
        tester.reset();
        grid.reset();
        log->expectClean();
        log.reset();
    }

    // Opens the field's editor and returns it (the visible editor widget of that type).
    template <class W>
    W* open(const char* field) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // editors closed before
        // A row that takes no entry opens nothing. The search below then finds no visible editor,
        // and the caller gets null.
        grid->editField(field);
        for (W* w : grid->viewport()->findChildren<W*>()) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    // Types the text into the field's text editor and presses Enter.
    void type(const char* field, const QString& text) {
        QLineEdit* edit = open<QLineEdit>(field);
        ASSERT_NE(edit, nullptr) << field;
        edit->selectAll();
        vemlo::testing_support::typeText(edit, text);
        pressEnter(edit);
    }
    // The view commits an editor on Enter through a queued call.
    static void pressEnter(QWidget* editor) {
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // The text the row displays, formatted by its editor; compare pending(), which gives the raw
    // value of the field.
    QString shown(const char* field) const { return grid->valueIndex(field).data().toString(); }
    QVariant pending(const char* field) const { return rec.demand.value(field); }

    std::unique_ptr<vemlo::testing_support::ModelTesterLog> log;
    vemlo::testing_support::DemandRecord rec;
    std::unique_ptr<PropertyGrid> grid;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<QSignalSpy> errors;
    int dialogs = 0;
};

} // namespace

TEST_F(PropertyGridTest, ShowsOneRowPerFieldWithCaptionAndValue) {
    // One row for each addRow call in SetUp. Column 0 holds the caption and column 1 the value.
    EXPECT_EQ(grid->recordModel()->rowCount(), 11);
    EXPECT_EQ(grid->recordModel()->index(2, 0).data().toString(), QString("Объём лота"));
    EXPECT_EQ(shown("LotValue"), QString("2"));
    EXPECT_EQ(shown("Act"), QString("20%")) << "a lookup row shows the entry's text";
    // The field holds a numeric key, but the row shows text and so is aligned as text.
    EXPECT_EQ(grid->valueIndex("Act").data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
              int(Qt::AlignLeft));
    EXPECT_EQ(shown("Premium"), QString("0,0")) << "a spin row shows its decimals";
    EXPECT_EQ(shown("DateSupply"), QString("10.01.2027"));
    grid->setRowCaption("Premium", "Премия (%)");
    EXPECT_EQ(grid->recordModel()->index(5, 0).data().toString(), QString("Премия (%)"));
    grid->setRowVisible("CurPrice", false);
    // A hidden row leaves the model altogether: its field has no valid index, and the row count
    // drops from 11 to 10.
    EXPECT_FALSE(grid->valueIndex("CurPrice").isValid());
    EXPECT_EQ(grid->recordModel()->rowCount(), 10);
}

TEST_F(PropertyGridTest, TypedEntriesGoThroughTheEditAndPost) {
    type("NameGood", "Цемент М500 навалом");
    // The first accepted entry opens the record for editing, and it stays open until post or
    // cancel.
    EXPECT_EQ(rec.demand.state(), MemTable::State::Edit);
    EXPECT_EQ(pending("NameGood"), QVariant(QString("Цемент М50"))) << "cut to the field's ten characters";
    // The typed name is only pending; the stored row keeps the old one until the post below.
    EXPECT_EQ(rec.stored("NameGood"), QVariant(QString("Арматура")));
    type("LotValue", "12,5");
    EXPECT_EQ(pending("LotValue"), QVariant(12.5));
    EXPECT_EQ(rec.costRuns, 1);
    // 12.5 * 10 = 125, computed by the handler on LotValue and displayed without touching the Cost
    // row.
    EXPECT_EQ(shown("Cost"), QString("125")) << "the handler's result shows in its row";
    EXPECT_TRUE(grid->post());
    EXPECT_EQ(rec.demand.state(), MemTable::State::Browse);
    EXPECT_EQ(rec.stored("Cost"), QVariant(125.0));
    EXPECT_TRUE(errors->isEmpty());
}

TEST_F(PropertyGridTest, APatternKeepsKeystrokesToIt) {
    // Keystrokes that break the pattern are dropped one by one and the rest is kept. In "1.5" the
    // dot is lost and 15 remains; in "7a,2" only the letter goes, which leaves 7,2.
    const struct {
        const char* typed;
        double stored;
    } cases[] = {{"12,5", 12.5}, {"1.5", 15.0}, {"7a,2", 7.2}, {"-3", 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        type("CurPrice", c.typed);
        EXPECT_EQ(pending("CurPrice"), QVariant(c.stored));
    }
    EXPECT_TRUE(errors->isEmpty());
}

TEST_F(PropertyGridTest, PostCommitsTheOpenEditorFirst) {
    ASSERT_TRUE(grid->setFieldValue("LotValue", 2.75));
    QLineEdit* edit = open<QLineEdit>("LotValue");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QString("2,75")) << "a number is offered as the trader writes it";
    edit->selectAll();
    vemlo::testing_support::typeText(edit, "3");
    // No Enter was pressed, so the typed 3 exists only in the editor. The post must fetch it
    // first, and the handler must run before the row is stored, which gives a Cost of 3 * 10 = 30.
    EXPECT_TRUE(grid->post());
    EXPECT_EQ(rec.stored("LotValue"), QVariant(3.0));
    EXPECT_EQ(rec.stored("Cost"), QVariant(30.0));
}

TEST_F(PropertyGridTest, AClosedOrEscapedEditorIsNotCommittedLater) {
    type("NameGood", "Песок");
    // The editor that held the previous name is closed by now. If the post committed it again, it
    // would overwrite this newer value.
    ASSERT_TRUE(grid->setFieldValue("NameGood", QStringLiteral("Гравий")));
    QLineEdit* edit = open<QLineEdit>("LotValue");
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    vemlo::testing_support::typeText(edit, "9");
    // Drops the typed 9 and closes the editor, so the post below finds nothing to commit.
    QTest::keyClick(edit, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(grid->hasOpenEditor());
    EXPECT_TRUE(grid->post());
    EXPECT_EQ(rec.stored("NameGood"), QVariant(QString("Гравий")));
    EXPECT_EQ(rec.stored("LotValue"), QVariant(2.0)) << "Escape drops the entry of that editor";
}

TEST_F(PropertyGridTest, ADetachedHandlerDoesNotFire) {
    {
        // The handler is off only while this object lives, so the entry has to be made inside the
        // block.
        vemlo::FieldChangeHandlerPause pause(rec.demand, "LotValue");
        type("LotValue", "7");
    }
    EXPECT_EQ(pending("LotValue"), QVariant(7.0));
    EXPECT_EQ(rec.costRuns, 0);
    // Still 2 * 10: ending the pause does not make up for the missed recomputation.
    EXPECT_EQ(pending("Cost"), QVariant(20.0));
    // Unlike the pause, this detaches the handler for good, so the next entry leaves Cost alone
    // too.
    rec.demand.clearFieldChangeHandler("LotValue");
    type("LotValue", "8");
    EXPECT_EQ(rec.costRuns, 0);
    EXPECT_EQ(shown("Cost"), QString("20"));
}

TEST_F(PropertyGridTest, AWrongTypeIsRefusedAndTheRecordKept) {
    type("LotValue", "двенадцать");
    ASSERT_EQ(errors->size(), 1);
    const QString message = errors->at(0).at(0).toString();
    // The message must name the field and say that a number is expected.
    EXPECT_TRUE(message.contains("LotValue") && message.contains("число")) << message.toStdString();
    // The refusal comes before the record is opened, or is undone, so no half-started edit
    // remains.
    EXPECT_EQ(rec.demand.state(), MemTable::State::Browse);
    EXPECT_EQ(pending("LotValue"), QVariant(2.0));
    EXPECT_EQ(shown("LotValue"), QString("2"));
    EXPECT_EQ(rec.costRuns, 0);
}

TEST_F(PropertyGridTest, CancelRestoresTheRecord) {
    type("NameGood", "Песок");
    type("LotValue", "5");
    // Confirms that the handler has changed Cost to 5 * 10, so the cancel below has a derived
    // value to undo as well as the typed ones.
    ASSERT_EQ(shown("Cost"), QString("50"));
    grid->cancel();
    EXPECT_EQ(rec.demand.state(), MemTable::State::Browse);
    EXPECT_EQ(shown("NameGood"), QString("Арматура"));
    EXPECT_EQ(shown("LotValue"), QString("2"));
    EXPECT_EQ(shown("Cost"), QString("20"));
    // The stored row never held the 50, as nothing was posted.
    EXPECT_EQ(rec.stored("Cost"), QVariant(20.0));
}

TEST_F(PropertyGridTest, ASpinMovesOnlyByItsStep) {
    StepSpinBox* spin = open<StepSpinBox>("Premium");
    ASSERT_NE(spin, nullptr);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(pending("Premium"), QVariant(0.5)) << "each step takes effect at once";
    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Down);
    // Three steps up and one down: 1.5 - 0.5 = 1.0.
    EXPECT_EQ(pending("Premium"), QVariant(1.0));
    // Neither the digit nor the Backspace may change the text, as this editor moves only by its
    // step.
    vemlo::testing_support::typeText(spin, "7");
    QTest::keyClick(spin, Qt::Key_Backspace);
    EXPECT_EQ(spin->value(), 1.0) << "the text cannot be typed";
    // Thirty steps of 0.5 would lead from 1 to 16, so the range limit of 10 has to stop them.
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(pending("Premium"), QVariant(10.0)) << "held at the maximum";
    pressEnter(spin);
    EXPECT_EQ(pending("Premium"), QVariant(10.0));
}

TEST_F(PropertyGridTest, ASteppedSpinAsksTheScreenForTheNextValue) {
    StepSpinBox* spin = open<StepSpinBox>("PriceOffer");
    ASSERT_NE(spin, nullptr);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(pending("PriceOffer"), QVariant(110.0));
    QTest::keyClick(spin, Qt::Key_Down);
    // Down does not undo Up: a tenth of 110 is 11, which gives 99 and not the original 100.
    EXPECT_EQ(pending("PriceOffer"), QVariant(99.0));
}

TEST_F(PropertyGridTest, ALookupStoresTheKeyOfTheChosenEntry) {
    QComboBox* combo = open<QComboBox>("Act");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), QString("20%"));
    // Selects the entry before 20%. The record gets its key 2, while the row shows its text 10%.
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_EQ(pending("Act"), QVariant(qlonglong(2)));
    EXPECT_EQ(shown("Act"), QString("10%"));
}

TEST_F(PropertyGridTest, DateCheckAndEllipsisRows) {
    QDateEdit* date = open<QDateEdit>("DateSupply");
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->date(), QDate(2027, 1, 10));
    date->setDate(QDate(2027, 2, 1));
    pressEnter(date);
    // The field keeps a date as a day count in a double, so it is converted back before the
    // comparison.
    EXPECT_EQ(vemlo::fromDayCount(pending("DateSupply").toDouble()).date(), QDate(2027, 2, 1));

    grid->setCurrentIndex(grid->valueIndex("Own"));
    // Space toggles the current row's check without opening an editor, so the row only has to be
    // made current first.
    QTest::keyClick(grid.get(), Qt::Key_Space);
    EXPECT_EQ(pending("Own"), QVariant(true));

    QLineEdit* text = open<QLineEdit>("UslOpl");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly()) << "the text changes only through the dialog";
    // The button is a sibling of the text field inside the same editor widget, so it is looked up
    // from their common parent.
    auto* button = text->parentWidget()->findChild<QToolButton*>("ellipsisButton");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(pending("UslOpl"), QVariant(QString("Предоплата 100%")));
    // The callback wrote to the record while the editor was open, and the editor has to take up
    // the new text. Otherwise the Enter below could write the old text back.
    EXPECT_EQ(text->text(), QString("Предоплата 100%"));
    pressEnter(text);
    EXPECT_EQ(pending("UslOpl"), QVariant(QString("Предоплата 100%")));
}

TEST_F(PropertyGridTest, ReadOnlyRowsAreGreyAndTakeNoEntry) {
    auto* delegate = grid->fieldDelegate();
    // Asks the delegate for the options it would paint with, so the colour is compared without
    // reading pixels. Column 0 is the caption and column 1 the value.
    const auto textColour = [&](const char* field, int column) {
        const QModelIndex at = grid->valueIndex(field).siblingAtColumn(column);
        return delegate->cellOption(at, grid->viewport()).palette.color(QPalette::Text);
    };
    const QColor grey = grid->palette().color(QPalette::Disabled, QPalette::Text);
    // If the style used one colour for both states, the comparisons below would prove nothing.
    ASSERT_NE(grid->palette().color(QPalette::Active, QPalette::Text), grey);
    EXPECT_EQ(textColour("Cost", 1), grey);
    EXPECT_EQ(textColour("Cost", 0), grey) << "the caption too";
    EXPECT_NE(textColour("NameGood", 1), grey);

    EXPECT_EQ(open<QLineEdit>("Cost"), nullptr);
    EXPECT_FALSE(grid->hasOpenEditor());

    grid->setRowReadOnly("Cost", false);
    EXPECT_NE(textColour("Cost", 1), grey);
    grid->setRowEnabled("LotValue", false);
    EXPECT_FALSE(grid->valueIndex("LotValue").flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(textColour("LotValue", 1), grey);
    EXPECT_EQ(open<QLineEdit>("LotValue"), nullptr);
    // A disabled row refuses values set from code too, and reports it through editError.
    EXPECT_FALSE(grid->setFieldValue("LotValue", 3));
    // The attempts to open an editor above raised no error; the single one comes from
    // setFieldValue.
    EXPECT_EQ(errors->size(), 1);
    EXPECT_EQ(pending("LotValue"), QVariant(2.0));
}

// A stepping operation writes the record itself: the editor shows what it left and writes nothing.
TEST_F(PropertyGridTest, ASteppingOperationWritesTheRecordItselfAndTheEditorNothing) {
    int steps = 0;
    grid->fieldDelegate()->setEditor("Premium", FieldEditor::steppingOperation(
                                                    [&](double, int n) {
                                                        steps += n;
                                                        rec.demand.edit();
                                                        rec.demand.setValue("Premium", 0.25 * steps);
                                                        rec.demand.post();
                                                        return 0.25 * steps;
                                                    },
                                                    2));
    StepSpinBox* spin = open<StepSpinBox>("Premium");
    ASSERT_NE(spin, nullptr);
    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Down);
    // Two steps up and one down leave 1, hence 0.25 * 1 = 0.25 in both the record and the editor.
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(pending("Premium"), QVariant(0.25));
    EXPECT_DOUBLE_EQ(spin->value(), 0.25);
    // Enter normally commits the editor's value. Here the operation has already posted, so closing
    // must add no second write.
    pressEnter(spin);
    EXPECT_EQ(pending("Premium"), QVariant(0.25)) << "closing the editor wrote nothing over it";
    EXPECT_EQ(errors->count(), 0);
}

// A writer takes the entry in place of the edit path; an unchanged entry does not reach it.
TEST_F(PropertyGridTest, AWriterTakesChangedEntriesInPlaceOfTheEditPath) {
    std::vector<QString> written;
    FieldEditor lotValue = FieldEditor::matching(R"(\d+(,\d+)?)");
    // Captures a local by reference, so no entry may reach this writer once the test body has
    // ended. Returning true reports the entry as taken.
    lotValue.writer = [&](const QModelIndex&, const QVariant& v) {
        written.push_back(v.toString());
        return true;
    };
    grid->fieldDelegate()->setEditor("LotValue", lotValue);
    const QVariant before = pending("LotValue");
    type("LotValue", QStringLiteral("42"));
    // One entry gives one call: Enter and the closing of the editor must not deliver it twice.
    ASSERT_EQ(written, (std::vector<QString>{QStringLiteral("42")}));
    EXPECT_EQ(pending("LotValue"), before) << "the writer, not the grid, decides what is stored";
    QLineEdit* edit = open<QLineEdit>("LotValue");
    ASSERT_NE(edit, nullptr);
    // Enter without typing: the editor holds the value it was opened with, so the writer is not
    // called again.
    pressEnter(edit);
    EXPECT_EQ(written.size(), 1u) << "the value as stored is no entry";
}
