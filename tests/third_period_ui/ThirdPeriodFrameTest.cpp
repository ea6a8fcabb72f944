// The third-period screen driven through its widgets against the stand-in: a seller opens his lot's
// counter-demand queue, sees a buyer's counter-demand beside his demand with the differences marked,
// accepts it and corrects, and the deal is in the store and on the deals screens of both traders; a buyer
// only looks at the queue; an unchanged correction is stopped with its message before anything is sent; the
// list draws the demands screen's row styles and state icons; a currency chosen reprices the lot.
//
// With VEMLO_SCREENSHOT_DIR set, the screen of each mode is saved there as a picture.
#include "third_period/DemandsThirdPeriodFrame.h"
#include "deals/DealsDataModule.h"
#include "deals/DealsFrame.h"
#include "demands/DemandStyles.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WorkerTestSupport.h"
#include "tests/exchange/FloorFixture.h"
#include "tests/support/BoardTerminal.h"
#include "tests/support/DemandPages.h"

#include "base/Globals.h"
#include "core/GetIncotermsThread.h"
#include "core/GlobalDataModule.h"
#include "server/TradingCodes.h"
#include "exchange/Market.h"
#include "widgets/ChangeHighlight.h"
#include "widgets/PropertyGrid.h"
#include "widgets/StepSpinBox.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

using testing_support::RecordingErrors;
using testing_support::RecordingWindow;
using vemlo::test::makeSettings;
using vemlo::test::pumpUntil;
using I = std::int64_t;

// One trader's terminal for a whole test: open() logs in and builds the module and the screen,
// searchLot5() narrows the list to lot 5 and focuses it, and openQueue() needs that focus. Answers
// come back through the event loop, so the helpers pump until the data is there. Members are
// destroyed in reverse order of declaration, so the screen goes before the window and the module
// it was given.
class ThirdPeriodFrameTest : public TradingFloorTest {
protected:
    QTemporaryDir dir;
    // Copied when the fixture is constructed, which is before SetUp overwrites the global list;
    // TearDown puts this copy back, so the next test case in the process starts from what was
    // there before.
    QStringList savedCurrencies = CurrencyList;
    // Shared by each module a test builds, including the second terminal in the deals test, so one
    // look at its errors covers both traders.
    std::shared_ptr<RecordingErrors> reactions = std::make_shared<RecordingErrors>();
    std::unique_ptr<TGlobalDataModule> global;
    // Stands for the main window: the screen gets its address in the context, and the tests read
    // the posted messages back by their id. It must outlive the frame, hence its place above it.
    RecordingWindow window;
    std::unique_ptr<TDemandsThirdPeriodFrame> frame;
    // Texts of the error boxes in the order they came. Nothing clears the list, so a test that
    // opens several screens in turn collects the messages of them together.
    std::vector<QString> boxes;

    void SetUp() override {
        TradingFloorTest::SetUp();
        // A flat list with four entries to a currency, the code first and the name second: four
        // currencies make sixteen entries. The currency test relies on these pairs, for instance
        // 840 with USD, and on GBP being absent.
        CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "1", "978", "EUR", "2", "1", "643", "RUB", "2", "1"};
        // Set before open() so that the first list request already uses a page of 30. The paging
        // test lowers it to 10 afterwards.
        PageRowCount = 30;
        CurrentSessionType = trading::SessionType::Ordinary;
    }
    void TearDown() override {
        // The screen holds a plain pointer to the module from its context, so it has to be
        // destroyed first.
        frame.reset();
        global.reset();
        CurrencyList = savedCurrencies;
        PageRowCount = 1;
        TradeDirection = 0;
    }
    // Builds the module, logs in, and shows the screen ready for input. To open a second time in
    // one test, reset the frame first: the assignment to global below destroys the old module
    // while an old frame would still point at it. A failed ASSERT here returns from this helper
    // and not from the test that called it.
    void open(Who who, int direction) {
        TradeDirection = direction;
        global = std::make_unique<TGlobalDataModule>(dir.filePath("vemlodesk"), makeSettings(dir, ex.tradingEndpoint()),
                                                     reactions);
        // The header is replaced as a whole by the one made from the login, so the direction has
        // to be written into it afterwards; the other order would lose it.
        global->SOAPHeader = headerOf(login(who.login, who.password));
        global->SOAPHeader.ID_Naprav = direction;
        // The period's state lives in two places, on the exchange and in the terminal's own
        // PeriodData. Both are set to active here; the refusal test later changes the exchange's
        // alone to make them disagree.
        ex.control().setPeriodState(trading::PeriodType::Third, trading::PeriodState::Active);
        global->PeriodData.per_ID_State = trading::PeriodState::Active;
        global->PeriodData.per_ID_Type_Period = trading::PeriodType::Third;
        // The VAT rates, as the reference lists bring them at start.
        std::string rates, msg;
        // Starts at a value that is not success, so a call that leaves the code untouched fails
        // the check below.
        int code = -1;
        client(who)->GetVEMLONDS(rates, msg, code);
        ASSERT_EQ(code, 0) << msg;
        textlayout::applyLayout(TextTable(rates), vemlo::reftables::kAct, global->cdsAct);
        frame = std::make_unique<TDemandsThirdPeriodFrame>();
        // Collects the text instead of showing a box that would wait for a click. It is set before
        // initialise() so that a message raised during start-up is caught as well.
        frame->ShowError = [this](const QString& title, const QString& text) {
            EXPECT_EQ(title, QStringLiteral("Ошибка"));
            boxes.push_back(text);
        };
        frame->resize(1500, 900);
        // The context's callback returns a fixed time text, which keeps the screen and its
        // pictures independent of the hour of the run.
        frame->initialise(vemlo::TScreenContext{global.get(), &window, [] { return QStringLiteral("12:00:00"); }, {}});
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }
    // Looks a widget up by type and object name. A miss is recorded with the name and gives null,
    // so the output tells which widget was asked for.
    template <class W> W* find(const char* name) {
        W* w = frame->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // True when the four request counters of the model are zero: the list, the lot's details, the
    // queue and the counter-demand's details. It says that nothing is running, not that something
    // has arrived, so waits for new data pair it with a row count or a message.
    bool idle() const {
        const auto* m = frame->model();
        return m->FDemandsThirdIsRunning == 0 && m->FDemandThirdInfoIsRunning == 0 &&
               m->FAlterDemansThirdIsRunning == 0 && m->FAlterDemandThirdInfoIsRunning == 0;
    }
    // Lot 5 alone on the list, through the search box, and focused.
    void searchLot5() {
        find<QLineEdit>("edSearchLot")->setText(QStringLiteral("5"));
        find<QPushButton>("btnApply")->click();
        // The row count shows that the filtered answer replaced the list, and idle() that no other
        // answer is still under way which could change the rows after the focus is set.
        ASSERT_TRUE(pumpUntil([&] { return frame->model()->cdsDemandsThird.rowCount() == 1 && idle(); }));
        EXPECT_EQ(find<QLabel>("lblAllCount")->text(), QStringLiteral("1"));
        find<QTableView>("GridDemands")->selectRow(0);
    }
    // Call it after searchLot5(), since the queue asked for is that of the focused lot. The
    // details of the lot and of the counter-demand arrive separately, so the wait covers both
    // before the comparison between them is looked at.
    void openQueue() {
        find<QPushButton>("btnQueue")->click();
        ASSERT_TRUE(pumpUntil([&] {
            return frame->model()->cdsAlterCombinedDemandsThird.rowCount() > 0 && idle() &&
                   frame->model()->cdsDemandThirdInfo.rowCount() == 1;
        }));
        EXPECT_TRUE(frame->PanelOpen());
        EXPECT_TRUE(frame->AlterPartOpen());
        EXPECT_EQ(frame->PrButton(), trading::ActionMode::CounterDemandQueue);
    }
    void screenshot(const char* name) {
        // An unset or empty variable skips the picture, so ordinary runs write no files.
        const QString where = qEnvironmentVariable("VEMLO_SCREENSHOT_DIR");
        if (!where.isEmpty())
            frame->grab().save(where + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"));
    }
    Who ownerOfLot5() {
        // The lot's own demand is the one of kind 0; without that condition the join could also
        // return a buyer's counter-demand on the same lot. The store is read directly, so this
        // works before a terminal is open.
        const auto r = db().queryOne("SELECT t.login FROM lots l JOIN demands d ON d.lot_id = l.id AND d.kind = 0 "
                                     "JOIN traders t ON t.id = d.trader_id WHERE l.session_id = ? AND l.num_lot = 5",
                                     {I(kLiveSession)});
        return r && r->text(0) == "sokolova" ? kSokolova : kKovalev;
    }
    // The background the counter-demand details grid paints a field's value with.
    QColor alterBackground(const char* field) {
        // Asks the grid's model for the background role of the value cell instead of looking at
        // painted pixels, so the result does not depend on scrolling or on whether the row is
        // visible.
        auto* grid = find<vemlo::PropertyGrid>("GridAlterInfo");
        return grid->valueIndex(QString::fromLatin1(field)).data(Qt::BackgroundRole).value<QColor>();
    }
};

// Follows one acceptance from the marked differences to the stored deal. The Agree button takes
// the counter-demand's terms into the seller's demand on the screen, and the correction sent after
// it is what the test expects to leave a deal behind.
TEST_F(ThirdPeriodFrameTest, TheSellerAcceptsACounterDemandFromTheQueueAndTheDealIsStored) {
    open(ownerOfLot5(), trading::Direction::Seller);
    searchLot5();
    openQueue();
    screenshot("third-period-queue");
    auto* agree = find<QPushButton>("btnAgree");
    EXPECT_FALSE(agree->isHidden());
    EXPECT_TRUE(agree->isEnabled()) << "the seller's own lot with counter-demands";
    // A premise of the test: with no difference in the seeded demands, the later check that
    // accepting removes one would pass without proving anything.
    ASSERT_FALSE(frame->Differences().isEmpty()) << "the buyer asked for other prices";
    // The set of differences holds field names in lower case, while the grid's rows are asked for
    // by their mixed-case names, so the same field is written curprice here and CurPrice on the
    // next line.
    EXPECT_TRUE(frame->Differences().contains(QStringLiteral("curprice")));
    EXPECT_EQ(alterBackground("CurPrice"), QColor(0xFF, 0xCA, 0xB0)) << "a differing value is marked";
    const auto* m = frame->model();
    const QString okrb = m->cdsDemandThirdInfo.asString(QStringLiteral("OKRB"));
    EXPECT_FALSE(okrb.isEmpty());
    EXPECT_EQ(find<vemlo::PropertyGrid>("GridAlterInfo")->valueIndex(QStringLiteral("KODOKRB")).data().toString(), okrb)
        << "the counter-demand shows the lot's OKRB code";
    // Both ids are read before the acceptance, from the record the queue stands on, so that the
    // deal is compared with the counter-demand the seller saw and not with whatever a later answer
    // puts there.
    const int counterId = int(m->cdsAlterDemandsThird.asInteger(QStringLiteral("IdDemand")));
    const int buyer = int(m->cdsAlterDemandsThird.asInteger(QStringLiteral("IdTrader")));

    agree->click();
    // Checked straight after the click with no events pumped between: accepting has to update the
    // demand and its marks at once, because the seller may press the correction button next.
    EXPECT_FALSE(frame->Differences().contains(QStringLiteral("curprice"))) << "the demand now carries its cost";
    EXPECT_EQ(alterBackground("CurPrice"), QColor(0xC0, 0xC0, 0xC0));
    auto* correct = find<QPushButton>("btnOwnCorrect");
    EXPECT_EQ(correct->text(), QStringLiteral("Скорректировать лот № 5"));
    correct->click();
    // The text streamed after an assertion is evaluated on failure alone, so front() is not called
    // on an empty list when the check passes.
    ASSERT_TRUE(boxes.empty()) << boxes.front().toStdString();
    // The result reaches the window as a message, so the events have to run before it can be read.
    // The last value is the one compared, since more than one may have been posted; 1 reports
    // success.
    ASSERT_TRUE(pumpUntil([&] { return !window.of(vemlo::WM_DEMAND_RESULT).empty(); }));
    EXPECT_EQ(window.of(vemlo::WM_DEMAND_RESULT).back(), 1) << "the correction was sent";
    const auto deal = db().queryOne("SELECT demand_id, buyer_trader_id FROM deals WHERE lot_id = "
                                    "(SELECT id FROM lots WHERE session_id = ? AND num_lot = 5)",
                                    {I(kLiveSession)});
    ASSERT_TRUE(deal);
    EXPECT_EQ(deal->i32(0), counterId);
    EXPECT_EQ(deal->i32(1), buyer);
    // Lets the requests still running finish before TearDown destroys the screen and the module
    // they report to.
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
}

// Types a quantity the way a user does, with F2, text and Return, and follows it from the goods
// grid to the lot's details and then to the store.
TEST_F(ThirdPeriodFrameTest, AQuantityTypedInTheGoodsGridIsCorrectedOnTheServer) {
    open(ownerOfLot5(), trading::Direction::Seller);
    searchLot5();
    find<QPushButton>("btnCorrect")->click();
    ASSERT_TRUE(pumpUntil([&] { return frame->model()->cdsDemandThirdInfo.rowCount() == 1 && idle(); }));
    const auto* m = frame->model();
    const double received = m->cdsCombinedDemandsThird.asFloat(QStringLiteral("LotValue"));
    // Above 2, half the quantity rounded down is at least 1 and differs from what was received: 7
    // gives 3, and 2.5 gives 1. Being whole, it also reads the same as text and as a number while
    // it has no more than six digits, which is what QString::number prints by default.
    ASSERT_GT(received, 2);
    const double typed = std::floor(received / 2);
    auto* goods = find<QTableView>("GridGoods");
    // The column is asked from the data source by field name, so moving a column in the grid's
    // layout does not break the test.
    const QModelIndex at = goods->model()->index(0, m->dsCombinedDemandsThird.columnOfField(QStringLiteral("LotValue")));
    ASSERT_TRUE(goods->model()->flags(at) & Qt::ItemIsEditable) << "the seller's own lot";
    goods->setCurrentIndex(at);
    goods->setFocus();
    QTest::keyClick(goods, Qt::Key_F2);
    // The view gives no direct access to the editor it opened; as the grid had the focus, the
    // editor is the widget that has it now.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "a text editor opens on the quantity";
    editor->selectAll();
    QTest::keyClicks(editor, QString::number(typed));
    QTest::keyClick(editor, Qt::Key_Return); // the view commits the editor's text when its events run
    // Waits for a change and not for the typed number, so a wrongly parsed quantity fails on the
    // next line with both values shown instead of running into the time limit.
    ASSERT_TRUE(pumpUntil([&] { return m->cdsCombinedDemandsThird.asFloat(QStringLiteral("LotValue")) != received; }));
    EXPECT_DOUBLE_EQ(m->cdsCombinedDemandsThird.asFloat(QStringLiteral("LotValue")), typed);
    EXPECT_DOUBLE_EQ(m->cdsDemandThirdInfo.asFloat(QStringLiteral("LotValue")), typed) << "the lot's quantity follows";
    EXPECT_EQ(goods->model()->index(0, at.column()).data().toString(), QString::number(typed));

    find<QPushButton>("btnOwnCorrect")->click();
    ASSERT_TRUE(boxes.empty()) << boxes.front().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !window.of(vemlo::WM_DEMAND_RESULT).empty() && idle(); }));
    EXPECT_EQ(window.of(vemlo::WM_DEMAND_RESULT).back(), 1);
    // Reads the quantity from the goods and the corrected flag from the lot's own demand in one
    // row, which shows that the correction was recorded as such and not merely as a new number.
    const auto stored = db().queryOne("SELECT g.lot_value, d.corrected FROM goods g JOIN lots l ON l.id = g.lot_id "
                                      "JOIN demands d ON d.lot_id = l.id AND d.kind = 0 "
                                      "WHERE l.session_id = ? AND l.num_lot = 5",
                                      {I(kLiveSession)});
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->real(0), typed);
    EXPECT_EQ(stored->i32(1), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM deals WHERE session_id = 118"), 0) << "a plain correction makes no deal";
    EXPECT_DOUBLE_EQ(m->cdsDemandThirdInfo.asFloat(QStringLiteral("LotValue")), typed) << "the corrected details shown";
}

// The premium is changed in steps of the lot's PriceStep, and each step has to reprice the good
// from the quotation. Three ways in are tried: the arrow keys, the spin editor's step and the
// mouse wheel, the last of which must do nothing.
TEST_F(ThirdPeriodFrameTest, ThePremiumRowStepsByItsKeysAndSpinButtonsAndNotByTheWheel) {
    open(ownerOfLot5(), trading::Direction::Seller);
    searchLot5();
    find<QPushButton>("btnCorrect")->click();
    ASSERT_TRUE(pumpUntil([&] { return frame->model()->cdsDemandThirdInfo.rowCount() == 1 && idle(); }));
    const auto* m = frame->model();
    const double step = m->cdsDemandThirdInfo.asFloat(QStringLiteral("PriceStep"));
    // Premium and quotation are kept as text in the record, so they are turned into numbers before
    // any arithmetic or comparison.
    const double start = demands::TextNumber(m->cdsDemandThirdInfo.asString(QStringLiteral("CUR_PREMIUM")));
    const double quote = demands::TextNumber(m->cdsDemandThirdInfo.asString(QStringLiteral("Kotirovka")));
    ASSERT_GT(step, 0);
    auto* grid = find<vemlo::PropertyGrid>("GridOwnInfo");
    grid->setFocus();
    grid->setCurrentIndex(grid->valueIndex(QStringLiteral("CUR_PREMIUM")));
    struct Case {
        Qt::Key key;
        double premium;
    };
    // The cases build on one another, as each key starts from the premium the one before left.
    // With a start of 1 and a step of 0.5 they give 1.5, 2 and 1.5; at a quotation of 200 a
    // premium of 1.5 makes the price 200 * 1.015 = 203.
    for (const Case& c : {Case{Qt::Key_Up, start + step}, Case{Qt::Key_Up, start + 2 * step}, Case{Qt::Key_Down, start + step}}) {
        QTest::keyClick(grid, c.key);
        EXPECT_DOUBLE_EQ(demands::TextNumber(m->cdsDemandThirdInfo.asString(QStringLiteral("CUR_PREMIUM"))), c.premium);
        EXPECT_DOUBLE_EQ(m->cdsCombinedDemandsThird.asFloat(QStringLiteral("CurPrice")),
                         exchange::roundMoney(quote * (1 + c.premium / 100), 2))
            << "the good repriced from the quotation";
        // The row is shown in Russian notation with two decimals, so 1.5 has to read 1,50,
        // whatever the locale of the machine.
        EXPECT_EQ(grid->valueIndex(QStringLiteral("CUR_PREMIUM")).data().toString(),
                  QLocale(QLocale::Russian).toString(c.premium, 'f', 2))
            << "the row shows the stepped premium";
    }
    // The row's spin buttons step too; the wheel does not.
    grid->editField(QStringLiteral("CUR_PREMIUM"));
    // Item views make their editors children of the viewport, so the search starts there.
    auto* spin = grid->viewport()->findChild<vemlo::StepSpinBox*>();
    ASSERT_NE(spin, nullptr) << "the premium row opens its spin editor";
    auto* text = spin->findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly()) << "stepped, never typed";
    // QAbstractSpinBox calls stepBy for its up and down buttons, so this is the same path as a
    // press. The arrow keys left the premium one step above the start; this takes it to two, and
    // the call with -1 below brings it back to one.
    spin->stepBy(1);
    EXPECT_DOUBLE_EQ(demands::TextNumber(m->cdsDemandThirdInfo.asString(QStringLiteral("CUR_PREMIUM"))), start + 2 * step);
    EXPECT_DOUBLE_EQ(spin->value(), start + 2 * step);
    spin->stepBy(-1);
    EXPECT_DOUBLE_EQ(demands::TextNumber(m->cdsDemandThirdInfo.asString(QStringLiteral("CUR_PREMIUM"))), start + step);
    // An angle of 120 is one notch of an ordinary wheel. The event is sent straight to the open
    // editor, so the result does not depend on where the pointer is.
    QWheelEvent wheel(QPointF(5, 5), spin->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(spin, &wheel);
    EXPECT_DOUBLE_EQ(demands::TextNumber(m->cdsDemandThirdInfo.asString(QStringLiteral("CUR_PREMIUM"))), start + step);
    EXPECT_DOUBLE_EQ(m->cdsCombinedDemandsThird.asFloat(QStringLiteral("CurPrice")),
                     exchange::roundMoney(quote * (1 + (start + step) / 100), 2));
    // Closes the spin editor before the current row changes, so the next key goes to the grid and
    // not into an editor still open on the premium.
    grid->post();
    // The key on another row does not step.
    grid->setCurrentIndex(grid->valueIndex(QStringLiteral("NameGood")));
    QTest::keyClick(grid, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(demands::TextNumber(m->cdsDemandThirdInfo.asString(QStringLiteral("CUR_PREMIUM"))), start + step);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// A refusal comes from the exchange although the terminal's own checks pass. The test guards the
// value posted with the unlocking: 0 after the refusal, and still 0 when a later answer unlocks
// the screen again, so that the window is not told of a success that did not happen.
TEST_F(ThirdPeriodFrameTest, ARefusedCorrectionUnlocksWithZeroAndALaterUnlockNeverReportsSuccess) {
    open(ownerOfLot5(), trading::Direction::Seller);
    searchLot5();
    find<QPushButton>("btnCorrect")->click();
    ASSERT_TRUE(pumpUntil([&] { return frame->model()->cdsDemandThirdInfo.rowCount() == 1 && idle(); }));
    auto* grid = find<vemlo::PropertyGrid>("GridOwnInfo");
    grid->setFocus();
    grid->setCurrentIndex(grid->valueIndex(QStringLiteral("CUR_PREMIUM")));
    QTest::keyClick(grid, Qt::Key_Up); // a change, so the screen's own checks pass
    // The exchange has paused the period; the terminal has not heard of it yet.
    ex.control().setPeriodState(trading::PeriodType::Third, trading::PeriodState::Pause);
    find<QPushButton>("btnOwnCorrect")->click();
    // No events are pumped after the click: the correction is answered within it, so exactly one
    // box must be there already.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(),
              QStringLiteral("Корректировать лот можно только в первом и третьем торговых периодах, пока они активны"));
    // Delivers what was posted to the window without running the rest of the event loop, so the
    // messages counted next are those of the failed correction.
    QCoreApplication::sendPostedEvents(&window);
    // Unlocked by the error handler and by the failed correction: each time with 0.
    const auto results = window.of(vemlo::WM_DEMAND_RESULT);
    ASSERT_FALSE(results.empty());
    // The number of zeros equals the number of messages just when no other value is among them:
    // for 0, 0 it is 2 of 2, for 0, 1 it would be 1 of 2.
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), std::ptrdiff_t(results.size()));
    EXPECT_EQ(window.of(vemlo::WM_SERVER_FAULT).size(), 0u) << "a refusal, not a fault";
    EXPECT_TRUE(find<QPushButton>("btnOwnCorrect")->isEnabled()) << "unlocked";
    // The next details that arrive unlock once more, and still report no success.
    find<QPushButton>("btnQueue")->click();
    // results is a copy taken before this click, so a longer list now means a message that came
    // after the refusal.
    ASSERT_TRUE(pumpUntil([&] { return window.of(vemlo::WM_DEMAND_RESULT).size() > results.size() && idle(); }));
    EXPECT_EQ(window.of(vemlo::WM_DEMAND_RESULT).back(), 0);
    // The query selects the flag itself, so the number compared is its value and not a count of
    // rows: 0, as the refused correction left the demand untouched.
    EXPECT_EQ(count("SELECT corrected FROM demands d JOIN lots l ON l.id = d.lot_id AND d.kind = 0 "
                    "WHERE l.session_id = ? AND l.num_lot = 5",
                    {I(kLiveSession)}),
              0);
}

TEST_F(ThirdPeriodFrameTest, TheRangeLabelAndThePagingButtonsFollowThePage) {
    open(kPetrov, trading::Direction::Buyer);
    // The list request made on opening has to be answered first; arriving later, it would
    // overwrite the pages this test hands to the model.
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    // Must agree with the 10 used below to work out a page's first row.
    PageRowCount = 10;
    struct Case {
        int page, rows, total;
        const char* range;
        bool prev, next;
    };
    // On page 3 the first row is (3 - 1) * 10 + 1 = 21, and 5 rows end at 25, which is the total,
    // so there is a way back and none forward. One row is shown as a single number without a dash,
    // and an empty list as 0.
    const Case cases[] = {
        {1, 10, 25, "1-10", false, true},  {2, 10, 25, "11-20", true, true}, {3, 5, 25, "21-25", true, false},
        {1, 1, 1, "1", false, false},      {1, 0, 0, "0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        frame->model()->FFilter.FrameNum = c.page;
        // The page goes straight into the handler that receives answers, so no request is needed,
        // and the labels and buttons have to follow within the call.
        frame->model()->OnGetDemandsThird(testing_support::demandPage((c.page - 1) * 10 + 1, c.rows, c.total));
        EXPECT_EQ(find<QLabel>("lblRange")->text(), QString::fromLatin1(c.range));
        EXPECT_EQ(find<QLabel>("lblAllCount")->text(), QString::number(c.total));
        EXPECT_EQ(find<QPushButton>("btnPrev")->isEnabled(), c.prev);
        EXPECT_EQ(find<QPushButton>("btnNext")->isEnabled(), c.next);
    }
}

// Replaces the payment condition's dialog by a function and checks both of its outcomes. Returning
// true takes the edited condition into the demand and its comparison with the counter-demand;
// returning false must leave the condition and the record alone.
TEST_F(ThirdPeriodFrameTest, ThePaymentConditionEditorsResultBecomesTheDemandsAndIsMarkedAgainstTheCounterDemand) {
    open(ownerOfLot5(), trading::Direction::Seller);
    searchLot5();
    openQueue();
    const auto* m = frame->model();
    const QString theirs = m->cdsAlterDemandsThird.asString(QStringLiteral("UslOpl"));
    ASSERT_FALSE(theirs.isEmpty());
    int opened = 0;
    QString chosen;
    // The captures are references, so the text to return is changed between openings through
    // chosen, and opened shows that the dialog was asked for once at each press.
    frame->EditPaymentCondition = [&](TPaymentCondition& condition) {
        ++opened;
        EXPECT_EQ(condition.p_P_C_TEXT, m->FPaymentConditionThird.p_P_C_TEXT) << "opened on the demand's own";
        condition.p_P_C_TEXT = chosen.toStdString();
        return true;
    };
    auto* grid = find<vemlo::PropertyGrid>("GridOwnInfo");
    // Opens the row's editor and presses its button, so the whole path from the grid to the dialog
    // is used. A failed ASSERT inside leaves this lambda and not the test; the checks after each
    // call would then show the missing change.
    auto choose = [&](const QString& text) {
        chosen = text;
        grid->editField(QStringLiteral("UslOpl"));
        auto* button = grid->findChild<QToolButton*>(QStringLiteral("ellipsisButton"));
        ASSERT_NE(button, nullptr) << "the row's \"...\" button";
        button->click();
    };
    // First the counter-demand's own text, to make the mark go away, then a different one below to
    // bring it back. Starting with the different text would not show that a mark can be removed.
    choose(theirs);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(m->cdsDemandThirdInfo.asString(QStringLiteral("UslOpl")), theirs);
    EXPECT_FALSE(frame->Differences().contains(QStringLiteral("uslopl"))) << "now the same as the counter-demand's";
    EXPECT_EQ(alterBackground("UslOpl"), QColor(0xC0, 0xC0, 0xC0));
    choose(QStringLiteral("Предоплата 100% в течение 3 банковских дней"));
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(frame->Differences().contains(QStringLiteral("uslopl")));
    EXPECT_EQ(alterBackground("UslOpl"), QColor(0xFF, 0xCA, 0xB0));
    // Cancelled: the record stays as it is.
    frame->EditPaymentCondition = [&](TPaymentCondition&) { return false; };
    choose(QStringLiteral("не возьмётся"));
    // The condition object and the text in the record are kept separately, so both are checked for
    // the value chosen before the cancel.
    EXPECT_EQ(m->FPaymentConditionThird.p_P_C_TEXT, "Предоплата 100% в течение 3 банковских дней");
    EXPECT_EQ(m->cdsDemandThirdInfo.asString(QStringLiteral("UslOpl")),
              QStringLiteral("Предоплата 100% в течение 3 банковских дней"));
}

TEST_F(ThirdPeriodFrameTest, TheShowListOffersTheTradersOwnDemandsByDirectionAndSessionType) {
    struct Case {
        const char* what;
        int direction, sessionType;
        QStringList items;
        const char* selected;
    };
    // A seller starts on his own demands and a buyer on the full list, except in a reversed
    // session, where the buyer also starts on his own and gets a third entry.
    const Case cases[] = {
        {"a seller", trading::Direction::Seller, trading::SessionType::Ordinary,
         {QStringLiteral("Все"), QStringLiteral("Свои на продажу")}, "Свои на продажу"},
        {"a buyer", trading::Direction::Buyer, trading::SessionType::Ordinary,
         {QStringLiteral("Все"), QStringLiteral("Свои на покупку")}, "Все"},
        {"a buyer, reversed", trading::Direction::Buyer, trading::SessionType::Reversed,
         {QStringLiteral("Все"), QStringLiteral("Свои на покупку"), QStringLiteral("За государственные средства")},
         "Свои на покупку"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before open(), because the entries are looked at as soon as the screen is up. The
        // old frame is reset as well, since open() replaces the module under it.
        CurrentSessionType = c.sessionType;
        frame.reset();
        open(c.direction == trading::Direction::Seller ? kKovalev : kPetrov, c.direction);
        auto* box = find<QComboBox>("cbDemandFilter");
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(box->currentText(), QString::fromUtf8(c.selected));
    }
    CurrentSessionType = trading::SessionType::Ordinary;
    // Choosing the own demands asks for the trader's own list.
    ex.control().clearCalls();
    // The screen left open by the loop is that of the last case, the buyer in a reversed session,
    // for whom entry 1 is his own demands.
    auto* box = find<QComboBox>("cbDemandFilter");
    box->setCurrentIndex(1);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the signal is
    // sent by hand to make the screen react.
    Q_EMIT box->activated(1);
    // The calls were cleared before the choice, so a recorded one proves that a request went out;
    // idle() alone could be true before it started.
    ASSERT_TRUE(pumpUntil([&] { return idle() && !ex.control().calls().empty(); }));
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    bool ownList = false;
    for (const auto& call : ex.control().calls())
        ownList |= call.operation == "GetOwnBuyFilterDemands";
    EXPECT_TRUE(ownList) << "a buyer's own list";
}

// The VAT, currency and price step rows are locked in an ordinary session and open to the seller
// in a reversed one. The reversed case then chooses the rate without VAT and checks that amount,
// cost and price are worked out anew.
TEST_F(ThirdPeriodFrameTest, AVatRateChosenInAReversedSessionRepricesTheLot) {
    struct Case {
        const char* what;
        int sessionType;
        bool editable;
    };
    for (const Case& c : {Case{"ordinary", trading::SessionType::Ordinary, false},
                          Case{"reversed", trading::SessionType::Reversed, true}}) {
        SCOPED_TRACE(c.what);
        CurrentSessionType = c.sessionType;
        frame.reset();
        open(ownerOfLot5(), trading::Direction::Seller);
        searchLot5();
        find<QPushButton>("btnCorrect")->click();
        ASSERT_TRUE(pumpUntil([&] { return frame->model()->cdsDemandThirdInfo.rowCount() == 1 && idle(); }));
        auto* grid = find<vemlo::PropertyGrid>("GridOwnInfo");
        for (const char* row : {"Act", "Valuta", "PriceStep"})
            EXPECT_EQ(bool(grid->valueIndex(QString::fromLatin1(row)).flags() & Qt::ItemIsEditable), c.editable) << row;
        if (!c.editable)
            continue;
        const auto* m = frame->model();
        // The query returns the id of the rate and not a number of rows; the grid's row takes the
        // id, while the record shows the text.
        const int none = count("SELECT id FROM vat_rates WHERE text = 'Без НДС'");
        // Price times quantity, rounded to two decimals: 12.50 for 3 units gives 37.50. Without
        // VAT nothing is added, so cost and price must both equal it. It is taken before the rate
        // changes.
        const double net = exchange::roundMoney(m->cdsCombinedDemandsThird.asFloat(QStringLiteral("CurPrice")) *
                                                    m->cdsCombinedDemandsThird.asFloat(QStringLiteral("LotValue")),
                                                2);
        ASSERT_TRUE(grid->setFieldValue(QStringLiteral("Act"), none));
        ASSERT_TRUE(pumpUntil([&] { return m->cdsDemandThirdInfo.asString(QStringLiteral("ActValue")) == QStringLiteral("Без НДС"); }));
        EXPECT_EQ(m->cdsDemandThirdInfo.asString(QStringLiteral("SumAct")), QStringLiteral("-"));
        EXPECT_EQ(m->cdsCombinedDemandsThird.asString(QStringLiteral("SumAct")), QStringLiteral("-"));
        EXPECT_DOUBLE_EQ(m->cdsDemandThirdInfo.asFloat(QStringLiteral("Cost")), net) << "the cost without VAT";
        EXPECT_DOUBLE_EQ(m->cdsDemandThirdInfo.asFloat(QStringLiteral("Price")), net) << "the price follows the cost";
        // An empty text means that the model sees no reason to hold the correction back. An
        // unchanged demand would be stopped, so this also shows that the new rate counts as a
        // change.
        EXPECT_EQ(frame->model()->CorrectionRefusal(trading::PeriodState::Active), QString()) << "a change to send";
    }
    CurrentSessionType = trading::SessionType::Ordinary;
}

// The buyer can open the queue but change nothing. The buttons are checked both before a lot is
// opened and with the panel open, as opening the queue sets the screen up again and could bring
// them back.
TEST_F(ThirdPeriodFrameTest, ABuyerOnlyLooksAtTheQueue) {
    open(kLukashevich, trading::Direction::Buyer);
    for (const char* b : {"btnCorrect", "btnOwnCorrect", "btnAgree"})
        EXPECT_TRUE(find<QPushButton>(b)->isHidden()) << b;
    EXPECT_FALSE(find<QPushButton>("btnQueue")->isHidden());
    searchLot5();
    openQueue();
    EXPECT_EQ(frame->model()->cdsAlterDemandsThird.rowCount(), 2);
    EXPECT_FALSE(find<QTableView>("GridAlterDemands")->isHidden());
    for (const char* b : {"btnOwnCorrect", "btnAgree"})
        EXPECT_TRUE(find<QPushButton>(b)->isHidden()) << b;
    auto* goods = find<QTableView>("GridGoods");
    // Editing is decided per cell by the flags of the grid's model, the same check that finds the
    // quantity editable on a seller's own lot.
    const QModelIndex quantity =
        goods->model()->index(0, frame->model()->dsCombinedDemandsThird.columnOfField(QStringLiteral("LotValue")));
    EXPECT_FALSE(goods->model()->flags(quantity) & Qt::ItemIsEditable);
    auto* own = find<vemlo::PropertyGrid>("GridOwnInfo");
    for (const char* row : {"CUR_PREMIUM", "IdUslPost", "DeliveryCondition", "UslOpl", "DeliveryPeriod", "Location",
                            "Valuta", "Act", "PriceStep"})
        EXPECT_FALSE(own->valueIndex(QString::fromLatin1(row)).flags() & Qt::ItemIsEditable) << row;
    // The steps of the premium do nothing for him.
    const QString premium = frame->model()->cdsDemandThirdInfo.asString(QStringLiteral("CUR_PREMIUM"));
    // Called on the frame directly and not through a key, so the frame itself has to refuse the
    // step even where the grid would not have passed the key on.
    frame->StepPremium(+1);
    EXPECT_EQ(frame->model()->cdsDemandThirdInfo.asString(QStringLiteral("CUR_PREMIUM")), premium);
    EXPECT_EQ(count("SELECT COUNT(*) FROM deals WHERE session_id = 118"), 0);
}

// An unchanged demand is stopped by the screen's own check. Besides the message, the test looks at
// the calls the exchange recorded, since a correction that was sent and then refused could also
// end in an error box.
TEST_F(ThirdPeriodFrameTest, AnUnchangedCorrectionIsStoppedWithItsMessageAndNothingIsSent) {
    open(ownerOfLot5(), trading::Direction::Seller);
    searchLot5();
    find<QPushButton>("btnCorrect")->click();
    ASSERT_TRUE(pumpUntil([&] { return frame->model()->cdsDemandThirdInfo.rowCount() == 1 && idle(); }));
    EXPECT_TRUE(frame->PanelOpen());
    EXPECT_FALSE(frame->AlterPartOpen()) << "mode 1 shows the own part only";
    EXPECT_EQ(frame->PrButton(), trading::ActionMode::Correction);
    screenshot("third-period-correction");
    // Drops the calls made by the search and the details, so that what is recorded from here on
    // belongs to the correction button.
    ex.control().clearCalls();
    find<QPushButton>("btnOwnCorrect")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(), QStringLiteral("Данные не изменились, заявка не принята"));
    // rfind with position 0 looks at the beginning alone: it gives 0 for a name that starts with
    // EditEng and npos for any other, so this rules out each operation with that prefix.
    for (const auto& call : ex.control().calls())
        EXPECT_NE(call.operation.rfind("EditEng", 0), 0u) << call.operation;
    EXPECT_EQ(frame->Message(), 0);

    // Closing the panel forgets the details, so they are asked again next time.
    find<QPushButton>("btnCorrect")->click();
    EXPECT_FALSE(frame->PanelOpen());
    EXPECT_EQ(frame->model()->cdsDemandThirdInfo.rowCount(), 0);
}

// The currency row of a single good's lot in a reversed session: the quotation is converted into the chosen
// currency at the good's premium, and the lot's totals follow; the currency another panel chose last does not
// stop a conversion this demand needs; the demand's own currency chosen again asks nothing.
TEST_F(ThirdPeriodFrameTest, ACurrencyChosenConvertsTheQuotationIntoItAndTheTotalsFollow) {
    CurrentSessionType = trading::SessionType::Reversed;
    // Kept in a variable because the test asks the exchange for the same conversions under this
    // login, besides opening the screen with it.
    const Who owner = ownerOfLot5();
    open(owner, trading::Direction::Seller);
    searchLot5();
    find<QPushButton>("btnCorrect")->click();
    ASSERT_TRUE(pumpUntil([&] { return frame->model()->cdsDemandThirdInfo.rowCount() == 1 && idle(); }));
    auto* m = frame->model();
    // References to the model's own tables, so the checks after each choice read the current
    // record and not a copy from before it.
    const vemlo::MemTable& d = m->cdsDemandThirdInfo;
    const vemlo::MemTable& goods = m->cdsCombinedDemandsThird;
    auto* grid = find<vemlo::PropertyGrid>("GridOwnInfo");
    ASSERT_TRUE(grid->valueIndex(QStringLiteral("Valuta")).flags() & Qt::ItemIsEditable);
    // Copied before the first change, as two of the cases return to this currency.
    const QString lots = d.asString(QStringLiteral("Valuta"));
    const double rate = demands::TextNumber(d.asString(QStringLiteral("ActValue")));
    // The stand-in's conversion, asked by the test itself.
    auto converted = [&](const std::string& to) {
        double out = 0;
        std::string msg;
        int code = -1;
        client(owner)->GetConvertCurrencyByCode(demands::TextNumber(goods.asString(QStringLiteral("Premium"))),
                                                demands::TextNumber(d.asString(QStringLiteral("Kotirovka"))),
                                                d.asString(QStringLiteral("CODEVALKOTIROVKA")).toStdString(), to, out,
                                                msg, code);
        EXPECT_EQ(code, 0) << msg;
        return out;
    };
    auto conversions = [&] {
        int n = 0;
        for (const auto& call : ex.control().calls())
            n += call.operation == "GetConvertCurrencyByCode";
        return n;
    };
    // Picks a currency in the row's own list, as a user would. The name has to be in the list,
    // which is asserted, because findText gives -1 for a missing one and that would clear the
    // choice.
    auto choose = [&](const QString& name) {
        grid->setFocus();
        grid->editField(QStringLiteral("Valuta"));
        auto* combo = grid->viewport()->findChild<QComboBox*>();
        ASSERT_NE(combo, nullptr) << "the currency row opens its list";
        ASSERT_GE(combo->findText(name), 0) << name.toStdString();
        combo->setCurrentIndex(combo->findText(name));
        grid->post();
        // The repricing runs once the editor has closed; the closed editor goes.
        QCoreApplication::processEvents();
        // processEvents does not carry out deferred deletions, so they are delivered here.
        // Otherwise the closed list could still be a child of the viewport, and the next search
        // would find it instead of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    struct Case {
        const char* what;
        QString name, code, lastChosen;
        int conversions;
    };
    // The order matters, as each case starts in the currency the previous one left: BYN to USD, to
    // EUR, back to BYN, and BYN again. The last needs no conversion, while the first needs one
    // even though USD is already the name chosen last.
    const Case cases[] = {
        {"another currency, though another panel chose it last", QStringLiteral("USD"), QStringLiteral("840"),
         QStringLiteral("USD"), 1},
        {"a third one", QStringLiteral("EUR"), QStringLiteral("978"), QString(), 1},
        {"back to the lot's own", lots, QStringLiteral("933"), QString(), 1},
        {"the one the demand is in already", lots, QStringLiteral("933"), lots, 0},
    };
    ASSERT_EQ(lots, QStringLiteral("BYN")) << "the lot is quoted in the national currency";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A global shared with the other panel; setting it here plays the part of a choice made
        // there.
        LastCurrencyName = c.lastChosen;
        const double before = goods.asFloat(QStringLiteral("CurPrice"));
        ex.control().clearCalls();
        choose(c.name);
        // Counted before converted() is called below, which would add one more.
        EXPECT_EQ(conversions(), c.conversions);
        EXPECT_EQ(d.asString(QStringLiteral("Valuta")), c.name);
        EXPECT_EQ(grid->valueIndex(QStringLiteral("Valuta")).data().toString(), c.name) << "the row shows the name";
        EXPECT_EQ(LastCurrencyName, c.name) << "one name for both screens";
        EXPECT_EQ(m->cdsCurrencyThird.asString(QStringLiteral("ID")), c.code) << "the later conversions go into it";
        const double price = goods.asFloat(QStringLiteral("CurPrice"));
        if (c.conversions == 0) {
            EXPECT_DOUBLE_EQ(price, before);
            continue;
        }
        EXPECT_DOUBLE_EQ(price, converted(c.code.toStdString()));
        const double lot = goods.asFloat(QStringLiteral("LotValue"));
        // At a price of 10, a quantity of 5 and a rate of 20 the cost is 10 * 5 * 1.2 = 60. The
        // tolerance grows with the quantity, here 0.011 * 6 = 0.066, because a rounding of the
        // unit price is multiplied by it.
        EXPECT_NEAR(d.asFloat(QStringLiteral("Cost")), price * lot * (1 + rate / 100), 0.011 * (1 + lot))
            << "the lot's cost with VAT in the new currency";
        EXPECT_DOUBLE_EQ(d.asFloat(QStringLiteral("Price")), d.asFloat(QStringLiteral("Cost"))) << "the price follows";
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    choose(QStringLiteral("USD"));
    screenshot("third-period-currency");
    // A currency the lot's list lacks, or a conversion that fails, leaves the demand in its currency.
    const double price = goods.asFloat(QStringLiteral("CurPrice"));
    // The two failures differ in where they arise: GBP is missing from the list set up in SetUp,
    // while EUR is there and its conversion is made to fail. After both, the record, the currency
    // for later conversions, the price and the shared name must still be those of USD.
    EXPECT_THROW(m->ChangeCurrency(QStringLiteral("GBP"), QStringLiteral("20")), std::runtime_error);
    ex.control().inject({"GetConvertCurrencyByCode", "errCode", 1, 0, 0, {}, 77, "Нет курса"});
    EXPECT_ANY_THROW(m->ChangeCurrency(QStringLiteral("EUR"), QStringLiteral("20")));
    EXPECT_EQ(d.asString(QStringLiteral("Valuta")), QStringLiteral("USD"));
    EXPECT_EQ(m->cdsCurrencyThird.asString(QStringLiteral("ID")), QStringLiteral("840"));
    EXPECT_DOUBLE_EQ(goods.asFloat(QStringLiteral("CurPrice")), price);
    EXPECT_EQ(LastCurrencyName, QStringLiteral("USD"));
    // Neither SetUp nor TearDown resets this global, so it is emptied here to keep USD from
    // reaching the next test.
    LastCurrencyName.clear();
    CurrentSessionType = trading::SessionType::Ordinary;
}

// The list paints with the demands screen's delegate: its row styles, and the state icon in "Сост.".
TEST_F(ThirdPeriodFrameTest, TheListDrawsTheDemandsScreensRowStylesAndStateIcons) {
    open(kKovalev, trading::Direction::Seller);
    // A seller's screen starts on his own demands, and the styles of other traders' rows are
    // needed too, so the full list is chosen.
    find<QComboBox>("cbDemandFilter")->setCurrentIndex(0);
    Q_EMIT find<QComboBox>("cbDemandFilter")->activated(0);
    ASSERT_TRUE(pumpUntil([&] { return idle() && frame->model()->cdsDemandsThird.rowCount() > 1; }));
    auto* view = find<QTableView>("GridDemands");
    // The delegate is fetched through ChangeHighlight, and the cast proves that it is the class of
    // the demands screen, whose styleAt is asked below.
    auto* delegate = qobject_cast<demands::TStyledRowDelegate*>(vemlo::ChangeHighlight::ownDelegate(view));
    ASSERT_NE(delegate, nullptr);
    vemlo::MemTable& t = frame->model()->cdsDemandsThird;
    const int fTrader = t.fieldIndex(QStringLiteral("IdTrader"));
    const int fCorrected = t.fieldIndex(QStringLiteral("PrCorrect"));
    int own = -1, other = -1;
    // Finds one row of this trader and one of somebody else; the last match of each kind stays.
    // Corrected demands are passed over, so the styles expected below are those of plain rows. The
    // conditional expression picks which of the two variables is assigned.
    for (int r = 0; r < t.rowCount(); ++r)
        if (t.rowAt(r).asInteger(fCorrected) != 1)
            (t.rowAt(r).asInteger(fTrader) == global->SOAPHeader.ID_Trader ? own : other) = r;
    ASSERT_GE(own, 0);
    ASSERT_GE(other, 0);
    struct StyleCase {
        int row;
        bool focused;
        demands::TCellStyle style;
    };
    const StyleCase styles[] = {
        {own, false, demands::style::Main()},
        {other, false, demands::style::ListContent()},
        {own, true, demands::style::MainSelected()},
        {other, true, demands::style::Focused()},
    };
    for (const StyleCase& c : styles) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << (c.focused ? " focused" : ""));
        // For an unfocused case the focus is put on the other of the two rows, so that the row
        // under test is certain to have lost it.
        const int focus = c.focused ? c.row : (c.row == own ? other : own);
        view->selectionModel()->setCurrentIndex(view->model()->index(focus, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        EXPECT_EQ(delegate->styleAt(view->model()->index(c.row, 1)), c.style);
    }
    screenshot("third-period-list");
    // The state column shows a picture for the three states and nothing for any other value.
    const int column = frame->model()->dsDemandsThird.columnOfField(QStringLiteral("IdImage"));
    ASSERT_GE(column, 0);
    EXPECT_EQ(view->horizontalHeader()->visualIndex(column), 0) << "the first column";
    // Writes a state into the record, paints its cell into a small image and counts the pixels
    // that differ from the background. The image is filled with the background of the row's own
    // style first, so what remains is the drawing inside the cell.
    auto paintedPixels = [&](int idImage) {
        t.moveTo(other);
        t.edit();
        t.setValue(QStringLiteral("IdImage"), idImage);
        t.post();
        const QModelIndex at = view->model()->index(other, column);
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.widget = view;
        option.rect = QRect(0, 0, 44, 22);
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        const QColor back = delegate->styleAt(at).background;
        image.fill(back);
        {
            // The inner block ends the painter before the pixels are read.
            QPainter p(&image);
            delegate->paint(&p, option, at);
        }
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                painted += QColor(image.pixel(x, y)) != back;
        return painted;
    };
    struct IconCase {
        int idImage;
        bool picture;
    };
    // The image has 44 * 22 = 968 pixels, and more than 16 changed ones count as a picture. For
    // the value without one, the count must be exactly 0, which also rules out the number being
    // written as text.
    for (const IconCase& c : {IconCase{demands::image::AlterQueued, true}, IconCase{demands::image::OwnBidLeads, true},
                              IconCase{demands::image::OtherBidLeads, true}, IconCase{1, false}}) {
        SCOPED_TRACE(c.idImage);
        EXPECT_EQ(paintedPixels(c.idImage) > 16, c.picture);
        if (!c.picture) {
            EXPECT_EQ(paintedPixels(c.idImage), 0) << "neither a picture nor the number";
        }
    }
}

// The whole acceptance: the seller in period 3 accepts a buyer's counter-demand and corrects; the deal is
// on the deals screen of the seller and of the buyer, each his own terminal.
TEST_F(ThirdPeriodFrameTest, AnAcceptedCounterDemandIsADealOnTheDealsScreensOfBothTraders) {
    QTemporaryDir layouts;
    // A trader's deals screen with what it needs. The frame is declared last, so it is destroyed
    // before the window and the module it points to.
    struct DealsTerminal {
        std::unique_ptr<TGlobalDataModule> global;
        RecordingWindow window;
        std::unique_ptr<TDealsFrame> frame;
    };
    // With a shared module the deals screen joins a terminal that is already logged in, as the
    // seller's does, and the trader passed in is not used. With null it gets its own module and
    // login, which makes the buyer a separate terminal. Each name has its own settings and layout
    // file, so the two do not write over one another.
    auto dealsScreen = [&](DealsTerminal& t, TGlobalDataModule* shared, Who who, int direction, const char* name) {
        TGlobalDataModule* g = shared;
        if (!g) {
            t.global = std::make_unique<TGlobalDataModule>(dir.filePath(QString::fromLatin1(name)),
                                                           makeSettings(dir, ex.tradingEndpoint()), reactions);
            t.global->SOAPHeader = headerOf(login(who.login, who.password));
            t.global->SOAPHeader.ID_Naprav = direction;
            g = t.global.get();
        }
        t.frame = std::make_unique<TDealsFrame>(nullptr, layouts.filePath(QString::fromLatin1(name) + ".ini"));
        t.frame->resize(1200, 500);
        t.frame->InitialisationFrame(vemlo::TScreenContext{g, &t.window, [] { return QStringLiteral("12:00:00"); }, {}});
        t.frame->show();
    };
    // Refreshes the deals and returns the ids of those on lot 5. The running counter may still be
    // zero right after the refresh, so the wait also asks for a call beyond the number recorded
    // before it. The second wait lets the grid catch up with the count the module received.
    auto dealsOfLot5 = [&](DealsTerminal& t) {
        TDealsDataModule& dm = *t.frame->DataModule();
        const int before = int(ex.control().calls().size());
        t.frame->refresh(0);
        EXPECT_TRUE(pumpUntil([&] { return int(ex.control().calls().size()) > before && dm.FDealsIsRunning == 0; }));
        EXPECT_TRUE(pumpUntil([&] {
            auto* grid = t.frame->findChild<QTableView*>(QStringLiteral("grdDeals"));
            return grid && grid->model()->rowCount() == dm.FDealsCount;
        }));
        std::vector<int> ids;
        const vemlo::MemTable& deals = dm.cdsDeals;
        for (int r = 0; r < deals.rowCount(); ++r)
            if (deals.rowAt(r).asInteger(deals.fieldIndex(QStringLiteral("NumLot"))) == 5)
                ids.push_back(int(deals.rowAt(r).asInteger(deals.fieldIndex(QStringLiteral("IdDeal")))));
        return ids;
    };

    open(ownerOfLot5(), trading::Direction::Seller);
    searchLot5();
    openQueue();
    const auto* m = frame->model();
    const int buyerId = int(m->cdsAlterDemandsThird.asInteger(QStringLiteral("IdTrader")));
    const auto buyerLogin = db().queryOne("SELECT login FROM traders WHERE id = ?", {I(buyerId)});
    ASSERT_TRUE(buyerLogin);
    // Names the buyer's login by elimination, with Lukashevich as the remaining choice; the
    // assertion after it stops the test if the counter-demand belongs to a fourth trader.
    const Who buyer = buyerLogin->text(0) == "petrov" ? kPetrov : buyerLogin->text(0) == "zhuk" ? kZhuk : kLukashevich;
    ASSERT_EQ(buyerLogin->text(0), buyer.login);

    DealsTerminal sellers, buyers;
    dealsScreen(sellers, global.get(), {}, trading::Direction::Seller, "seller");
    dealsScreen(buyers, nullptr, buyer, trading::Direction::Buyer, "buyer");
    // Both screens are empty for lot 5 beforehand, so a deal found later can come from this
    // acceptance alone.
    EXPECT_TRUE(dealsOfLot5(sellers).empty()) << "no deal on the lot yet";
    EXPECT_TRUE(dealsOfLot5(buyers).empty());

    find<QPushButton>("btnAgree")->click();
    find<QPushButton>("btnOwnCorrect")->click();
    ASSERT_TRUE(boxes.empty()) << boxes.front().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !window.of(vemlo::WM_DEMAND_RESULT).empty() && idle(); }));
    EXPECT_EQ(window.of(vemlo::WM_DEMAND_RESULT).back(), 1);
    const auto deal = db().queryOne("SELECT id FROM deals WHERE lot_id = "
                                    "(SELECT id FROM lots WHERE session_id = ? AND num_lot = 5)",
                                    {I(kLiveSession)});
    ASSERT_TRUE(deal);
    // Comparing whole lists demands exactly one deal with the stored id, so a doubled row would
    // fail as well as a missing one.
    EXPECT_EQ(dealsOfLot5(sellers), std::vector<int>{deal->i32(0)}) << "on the seller's deals screen";
    EXPECT_EQ(dealsOfLot5(buyers), std::vector<int>{deal->i32(0)}) << "on the buyer's deals screen";
    EXPECT_TRUE(reactions->errors.empty()) << reactions->errors.front().toStdString();
    // The deals screens go while the modules they use still exist; the seller's uses the fixture's
    // module, which TearDown destroys later.
    buyers.frame.reset();
    sellers.frame.reset();
}

// The delivery terms are the seller's to change on his own lot, and a changed term is marked
// against the counter-demand at once.
TEST_F(ThirdPeriodFrameTest, TheSellerChangesTheDeliveryTermsOfHisLotAndTheyAreMarkedAgainstTheCounterDemand) {
    open(ownerOfLot5(), trading::Direction::Seller);
    searchLot5();
    openQueue();
    auto* m = frame->model();
    auto* grid = find<vemlo::PropertyGrid>("GridOwnInfo");
    for (const char* row : {"IdUslPost", "DeliveryCondition"})
        EXPECT_TRUE(grid->valueIndex(QString::fromLatin1(row)).flags() & Qt::ItemIsEditable) << row;
    // The same standard term as the counter-demand's, so the detail is what is compared.
    ASSERT_TRUE(grid->setFieldValue(QStringLiteral("IdUslPost"), m->cdsAlterDemandsThird.asString(QStringLiteral("IdUslPost"))));
    // Read once before typing, as both cases are built from it.
    const QString theirs = m->cdsAlterDemandsThird.asString(QStringLiteral("DeliveryCondition"));
    // Types the detail through the row's editor and closes it. The deferred deletion is delivered
    // at the end so that the second call finds its new editor and not the first one.
    auto type = [&](const QString& text) {
        grid->setFocus();
        grid->editField(QStringLiteral("DeliveryCondition"));
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr) << "the detail is typed";
        editor->setText(text);
        grid->post();
        QCoreApplication::processEvents(); // the differences are marked once the entry is written
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    struct Case {
        const char* what;
        QString text;
        bool differs;
    };
    // The order shows both directions: a text with an addition brings the mark, and the
    // counter-demand's own text then removes it. The reverse order would end on a mark and leave
    // its removal untested.
    const Case cases[] = {
        {"another detail", theirs + QStringLiteral(", склад покупателя"), true},
        {"the counter-demand's own", theirs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        type(c.text);
        EXPECT_EQ(m->cdsDemandThirdInfo.asString(QStringLiteral("DeliveryCondition")), c.text);
        EXPECT_EQ(frame->Differences().contains(QStringLiteral("deliverycondition")), c.differs);
        EXPECT_EQ(alterBackground("DeliveryCondition"), c.differs ? QColor(0xFF, 0xCA, 0xB0) : QColor(0xC0, 0xC0, 0xC0));
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

} // namespace
