// The demands screen driven through its widgets against the stand-in exchange: a buyer's bid seen by the
// buyer and the seller, a seller's correction, a counter-demand through the queue and its withdrawal,
// paging, search, sort and the demand kinds, the button table of the periods, the premium limits, the
// VAT texts, failed submissions, the keyboard and the kept layout. With VEMLO_SCREENSHOT_DIR set, the
// list and each panel mode are saved there as pictures.
#include "demands/DemandsFrame.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WorkerTestSupport.h"
#include "tests/core_ui/FakeScreens.h"
#include "tests/core_ui/Fixture.h"
#include "tests/exchange/FloorFixture.h"
#include "tests/support/BoardTerminal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/RecordedAlerts.h"
#include "tests/support/WhenShown.h"

#include "base/Globals.h"
#include "base/Utility.h"
#include "conditions/DeliveryPeriod.h"
#include "conditions/PaymentConditions.h"
#include "core/GlobalDataModule.h"
#include "core/MainForm.h"
#include "core/WindowMessages.h"
#include "demands/DemandPricing.h"
#include "demands/DemandTables.h"
#include "server/TradingCodes.h"
#include "widgets/ChangeHighlight.h"
#include "widgets/HeaderLayoutStore.h"
#include "widgets/PropertyGrid.h"
#include "widgets/StaleMark.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

// Readable texts in the failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
namespace demands {
// GoogleTest finds PrintTo through the namespace of its argument, so this overload has to stand
// beside TCellStyle. A failed comparison then prints something like "#ffffff/#000000 bold" instead
// of raw bytes.
inline void PrintTo(const TCellStyle& s, std::ostream* os) {
    *os << s.background.name().toStdString() << "/" << s.text.name().toStdString() << (s.bold ? " bold" : "");
}
} // namespace demands

namespace vemlo {
namespace {

using namespace vemlo::test;
namespace mode = trading::ActionMode;

// One trader's terminal: the global data module, the screen, the recorded boxes and posted messages.
struct Terminal {
    QTemporaryDir dir;
    std::unique_ptr<TGlobalDataModule> global;
    testing_support::RecordingWindow window;
    testing_ui::NoWorker worker;
    testing_ui::CallLog log;
    // Built on log, which must therefore be declared above it.
    testing_ui::FakeDialogs formDialogs{log};
    std::unique_ptr<TMainForm> form;       // the real main window, when asked for
    std::unique_ptr<TDemandsFrame> owned;  // the screen without a main window
    // Does not own the screen. It points into owned, or to the frame handed to the main window, so
    // the helpers work the same way in both set-ups.
    TDemandsFrame* frame = nullptr;
    // Direction and session type are process-wide globals in the program. Each terminal keeps its
    // own pair, and use() copies it over before that trader acts.
    int direction = 0;
    int sessionType = 0;
    std::vector<QString> errors, infos, questions;
    // Filled through the screen context that open() passes to a screen without a main window.
    // Inside a main window it stays empty.
    std::vector<QString> transportErrors;
    std::function<void(bool)> staleListener; // what the screen registered for the stale mark
    // The reply to a question box. It is yes unless a test sets it to false before it presses the
    // button.
    bool answer = true;

    // The recorded lists, the listener and the answer are declared after the screen and would be
    // destroyed before it. Ending the screen here means that a callback made while it closes still
    // finds them alive.
    ~Terminal() {
        owned.reset();
        form.reset();
    }
    TDemandsDataModule& dm() const { return *frame->DataModule(); }
    template <class W> W* find(const char* name) const {
        W* w = frame->findChild<W*>(QString::fromLatin1(name));
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // miss the failure names the widget and the caller receives null.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    // The window records what a screen without a main window posts. For a terminal opened with
    // inWindow the list is empty, and the status line is the thing to check.
    std::vector<qintptr> results() const { return window.of(WM_DEMAND_RESULT); }
    QString statusLine() const {
        return form ? form->findChild<QLabel*>(QStringLiteral("lblCurrentState"))->text() : QString();
    }
};

class DemandsScreen : public TradingFloorTest {
protected:
    QStringList savedCurrencies = CurrencyList;
    // One directory for the whole test, not one per terminal: the layout test opens a second
    // terminal and expects it to read what the first one saved.
    QTemporaryDir layoutDir; // the screens' layout file of this test (the tests run side by side)
    QString layoutFile() const { return layoutDir.filePath(QStringLiteral("layout.ini")); }

    void SetUp() override {
        TradingFloorTest::SetUp();
        // JPY is in the list for the VAT and limit test, which needs a currency rounded to whole
        // units beside those with two decimals.
        CurrencyList = {"933", "BYN", "2", "1", "840", "USD", "2", "1", "978", "EUR", "2", "1", "392", "JPY", "0", "1"};

    }
    void TearDown() override {
        // These globals outlive the fixture, so they are set back for the next test in the same
        // process.
        CurrencyList = savedCurrencies;
        PageRowCount = 1;
        TradeDirection = 0;
        CurrentSessionType = 0;
    }

    // The trader's terminal with the period active; inWindow: inside a real main window.
    std::unique_ptr<Terminal> open(Who who, int direction, int period, bool inWindow = false,
                                   int sessionType = trading::SessionType::Ordinary, int session = kLiveSession) {
        auto t = std::make_unique<Terminal>();
        t->direction = direction;
        t->sessionType = sessionType;
        // Comes before the data module and the frame are built, so that whatever they read from
        // the globals during construction belongs to this trader and not to the one opened before.
        use(*t);
        t->global = std::make_unique<TGlobalDataModule>(t->dir.filePath("vemlodesk"), makeSettings(t->dir, ex.tradingEndpoint()));
        t->global->SOAPHeader = headerOf(login(who.login, who.password), session);
        t->global->SOAPHeader.ID_Naprav = direction;
        // The exchange has one period for all terminals of a test. Opening a second terminal with
        // another period would change it for the first as well.
        ex.control().setPeriodState(period, trading::PeriodState::Active);
        t->global->PeriodData.per_ID_State = trading::PeriodState::Active;
        t->global->PeriodData.per_ID_Type_Period = period;
        t->global->StartGetIncoterms();
        // The VAT rates and the trader's clients arrive in the background. Waiting here means that
        // a panel opened later finds its choice lists filled; the tests on VAT rates and client
        // branches read these tables directly.
        EXPECT_TRUE(pumpUntil([&] { return t->global->cdsAct.rowCount() > 0 && t->global->cdsTraderClients.rowCount() > 0; }));
        if (inWindow) {
            TMainFormOptions options;
            options.Dialogs = &t->formDialogs;
            options.WorkerFactory = t->worker.factory();
            options.LogOff = [] {};
            TMainScreens screens{};
            // The frame is created without an owner in the Terminal and passed to the main window
            // in the slot of its tab. The fixture does not initialise it in this branch.
            t->frame = new TDemandsFrame(nullptr, {}, layoutFile());
            screens[tabDemands] = t->frame;
            t->form = std::make_unique<TMainForm>(*t->global, screens, options);
        } else {
            t->owned = std::make_unique<TDemandsFrame>(nullptr, TDemandsOptions{}, layoutFile());
            t->frame = t->owned.get();
            // The callbacks capture the plain pointer. It stays valid after the return because
            // moving a unique_ptr does not move the object it owns.
            Terminal* raw = t.get();
            t->frame->initialise(TScreenContext{t->global.get(), &t->window, [] { return QStringLiteral("12:00:00"); },
                                                [raw](const std::exception& e) {
                                                    raw->transportErrors.push_back(QString::fromUtf8(e.what()));
                                                },
                                                [raw](std::function<void(bool)> listener) {
                                                    // Keeps the listener so that a test can play the
                                                    // part of the link, and calls it once with false, so
                                                    // the screen starts with an up-to-date list.
                                                    raw->staleListener = listener;
                                                    listener(false);
                                                }});
        }
        Terminal* raw = t.get();
        // Replaces the information, error and question boxes, in that order, with recorders. A
        // real box would wait for a click and stop the test.
        t->frame->SetDialogs({[raw](const QString&, const QString& text) { raw->infos.push_back(text); },
                              [raw](const QString&, const QString& text) { raw->errors.push_back(text); },
                              [raw](const QString&, const QString& text) {
                                  raw->questions.push_back(text);
                                  return raw->answer;
                              }});
        t->frame->resize(1400, 800);
        // Set at the end of each open(), so a test that wants another page size has to set it
        // after opening its terminal.
        PageRowCount = 20;
        return t;
    }
    // The process-wide trader state of the terminal about to act.
    void use(const Terminal& t) {
        // Two traders share one process here, so the helpers call this before they press or load
        // anything. Without it a seller's screen would act with the direction of the buyer who
        // went before.
        TradeDirection = t.direction;
        CurrentSessionType = t.sessionType;
    }
    void idle(Terminal& t) {
        // One answer can start the next request, for instance a page that leads to the details of
        // its focused row. The terminal is at rest when all four running counts are 0 together.
        ASSERT_TRUE(pumpUntil([&] {
            const auto& m = t.dm();
            return m.FDemandsIsRunning == 0 && m.FDemandInfoIsRunning == 0 && m.FAlterDemansIsRunning == 0 &&
                   m.FAlterDemandInfoIsRunning == 0;
        }));
        // Delivers what is still queued once the requests are done, so that the widgets have
        // caught up with the tables before a test reads them.
        QCoreApplication::processEvents();
    }
    // The page after a refresh, as the main window's message asks for it.
    void refreshed(Terminal& t) {
        use(t);
        // The clock of these screens gives the same "12:00:00" each time, so the text cannot show
        // a change by itself. It is emptied first, and text in the label again means that a new
        // page has been shown.
        t.frame->findChild<QLabel*>("lblRefreshTime")->setText(QString());
        t.frame->refresh(0);
        ASSERT_TRUE(pumpUntil([&] { return !t.frame->findChild<QLabel*>("lblRefreshTime")->text().isEmpty(); }));
        idle(t);
    }
    // The lot searched for through the search box: the page holds it alone, focused.
    void showLot(Terminal& t, int numLot) {
        use(t);
        t.find<QLineEdit>("edSearchLot")->setText(QString::number(numLot));
        t.button("btnSearchApply")->click();
        ASSERT_TRUE(pumpUntil([&] {
            // The row count alone is not enough: the page before may also have held one row, for
            // another lot. The number settles it.
            return t.dm().cdsDemands.rowCount() == 1 && t.dm().cdsDemands.asInteger(QStringLiteral("NumLot")) == numLot;
        }));
        idle(t);
        // The action buttons work on the focused demand, so a page without a focused row would
        // make the next press() pointless.
        ASSERT_TRUE(t.frame->GridDemands()->currentIndex().isValid());
    }
    // An action button pressed; the details of the focused demand arrive.
    void press(Terminal& t, const char* name) {
        use(t);
        // Read before the click, as the lot whose details are expected. If details of the same lot
        // are shown already, the condition below holds at once and idle() does the waiting.
        const int lot = int(t.dm().cdsDemands.asInteger(QStringLiteral("NumLot")));
        // A second press of the same action button closes the panel and empties the details.
        // press() therefore suits a closed panel or a change to another mode; repeated in one mode
        // it would time out.
        t.button(name)->click();
        ASSERT_TRUE(pumpUntil([&] {
            return t.dm().cdsDemandInfo.rowCount() == 1 && t.dm().cdsDemandInfo.asInteger(QStringLiteral("NumLot")) == lot;
        })) << name;
        idle(t);
    }
    StepSpinBox* spin(Terminal& t, const char* field) {
        // Moves to the row and opens its editor. The result is null when the row's editor is not a
        // step box, which the callers check; after a click elsewhere they fetch it again rather
        // than keep the old pointer.
        t.frame->GridDemandInfo()->editField(QString::fromLatin1(field));
        return qobject_cast<StepSpinBox*>(t.frame->GridDemandInfo()->fieldDelegate()->openEditor());
    }
    // Types a text into the field's editor and ends the entry with Enter.
    void type(Terminal& t, const char* field, const QString& text) {
        PropertyGrid* g = t.frame->GridDemandInfo();
        g->editField(QString::fromLatin1(field));
        auto* e = qobject_cast<QLineEdit*>(g->fieldDelegate()->openEditor());
        ASSERT_NE(e, nullptr) << field;
        e->selectAll();
        QTest::keyClicks(e, text);
        QTest::keyClick(e, Qt::Key_Return);
    }
    // Types a text into the first good's cell of the field and ends the entry with Enter.
    void typeGood(Terminal& t, const char* field, const QString& text) {
        QTableView* goods = t.frame->GridCombinedDemands();
        // The view knows column numbers and not field names, so the model translates. A name it
        // does not know gives a negative number, caught by the assertion below.
        const int col = static_cast<MemTableModel*>(goods->model())->columnOfField(QString::fromLatin1(field));
        ASSERT_GE(col, 0) << field;
        goods->setCurrentIndex(goods->model()->index(0, col));
        goods->edit(goods->currentIndex());
        auto* cell = goods->findChild<QLineEdit*>();
        ASSERT_NE(cell, nullptr) << field;
        cell->selectAll();
        // Replaces the selected text in one go. The Enter that follows ends the entry, and idle()
        // waits for any request that the new value causes.
        cell->insert(text);
        QTest::keyClick(cell, Qt::Key_Return);
        idle(t);
    }
    int callsOf(const std::string& operation) {
        int n = 0;
        for (const auto& call : ex.control().calls()) n += call.operation == operation;
        return n;
    }
    LotPick plainLot(int offset = 0) {
        // offset is a bound on the lot number, not a number of lots to skip: plainLot(20) looks
        // among lots 21 and up. The other conditions leave a lot with no bids and no
        // counter-demands, so the expected counts start at 0.
        return pick(kLiveSession, "l.combined = 0 AND d.trader_id = 1 AND l.quota IS NULL AND NOT EXISTS("
                                  "SELECT 1 FROM demands x WHERE x.lot_id = l.id AND x.kind <> 0) AND l.num_lot > " +
                                      std::to_string(offset));
    }
    static int column(const Terminal& t, const char* field) {
        return t.dm().dsDemands.columnOfField(QString::fromLatin1(field));
    }
    static QString listText(const Terminal& t, int row, const char* field) {
        // Takes the text as the list displays it, which can differ from the value stored in the
        // table, as with the time column that also carries the number of bids.
        return t.dm().dsDemands.index(row, column(t, field)).data().toString();
    }
    void screenshot(Terminal& t, const QString& name) {
        const QString folder = qEnvironmentVariable("VEMLO_SCREENSHOT_DIR");
        // Without the variable this does nothing, so ordinary tests can call it freely.
        if (folder.isEmpty()) return;
        QWidget* w = t.form ? static_cast<QWidget*>(t.form.get()) : t.frame;
        w->resize(1500, 900);
        w->show();
        // The window needs a moment to lay itself out and paint after it is shown; a picture taken
        // at once could be incomplete.
        QTest::qWait(300);
        w->grab().save(folder + u'/' + name + QStringLiteral(".png"));
    }
};

TEST_F(DemandsScreen, ABuyersBidIsRefusedBelowTheCurrentValueAcceptedAtItAndSeenByTheSeller) {
    const LotPick lot = plainLot();
    ASSERT_GT(lot.lotId, 0);
    auto seller = open(kKovalev, trading::Direction::Seller, trading::PeriodType::Second);
    // Opened inside a real main window because the test reads the result from its status line. The
    // seller's terminal stays open beside it, and the helpers switch the globals between the two.
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second, true);
    showLot(*seller, lot.numLot);
    const int sellerImageBefore = int(seller->dm().cdsDemands.asInteger(QStringLiteral("IdImage")));
    showLot(*buyer, lot.numLot);
    press(*buyer, "btnAddDemand");
    EXPECT_TRUE(buyer->frame->InfoPanelOpen());
    EXPECT_EQ(buyer->find<QLabel>("lblNameInfo")->text(), QStringLiteral("Заявка на покупку"));
    EXPECT_EQ(buyer->button("btnEditDemandInfo")->text(), QStringLiteral("Купить лот №") + QString::number(lot.numLot));
    const double current = buyer->frame->OldPrice();
    ASSERT_GT(current, 0);

    // One step down through the premium row's spin buttons: below the current value.
    StepSpinBox* premium = spin(*buyer, "CUR_PREMIUM");
    ASSERT_NE(premium, nullptr);
    // With a read-only text the step buttons and the arrow keys are the ways to change the value,
    // so it moves by whole price steps.
    EXPECT_TRUE(premium->findChild<QLineEdit*>()->isReadOnly()) << "the premium is stepped, never typed";
    premium->stepBy(-1);
    ASSERT_LT(buyer->frame->LotOfferValue(), current);
    ex.control().clearCalls();
    buyer->button("btnEditDemandInfo")->click();
    // Compares the whole list, so a second message would fail too. The screen makes this check
    // itself, and the count below confirms that no bid went out.
    ASSERT_EQ(buyer->errors, (std::vector<QString>{QStringLiteral("Цена должна быть больше текущей")}));
    EXPECT_EQ(callsOf("AddOppositeDemand"), 0) << "refused before anything is sent";

    // The Up key on the focused row steps back to the current value: accepted.
    buyer->errors.clear();
    // The click on the confirm button may have closed the earlier editor, so it is opened anew
    // instead of reusing the old pointer.
    premium = spin(*buyer, "CUR_PREMIUM");
    ASSERT_NE(premium, nullptr);
    QTest::keyClick(premium, Qt::Key_Up);
    // One step down and one step up should cancel out, but decimal steps are not exact in a
    // double, hence the small tolerance.
    EXPECT_NEAR(buyer->frame->LotOfferValue(), current, 1e-6);
    buyer->button("btnEditDemandInfo")->click();
    ASSERT_TRUE(pumpUntil([&] { return !buyer->frame->Locked(); }));
    idle(*buyer);
    // The result is posted as a message rather than reported by a direct call, so the queue has to
    // be emptied before the status line is read.
    QCoreApplication::sendPostedEvents();
    // The message after << is evaluated when the check fails, and then the list has an entry.
    // Calling front() on an empty list therefore does not happen here or in the similar checks
    // below.
    EXPECT_TRUE(buyer->errors.empty()) << buyer->errors.front().toStdString();
    EXPECT_EQ(callsOf("AddOppositeDemand"), 1);
    EXPECT_EQ(bidsOn(lot.lotId), 1);
    EXPECT_EQ(buyer->statusLine(), QStringLiteral("Заявка принята"));
    EXPECT_EQ(buyer->dm().cdsDemands.asInteger(QStringLiteral("IdImage")), demands::image::OwnBidLeads);
    // The time column begins with the number of bids and a slash, so "1/" means that one bid
    // stands on the lot.
    EXPECT_TRUE(listText(*buyer, 0, "Time").startsWith(QStringLiteral("1/"))) << listText(*buyer, 0, "Time").toStdString();

    // The seller sees the buyer's bid leading after the next refresh.
    refreshed(*seller);
    // Makes sure that the icon really changed: had another's bid led from the start, the next
    // check would prove nothing.
    EXPECT_NE(sellerImageBefore, demands::image::OtherBidLeads);
    EXPECT_EQ(seller->dm().cdsDemands.asInteger(QStringLiteral("IdImage")), demands::image::OtherBidLeads);
    EXPECT_TRUE(listText(*seller, 0, "Time").startsWith(QStringLiteral("1/")));
    EXPECT_EQ(listText(*seller, 0, "Cost"), listText(*buyer, 0, "Cost")) << "the same leading value";
}

TEST_F(DemandsScreen, ASellerCorrectsHisOwnLotButNeitherAnUnchangedOneNorAnothersLot) {
    const LotPick own = plainLot();
    ASSERT_GT(own.lotId, 0);
    const LotPick others = pick(kLiveSession, "l.combined = 0 AND d.trader_id <> 1");
    ASSERT_GT(others.lotId, 0);
    auto seller = open(kKovalev, trading::Direction::Seller, trading::PeriodType::First);
    seller->frame->refresh(0);
    idle(*seller);
    // isVisibleTo() asks whether the button would be seen if the frame were. The frame itself is
    // not shown in this test, so isVisible() would be false for any button.
    EXPECT_TRUE(seller->button("btnEditDemand")->isVisibleTo(seller->frame));
    showLot(*seller, own.numLot);
    press(*seller, "btnEditDemand");
    EXPECT_EQ(seller->find<QLabel>("lblNameInfo")->text(), QStringLiteral("Корректировка заявки"));
    EXPECT_TRUE(seller->button("btnEditDemandInfo")->isEnabled());

    ex.control().clearCalls();
    seller->button("btnEditDemandInfo")->click();
    // The details still equal what was loaded, so the screen turns the correction down before it
    // asks the exchange.
    EXPECT_EQ(seller->errors, (std::vector<QString>{QStringLiteral("Данные не изменились, заявка не принята")}));
    EXPECT_EQ(callsOf("EditEngDemand"), 0) << "nothing sent";

    // A premium one step higher through the premium row's arrow key; the quantity row takes no entry.
    seller->errors.clear();
    EXPECT_FALSE(seller->frame->GridDemandInfo()->editModel()->isFieldEditable(
        seller->dm().cdsDemandInfo.fieldIndex(QStringLiteral("LotValue"))));
    // The premium is kept as text for display, so TextNumber turns it into a number before the
    // step is added.
    const double premiumBefore = demands::TextNumber(seller->dm().cdsDemandInfo.asString(QStringLiteral("CUR_PREMIUM")));
    StepSpinBox* premium = spin(*seller, "CUR_PREMIUM");
    ASSERT_NE(premium, nullptr);
    QTest::keyClick(premium, Qt::Key_Up);
    // One press of the key is worth one price step: with a premium of 2 and a step of 0.5 the row
    // must hold 2.5.
    EXPECT_DOUBLE_EQ(demands::TextNumber(seller->dm().cdsDemandInfo.asString(QStringLiteral("CUR_PREMIUM"))),
                     premiumBefore + seller->dm().cdsDemandInfo.asFloat(QStringLiteral("PriceStep")));
    seller->button("btnEditDemandInfo")->click();
    ASSERT_TRUE(pumpUntil([&] { return !seller->frame->Locked(); }));
    idle(*seller);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(seller->errors.empty()) << seller->errors.front().toStdString();
    EXPECT_EQ(callsOf("EditEngDemand"), 1);
    EXPECT_EQ(count("SELECT corrected FROM demands WHERE id = ?", {std::int64_t(own.demandId)}), 1);
    // Exactly one result message, carrying the mode of the submission. A value of 0 would mean an
    // unlock with nothing accepted.
    EXPECT_EQ(seller->results(), (std::vector<qintptr>{mode::Correction}));
    EXPECT_EQ(seller->dm().cdsDemands.asInteger(QStringLiteral("PrCorrect")), 1);
    // The row is both corrected and focused, and the style for the two together is expected, not
    // the one for a corrected row without focus.
    EXPECT_EQ(seller->frame->CellStyle(seller->frame->GridDemands(), 0, column(*seller, "NameGood")),
              demands::style::EditSelected())
        << "the focused corrected demand";

    // Another seller's lot: the panel follows the focus, the confirm button is off.
    showLot(*seller, others.numLot);
    ASSERT_TRUE(pumpUntil([&] { return seller->dm().cdsDemandInfo.asInteger(QStringLiteral("NumLot")) == others.numLot; }));
    idle(*seller);
    EXPECT_FALSE(seller->button("btnEditDemandInfo")->isEnabled());
    EXPECT_FALSE(seller->frame->GridDemandInfo()->editModel()->isFieldEditable(
        seller->dm().cdsDemandInfo.fieldIndex(QStringLiteral("Kotirovka"))));
    ex.control().clearCalls();
    // A disabled button ignores click(), so the empty call count confirms that this route to a
    // submission is closed for another seller's lot.
    seller->button("btnEditDemandInfo")->click();
    EXPECT_EQ(callsOf("EditEngDemand"), 0);
}

TEST_F(DemandsScreen, ACounterDemandWithItsOwnConditionsReachesTheExchangeShowsItsDifferencesAndIsWithdrawn) {
    const LotPick lot = plainLot(10);
    ASSERT_GT(lot.lotId, 0);
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    showLot(*buyer, lot.numLot);
    press(*buyer, "btnAddAlterDemand");
    EXPECT_EQ(buyer->find<QLabel>("lblNameInfo")->text(), QStringLiteral("Встречная заявка на покупку"));
    EXPECT_EQ(buyer->button("btnEditDemandInfo")->text(), QStringLiteral("Подать заявку"));
    PropertyGrid* grid = buyer->frame->GridDemandInfo();
    EXPECT_FALSE(grid->valueIndex(QStringLiteral("CUR_PREMIUM")).isValid()) << "no premium row in this mode";

    // Both conditions through their "..." buttons, composed in the real editors: 40 % in advance on an
    // invoice within 3 days, the rest deferred 15 days; the delivery period saved as it is.
    testing_support::ModalBoxes boxes; // a refusal inside an editor must not hang the test
    // A copy, taken before the editor changes the condition. The check further down uses it to
    // show that 40 % was not simply the lot's own value.
    const TPaymentCondition before = buyer->dm().FPaymentCondition;
    // The click opens a modal window and returns when that window has closed. The code that
    // operates the window must therefore be in place before dots() is called.
    auto dots = [&](const char* field) {
        grid->editField(QString::fromLatin1(field));
        QWidget* editor = grid->fieldDelegate()->openEditor();
        ASSERT_NE(editor, nullptr) << field;
        auto* button = editor->findChild<QToolButton*>(QStringLiteral("ellipsisButton"));
        ASSERT_NE(button, nullptr);
        button->click();
    };
    {
        // Acts once the editor appears, from inside its own event loop. It has to press the save
        // button at the end, or the click that opened the window would not return.
        testing_support::WhenShown<TFPaymentConditions> drive([](TFPaymentConditions* w) {
            auto* volume = w->findChild<QComboBox*>(QStringLiteral("cbDeliveryValue"));
            // Chosen by the value stored with the entry rather than by its position, so a
            // reordered list does not break the test. The moment of payment below is chosen the
            // same way.
            volume->setCurrentIndex(volume->findData(1));
            w->findChild<QSpinBox*>(QStringLiteral("nePrepayment"))->setValue(40);
            auto* moment = w->findChild<QComboBox*>(QStringLiteral("cbPrepaymentMoment"));
            moment->setCurrentIndex(moment->findData(2));
            w->findChild<QSpinBox*>(QStringLiteral("nePrepaymentPeriod"))->setValue(3);
            w->findChild<QSpinBox*>(QStringLiteral("neDelayPeriod"))->setValue(15);
            w->findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
        });
        dots("UslOpl");
        // If the window had not appeared, none of the entries would have been made, and the checks
        // on the condition would fail for a less obvious reason.
        ASSERT_TRUE(drive.fired());
    }
    {
        testing_support::WhenShown<TFDeliveryPeriod> drive(
            [](TFDeliveryPeriod* w) { w->findChild<QPushButton*>(QStringLiteral("btnSave"))->click(); });
        dots("DeliveryPeriod");
        ASSERT_TRUE(drive.fired());
    }
    ASSERT_TRUE(boxes.seen().empty()) << boxes.seen().front().text.toStdString();
    EXPECT_EQ(buyer->dm().FPaymentCondition.p_PREPAYMENT, 40);
    EXPECT_EQ(buyer->dm().FPaymentCondition.p_DEFERRED_TERM_1, 15);
    EXPECT_NE(before.p_PREPAYMENT, 40) << "a condition of its own";
    EXPECT_TRUE(buyer->dm().cdsDemandInfo.asString(QStringLiteral("UslOpl")).contains(QStringLiteral("15 банковских дней")))
        << buyer->dm().cdsDemandInfo.asString(QStringLiteral("UslOpl")).toStdString();

    // A place other than "-", a smaller quantity in the goods grid.
    const MemTable& places = buyer->dm().cdsLocation;
    ASSERT_GT(places.rowCount(), 0);
    // The dash stands for no place, so it must not be among the choices for a counter-demand.
    EXPECT_NE(places.rowAt(0).asString(places.fieldIndex(QStringLiteral("Name"))), QStringLiteral("-"))
        << "the dash is not offered";
    grid->setFieldValue(QStringLiteral("Location"), places.rowAt(0).value(places.fieldIndex(QStringLiteral("Name"))));
    const MemTable& countries = buyer->dm().cdsCountryFirmMade;
    ASSERT_GT(countries.rowCount(), 0) << "the client's countries and makers";
    grid->setFieldValue(QStringLiteral("CountryFirmMade"),
                        countries.rowAt(0).value(countries.fieldIndex(QStringLiteral("CountryFirmMade"))));
    // Closes the edit of the details before the quantity goes in through the other grid, so that
    // both changes are part of the demand that is sent.
    grid->post();
    const double quantity = buyer->dm().cdsCombinedDemands.rowAt(0).asFloat(
        buyer->dm().cdsCombinedDemands.fieldIndex(QStringLiteral("LotValue")));
    // The format with no decimals writes a plain whole number: for a quantity of 100 the text
    // typed is "99". The details must follow, since this lot has one good.
    typeGood(*buyer, "LotValue", QString::number(quantity - 1, 'f', 0));
    EXPECT_DOUBLE_EQ(buyer->dm().cdsDemandInfo.asFloat(QStringLiteral("LotValue")), quantity - 1);

    ex.control().clearCalls();
    buyer->button("btnEditDemandInfo")->click();
    ASSERT_TRUE(buyer->errors.empty()) << buyer->errors.front().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !buyer->frame->Locked(); }));
    idle(*buyer);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(buyer->errors.empty()) << buyer->errors.front().toStdString();
    EXPECT_EQ(callsOf("AddAlterDemand"), 1);
    EXPECT_EQ(buyer->results(), (std::vector<qintptr>{mode::CounterDemand}));
    auto stored = db().queryOne("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 2 AND status = 0",
                                {std::int64_t(lot.lotId)});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->i32(0), 1);

    // The queue: the counter-demand with its differences marked.
    buyer->button("btnCrossDemand")->click();
    // Waits for two tables because the differences are found by comparing the counter-demand with
    // the lot's own details; one without the other is not enough.
    ASSERT_TRUE(pumpUntil([&] { return buyer->dm().cdsAlterDemands.rowCount() == 1 && buyer->dm().cdsDemandInfo.rowCount() == 1; }));
    idle(*buyer);
    EXPECT_TRUE(buyer->frame->AlterPanelShown());
    EXPECT_EQ(buyer->find<QLabel>("lblInfoTopText")->text(), QStringLiteral("ВСТРЕЧНАЯ   "));
    EXPECT_TRUE(buyer->button("cxBtnDelAlter")->isVisibleTo(buyer->frame));
    buyer->frame->MarkAlterDifferences();
    // The differences are kept under field names in lower case, while AlterRowStyle() below is
    // asked with the name as the table spells it.
    EXPECT_TRUE(buyer->frame->AlterDifferences().contains(QStringLiteral("lotvalue")));
    // The payment terms appear under two field names, and a mark on either of them will do.
    EXPECT_TRUE(buyer->frame->AlterDifferences().contains(QStringLiteral("usloplata")) ||
                buyer->frame->AlterDifferences().contains(QStringLiteral("uslopl")));
    // The counter-check: the currency was left alone, so it must be neither in the set nor
    // coloured as changed.
    EXPECT_FALSE(buyer->frame->AlterDifferences().contains(QStringLiteral("valuta")));
    EXPECT_EQ(buyer->frame->AlterRowStyle(QStringLiteral("LotValue")), demands::style::Corrected());
    EXPECT_EQ(buyer->frame->AlterRowStyle(QStringLiteral("Valuta")), demands::style::ReadOnly());
    EXPECT_EQ(buyer->frame->CellStyle(buyer->frame->GridAlterDemands(), 0, 0), demands::style::MainSelected())
        << "the trader's own counter-demand, focused";

    ex.control().clearCalls();
    buyer->button("cxBtnDelAlter")->click();
    // The recorder answers yes, as answer was not touched, so the withdrawal goes ahead. The call
    // is then expected to be complete when the click returns.
    EXPECT_EQ(buyer->questions, (std::vector<QString>{QStringLiteral("Снять встречную заявку")}));
    EXPECT_EQ(callsOf("DelAlterDemand"), 1);
    stored = db().queryOne("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 2 AND status = 0",
                           {std::int64_t(lot.lotId)});
    EXPECT_EQ(stored->i32(0), 0) << "withdrawn";
}

TEST_F(DemandsScreen, PagingSearchSortAndKindsReachTheExchangeAndShowItsAnswer) {
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    buyer->frame->refresh(0);
    // Waits for the total, which is 0 until the first answer, before the labels are compared.
    ASSERT_TRUE(pumpUntil([&] { return buyer->dm().DemandsCount() == 320; }));
    idle(*buyer);
    auto text = [&](const char* name) { return buyer->find<QLabel>(name)->text(); };
    EXPECT_EQ(text("pCountDemands"), QStringLiteral("320"));
    EXPECT_EQ(text("pCurDemands"), QStringLiteral("1-20"));
    EXPECT_EQ(text("lblRefreshTime"), QStringLiteral("12:00:00"));
    EXPECT_FALSE(buyer->button("btnPrevPage")->isEnabled());
    EXPECT_TRUE(buyer->button("btnNextPage")->isEnabled());
    buyer->button("btnNextPage")->click();
    ASSERT_TRUE(pumpUntil([&] { return text("pCurDemands") == QStringLiteral("21-40"); }));
    EXPECT_TRUE(buyer->button("btnPrevPage")->isEnabled());
    EXPECT_EQ(buyer->dm().cdsDemands.rowCount(), 20);
    buyer->button("btnPrevPage")->click();
    ASSERT_TRUE(pumpUntil([&] { return text("pCurDemands") == QStringLiteral("1-20"); }));

    // The last page: the pages are counted, not the rows of the page.
    buyer->dm().UpdateDemands(16);
    ASSERT_TRUE(pumpUntil([&] { return text("pCurDemands") == QStringLiteral("301-320"); }));
    EXPECT_FALSE(buyer->button("btnNextPage")->isEnabled());

    // A name through the search box.
    ex.control().clearCalls();
    buyer->find<QLineEdit>("edSearchName")->setText(QStringLiteral("арматура"));
    buyer->button("btnSearchApply")->click();
    // Both limits are needed: the old total of 320 must have gone, and 0 would mean that nothing
    // matched.
    ASSERT_TRUE(pumpUntil([&] { return buyer->dm().DemandsCount() > 0 && buyer->dm().DemandsCount() < 320; }));
    idle(*buyer);
    EXPECT_GE(callsOf("GetFilterDemands"), 1);
    for (int r = 0; r < buyer->dm().cdsDemands.rowCount(); ++r)
        EXPECT_TRUE(listText(*buyer, r, "NameGood").contains(QStringLiteral("рматур"), Qt::CaseInsensitive));
    EXPECT_EQ(text("pCountDemands"), QString::number(buyer->dm().DemandsCount()));

    // A wrong number asks nothing.
    ex.control().clearCalls();
    buyer->find<QLineEdit>("edSearchLotValue")->setText(QStringLiteral("много"));
    buyer->button("btnSearchApply")->click();
    EXPECT_EQ(buyer->errors, (std::vector<QString>{QStringLiteral("Значение «Объём» должно быть числом")}));
    // Gives a request sent in error time to reach the exchange. Without the pause the count could
    // be 0 just because the call had not arrived yet.
    QTest::qWait(50);
    EXPECT_EQ(callsOf("GetFilterDemands"), 0);
    buyer->errors.clear();

    // Clearing: every field empty, all demands again.
    buyer->button("btnSearchClear")->click();
    EXPECT_TRUE(buyer->find<QLineEdit>("edSearchName")->text().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return buyer->dm().DemandsCount() == 320; }));
    idle(*buyer);

    // Sorted by name: the page comes in name order.
    QComboBox* sort = buyer->find<QComboBox>("cbSort");
    EXPECT_EQ(sort->itemText(0), QStringLiteral("Номер лота"));
    sort->setCurrentIndex(1);
    // Setting the index from code does not emit activated(), which Qt reserves for a choice by the
    // user. The test emits it itself, since that is the signal of a trader picking an entry.
    Q_EMIT sort->activated(1);
    // The exchange's own order by name, as any client reads it.
    auto direct = client(kPetrov);
    Filter byName;
    byName.size = 20;
    byName.orderBy = 1;
    // The expected order comes from the exchange through a separate client with the same page
    // size. Sorting the names in the test instead would compare two sets of sorting rules.
    const std::vector<int> expected = page(*direct, byName).lots();
    ASSERT_EQ(expected.size(), 20u);
    auto shown = [&] {
        std::vector<int> out;
        for (int r = 0; r < buyer->dm().cdsDemands.rowCount(); ++r) out.push_back(listText(*buyer, r, "NumLot").toInt());
        return out;
    };
    // Comparing the lot numbers in sequence checks the content of the page and its order together.
    // The wait covers the time in which the old page is still shown.
    EXPECT_TRUE(pumpUntil([&] { return shown() == expected; })) << "the page in the exchange's name order";
    idle(*buyer);
    EXPECT_EQ(buyer->frame->GridDemands()->toolTip(), QStringLiteral("Наименование"));

    // The buyer's own demands: the kind list reaches the own-bids query.
    QComboBox* kinds = buyer->find<QComboBox>("cbDemandFilter");
    ASSERT_EQ(kinds->count(), 2);
    EXPECT_EQ(kinds->itemText(1), QStringLiteral("Свои на покупку"));
    ex.control().clearCalls();
    kinds->setCurrentIndex(1);
    Q_EMIT kinds->activated(1);
    // The answer is an empty page, so there are no rows to wait for. The arrival of the call is
    // used instead, and idle() waits for its answer.
    ASSERT_TRUE(pumpUntil([&] { return callsOf("GetOwnBuyFilterDemands") >= 1; }));
    idle(*buyer);
    EXPECT_EQ(buyer->dm().DemandsCount(), 0) << "the buyer has no bids yet";
    // An empty result shows a plain "0", not a range such as "1-0".
    EXPECT_EQ(text("pCurDemands"), QStringLiteral("0"));
    EXPECT_FALSE(buyer->button("btnNextPage")->isEnabled());
}

TEST_F(DemandsScreen, TheRangeTextAndThePageButtonsFollowThePageArithmetic) {
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    // The figures follow from a page size of 20: the first number is (page - 1) * 20 + 1 and the
    // last adds the rows at hand. Page 3 of 45 demands starts at 41 and, with 5 rows, ends at 45.
    // A single demand is written "1" and not "1-1".
    struct Case { int count, page, rows; const char* range; bool prev, next; };
    const Case cases[] = {
        {45, 3, 5, "41-45", true, false}, {45, 2, 20, "21-40", true, true}, {45, 1, 20, "1-20", false, true},
        {1, 1, 1, "1", false, false},     {0, 1, 0, "0", false, false},     {15, 1, 15, "1-15", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        TDemandsPage page;
        // The tables of a page built by hand have no fields until these calls define them, and
        // setValue() below needs the fields.
        demands::defineDemands(page.Demands);
        demands::defineDatePost(page.DatePost);
        for (int i = 0; i < c.rows; ++i) {
            page.Demands.append();
            page.Demands.setValue(QStringLiteral("NumLot"), (c.page - 1) * 20 + i + 1);
            page.Demands.setValue(QStringLiteral("IdDemand"), 100000 + i);
            page.Demands.post();
        }
        page.DemandsCount = c.count;
        // The page number comes from the filter and not from the answer, so it is set before the
        // page is handed in. The exchange takes no part in this test.
        buyer->dm().FFilter.FrameNum = c.page;
        buyer->dm().OnGetDemands(std::move(page));
        EXPECT_EQ(buyer->find<QLabel>("pCurDemands")->text(), QString::fromLatin1(c.range));
        EXPECT_EQ(buyer->button("btnPrevPage")->isEnabled(), c.prev);
        EXPECT_EQ(buyer->button("btnNextPage")->isEnabled(), c.next);
    }
}

TEST_F(DemandsScreen, TheActionButtonsFollowTheDirectionAndThePeriodType) {
    auto t = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    // edit, bid, counter, withdraw, information, queue; -1: as before
    struct Case { int direction, type; int shown[6]; };
    // All cases run on one screen, one after the other, so -1 refers to what the case before left
    // behind. For a buyer in period type 2 that is the hidden withdraw button from period type 1.
    const Case cases[] = {
        {1, 1, {0, 0, 0, 0, 1, 0}}, {1, 2, {0, 1, 1, -1, 1, 1}}, {1, 3, {0, 0, 0, 0, 1, 0}}, {1, 4, {0, 1, 0, 0, 1, 0}},
        {2, 1, {1, 0, 0, 0, 1, 0}}, {2, 2, {0, 0, 0, 0, 1, 1}}, {2, 3, {0, 0, 0, 0, 0, 0}}, {2, 4, {0, 0, 0, 0, 1, 0}},
    };
    const char* names[6] = {"btnEditDemand", "btnAddDemand", "btnAddAlterDemand", "cxBtnDelAlter", "btnInfoDemand", "btnCrossDemand"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << ", period type " << c.type);
        TradeDirection = c.direction;
        bool before[6];
        // Recorded before the period is applied, because a -1 can be checked only against the
        // state just before the change.
        for (int b = 0; b < 6; ++b) before[b] = t->button(names[b])->isVisibleTo(t->frame);
        t->global->PeriodData.per_ID_Type_Period = c.type;
        // The period is changed in the data module and applied by hand, with no exchange involved.
        // This isolates the table of buttons from the way a period change arrives.
        t->frame->ApplyPeriodState();
        for (int b = 0; b < 6; ++b)
            EXPECT_EQ(t->button(names[b])->isVisibleTo(t->frame), c.shown[b] < 0 ? before[b] : c.shown[b] == 1) << names[b];
        EXPECT_EQ(t->frame->CurIdPeriodState(), c.type);
    }
}

TEST_F(DemandsScreen, SwitchingThePeriodTypeClosesThePanelAndTypeThreeLeavesOnlyInformation) {
    const LotPick lot = plainLot();
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    buyer->frame->refresh(0);
    idle(*buyer);
    showLot(*buyer, lot.numLot);
    press(*buyer, "btnInfoDemand");
    EXPECT_TRUE(buyer->frame->InfoPanelOpen());
    EXPECT_EQ(buyer->find<QLabel>("lblNameInfo")->text(), QStringLiteral("Информация по заявке"));
    // The same button again closes the panel; another one switches the mode without closing.
    buyer->button("btnInfoDemand")->click();
    EXPECT_FALSE(buyer->frame->InfoPanelOpen());
    EXPECT_EQ(buyer->dm().cdsDemandInfo.rowCount(), 0) << "closing empties the details";
    press(*buyer, "btnInfoDemand");
    // Pressing a different action button with the panel open switches its mode and loads the
    // details again; the panel does not close in between.
    press(*buyer, "btnAddDemand");
    EXPECT_TRUE(buyer->frame->InfoPanelOpen());
    EXPECT_EQ(buyer->frame->PrButton(), mode::PurchaseBid);

    buyer->global->PeriodData.per_ID_Type_Period = trading::PeriodType::Third;
    // Both the panel and the bid button belong to a period that has passed. Closing the panel
    // keeps the trader from confirming a bid the new period does not offer.
    buyer->frame->ApplyPeriodState();
    EXPECT_FALSE(buyer->frame->InfoPanelOpen());
    for (const char* name : {"btnEditDemand", "btnAddDemand", "btnAddAlterDemand", "cxBtnDelAlter", "btnCrossDemand"})
        EXPECT_FALSE(buyer->button(name)->isVisibleTo(buyer->frame)) << name;
    EXPECT_TRUE(buyer->button("btnInfoDemand")->isVisibleTo(buyer->frame));
}

TEST_F(DemandsScreen, ThePremiumLimitsRefuseMinusHundredAndThousandAndAcceptTheValuesWithin) {
    const LotPick lot = plainLot(20);
    ASSERT_GT(lot.lotId, 0);
    auto seller = open(kKovalev, trading::Direction::Seller, trading::PeriodType::First);
    seller->frame->refresh(0);
    idle(*seller);
    struct Case { const char* premium; bool refused; };
    // The limits themselves are allowed and the next values beyond them are not. The two accepted
    // premiums differ from each other, so the second is not turned down as an unchanged
    // correction.
    const Case cases[] = {{"-100", true}, {"1000", true}, {"-99,99", false}, {"999,99", false}};
    const QString limits = QStringLiteral("Значение \"Премия/скидка (%)\" должно быть в пределах от -99,99 до 999,99");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.premium);
        showLot(*seller, lot.numLot);
        // The panel may still be open from the round before. It is closed first, since press()
        // would otherwise close it and then wait for details that do not come.
        if (seller->frame->InfoPanelOpen()) seller->button("btnEditDemand")->click(); // closed, asked again
        press(*seller, "btnEditDemand");
        // Typed into the goods grid's premium column (open to the owner's correction); a value the
        // entry refuses is put in the premium row as a step could leave it, for the confirm check.
        typeGood(*seller, "Premium", QString::fromLatin1(c.premium));
        MemTable& d = seller->dm().cdsDemandInfo;
        // Compared as numbers, so that a different spelling of the same value still counts as
        // entered.
        const bool entered = demands::TextNumber(d.asString(QStringLiteral("CUR_PREMIUM"))) ==
                             demands::TextNumber(QString::fromLatin1(c.premium));
        EXPECT_EQ(entered, !c.refused);
        if (!entered) {
            d.edit();
            d.setValue(QStringLiteral("CUR_PREMIUM"), QString::fromLatin1(c.premium));
            d.post();
        }
        // The refused entry may already have left a message. Clearing it makes sure that the limit
        // text found below comes from the confirm button.
        seller->errors.clear();
        ex.control().clearCalls();
        seller->button("btnEditDemandInfo")->click();
        // Not asserted: a refused value does not lock the screen and ends the wait at once, an
        // accepted one waits for the exchange.
        pumpUntil([&] { return !seller->frame->Locked(); });
        idle(*seller);
        const bool limitShown = std::find(seller->errors.begin(), seller->errors.end(), limits) != seller->errors.end();
        EXPECT_EQ(limitShown, c.refused);
        EXPECT_EQ(callsOf("EditEngDemand"), c.refused ? 0 : 1);
        seller->button("btnEditDemand")->click();
    }
}

TEST_F(DemandsScreen, VatTextsLowerOfferLimitAndCurrencyChoiceOfTheBidPanel) {
    const LotPick lot = plainLot();
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    // The VAT texts: a negative rate is "Без НДС", an entry without a rate nothing, a rate its number.
    MemTable& vat = buyer->global->cdsAct;
    struct Vat { int id; QVariant value; const char* text; };
    // The ids are added by the test to the table that the server filled. A rate of -1 and a
    // missing rate look alike as "no number", yet the first needs a text and the second must stay
    // blank.
    const Vat rates[] = {{901, -1.0, "Без НДС"}, {902, QVariant(), ""}, {903, 20.0, "20"}};
    for (const Vat& v : rates) {
        vat.append();
        vat.setValue(QStringLiteral("ID"), v.id);
        vat.setValue(QStringLiteral("Value"), v.value);
        vat.post();
    }
    for (const Vat& v : rates)
        EXPECT_EQ(buyer->frame->GetActValue(v.id), QString::fromUtf8(v.text)) << v.id;
    EXPECT_EQ(buyer->frame->GetActValue(QVariant(987654)), QString()) << "not in the table";

    showLot(*buyer, lot.numLot);
    press(*buyer, "btnAddDemand");
    // The offer's lower limit is one price step of the whole lot with its VAT, rounded in the currency:
    // a 0-decimal currency rounds every part to whole units.
    const MemTable& g = buyer->dm().cdsCombinedDemands;
    struct Case { const char* currency; double step; const char* act; };
    const Case cases[] = {{"JPY", 1.37, "20"}, {"BYN", 1.37, "20"}, {"BYN", 2.5, "Без НДС"}};
    // Repeats the calculation by independent means and compares the result with the screen's
    // limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currency);
        // "Без НДС" is no number, so the rate becomes 0 and the VAT part of the sum below
        // vanishes.
        const bool vatNumber = demands::VatIsNumber(QString::fromUtf8(c.act));
        const double rate = vatNumber ? QString::fromUtf8(c.act).toDouble() : 0;
        const int decimals = QString::fromLatin1(c.currency) == u"JPY" ? 0 : 2;
        const double unit = std::pow(10.0, decimals);
        // Rounds to the decimals of the currency by scaling: with two decimals 2.746 becomes
        // 274.6, then 275, then 2.75; with none it is rounded to a whole number directly.
        auto r = [unit](double x) { return std::round(x * unit) / unit; };
        double expected = 0;
        for (int i = 0; i < g.rowCount(); ++i) {
            const double q = g.rowAt(i).asFloat(g.fieldIndex(QStringLiteral("LotValue")));
            // Net and VAT are rounded separately for each good. For a quantity of 10, a step of
            // 1.37 and 20 % VAT, JPY gives 14 + 3 = 17 where BYN gives 13.70 + 2.74 = 16.44;
            // rounding just the total in JPY would give 16.
            expected += r(c.step * q) + r(r(c.step * q * rate / 100));
        }
        buyer->frame->SetPriceStep(c.step, QString::fromUtf8(c.act), QString::fromLatin1(c.currency), false);
        EXPECT_NEAR(buyer->frame->OfferMinimum(), expected, 1e-9);
        if (decimals == 0) {
            EXPECT_EQ(buyer->frame->OfferMinimum(), std::round(buyer->frame->OfferMinimum()));
        }
    }
    EXPECT_TRUE(buyer->errors.empty()) << buyer->errors.front().toStdString();

    // The same currency chosen again changes nothing and asks nothing.
    const QString currency = buyer->dm().cdsDemandInfo.asString(QStringLiteral("Valuta"));
    // Sets the remembered currency by hand, so that the call below meets the case of choosing the
    // same one again, whatever was chosen before.
    TDemandsFrame::LastCurrencyName() = currency;
    const double offer = buyer->dm().cdsDemandInfo.asFloat(QStringLiteral("PriceOffer"));
    ex.control().clearCalls();
    buyer->frame->ChangeCurrency(currency);
    // Counts calls of every kind, not just one operation, so a request for exchange rates or for a
    // page would show up as well.
    EXPECT_EQ(ex.control().calls().size(), 0u);
    EXPECT_DOUBLE_EQ(buyer->dm().cdsDemandInfo.asFloat(QStringLiteral("PriceOffer")), offer);
}

TEST_F(DemandsScreen, AFailedBidUnlocksTheScreenWithTheErrorAndNoResultText) {
    const LotPick lot = plainLot(30);
    ASSERT_GT(lot.lotId, 0);
    struct Case {
        const char* what;
        // Runs when the bid is ready in the panel, so the screen's own checks pass and the failure
        // comes from the exchange or from the line.
        std::function<void()> arrange;
        bool transport;
    };
    const Case cases[] = {
        {"the exchange refuses",
         [this] { ex.control().setPeriodState(trading::PeriodType::First, trading::PeriodState::Active); }, false},
        {"the line drops", [this] { ex.control().inject({"AddOppositeDemand", "drop", 1}); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new terminal for each case, so that lists, buttons and results start empty. The lot
        // can stay the same because neither failure stores a bid.
        auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
        showLot(*buyer, lot.numLot);
        press(*buyer, "btnAddDemand");
        c.arrange();
        buyer->button("btnEditDemandInfo")->click();
        ASSERT_TRUE(pumpUntil([&] { return !buyer->frame->Locked(); }));
        idle(*buyer);
        QCoreApplication::sendPostedEvents();
        if (c.transport) {
            // The two kinds of failure take different ways: a lost line goes to the error callback
            // of the screen context, a refusal by the exchange to the trader's own error box.
            EXPECT_EQ(buyer->transportErrors.size(), 1u) << "to the main window's retry";
        } else {
            ASSERT_EQ(buyer->errors.size(), 1u);
            EXPECT_FALSE(buyer->errors.front().isEmpty());
        }
        // The value 0 tells the main window that the screen is free again without an accepted
        // submission. The next check makes sure that at least one such message was sent, since
        // this loop passes on an empty list.
        for (qintptr r : buyer->results()) EXPECT_EQ(r, 0) << "nothing reported as accepted";
        EXPECT_FALSE(buyer->results().empty()) << "the screen said it is unlocked";
        EXPECT_TRUE(buyer->button("btnAddDemand")->isEnabled());
        EXPECT_TRUE(buyer->button("btnEditDemandInfo")->isEnabled());
        EXPECT_EQ(bidsOn(lot.lotId), 0);
        ex.control().setPeriodState(trading::PeriodType::Second, trading::PeriodState::Active);
    }
}

TEST_F(DemandsScreen, ABidDeclinedAtTheLeadingBidQuestionIsNotReportedAsAccepted) {
    const LotPick lot = plainLot(40);
    ASSERT_GT(lot.lotId, 0);
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    auto direct = client(kPetrov);
    // Sent past the screen by a second client of the same trader, before the lot is loaded. When
    // the panel opens, the leading bid is already his own, and that is what brings up the
    // question.
    const Sent first = bid(*direct, lot, lot.premium);
    ASSERT_EQ(first.a.code, 0) << first.a.msg << " (the buyer's own bid leads already)";
    buyer->answer = false; // "No" to sending another bid over his own
    showLot(*buyer, lot.numLot);
    press(*buyer, "btnAddDemand");
    EXPECT_GT(buyer->frame->LotOfferValue(), 0);
    ex.control().clearCalls();
    buyer->button("btnEditDemandInfo")->click();
    // Declining still has to free the screen. It is neither an error nor a success, so the error
    // list stays empty and the results hold nothing but 0.
    ASSERT_TRUE(pumpUntil([&] { return !buyer->frame->Locked(); }));
    idle(*buyer);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(buyer->questions.size(), 1u);
    EXPECT_TRUE(buyer->questions.front().contains(QStringLiteral("уже ведущая"))) << buyer->questions.front().toStdString();
    EXPECT_TRUE(buyer->errors.empty()) << buyer->errors.front().toStdString();
    EXPECT_FALSE(buyer->results().empty());
    for (qintptr r : buyer->results()) EXPECT_EQ(r, 0) << "declined: nothing accepted";
    EXPECT_EQ(bidsOn(lot.lotId), 1) << "no second bid";
}

TEST_F(DemandsScreen, TheEditedRowKeepsItsEditorAndTheListItsRowAndScrollAcrossARefresh) {
    const LotPick lot = plainLot();
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    // The list needs a real size here: without a layout its scroll bars would have no range, and
    // the positions compared below would mean nothing.
    buyer->frame->show();
    PageRowCount = 60; // more rows than fit
    buyer->frame->refresh(0);
    PageRowCount = 60;
    ASSERT_TRUE(pumpUntil([&] { return buyer->dm().cdsDemands.rowCount() == 60; }));
    idle(*buyer);
    QTableView* list = buyer->frame->GridDemands();
    QTest::qWait(50);
    // A row far down the page, so that the list has to scroll and a jump back to the top after the
    // refresh would be noticed.
    buyer->dm().dsDemands.selectRow(list->selectionModel(), 45);
    list->scrollTo(list->currentIndex());
    idle(*buyer);
    const int scroll = list->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    buyer->button("btnAddAlterDemand")->click();
    ASSERT_TRUE(pumpUntil([&] { return buyer->dm().cdsDemandInfo.rowCount() == 1; }));
    idle(*buyer);
    PropertyGrid* grid = buyer->frame->GridDemandInfo();
    grid->editField(QStringLiteral("AddGoodInfo"));
    auto* editor = qobject_cast<QLineEdit*>(grid->fieldDelegate()->openEditor());
    ASSERT_NE(editor, nullptr);
    // The text is left in the open editor without Enter, so it is not in the table yet. Rebuilding
    // the panel during the refresh would lose it.
    editor->insert(QStringLiteral("самовывоз"));
    // Beside the open panel the list is narrower than its columns: the trader keeps its first columns
    // (the state icon and the lot number) in sight.
    QTest::qWait(50);
    // If all columns fitted, the horizontal position would be 0 in any case and the last check
    // would prove nothing.
    ASSERT_GT(list->horizontalScrollBar()->maximum(), 0);
    list->horizontalScrollBar()->setValue(0);

    refreshed(*buyer);
    QTest::qWait(50);
    // The same pointer means the same widget. An editor closed and opened again could show the
    // right text and still have lost the trader's cursor.
    EXPECT_EQ(grid->fieldDelegate()->openEditor(), editor) << "the editor stays open";
    EXPECT_EQ(editor->text(), QStringLiteral("самовывоз"));
    EXPECT_EQ(list->currentIndex().row(), 45);
    EXPECT_EQ(list->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(list->horizontalScrollBar()->value(), 0) << "not scrolled across to the focused row's key column";
    (void)lot;
}

TEST_F(DemandsScreen, EnterConfirmsEscapeClosesAndEveryActionButtonHasAMnemonic) {
    const LotPick lot = plainLot();
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    for (const char* name : {"btnEditDemand", "btnAddDemand", "btnAddAlterDemand", "btnInfoDemand", "btnCrossDemand",
                             "cxBtnDelAlter", "btnSearchApply", "btnSearchClear", "btnDefaultLayout"})
        EXPECT_TRUE(buyer->button(name)->text().contains(u'&')) << name;
    EXPECT_FALSE(buyer->button("btnNextPage")->shortcut().isEmpty());
    buyer->frame->show();
    showLot(*buyer, lot.numLot);
    press(*buyer, "btnAddDemand");
    // One step below the current value, then Enter: the check refuses it, as the button would.
    StepSpinBox* premium = spin(*buyer, "CUR_PREMIUM");
    ASSERT_NE(premium, nullptr);
    QTest::keyClick(premium, Qt::Key_Down);
    // Ends the edit first, so that the lowered premium is in the details when Enter is handled.
    buyer->frame->GridDemandInfo()->post();
    // The key goes to the list and not to the confirm button, which shows that Enter works without
    // the focus being on the button.
    QTest::keyClick(buyer->frame->GridDemands(), Qt::Key_Return);
    EXPECT_EQ(buyer->errors, (std::vector<QString>{QStringLiteral("Цена должна быть больше текущей")}));
    QTest::keyClick(buyer->frame->GridDemands(), Qt::Key_Escape);
    EXPECT_FALSE(buyer->frame->InfoPanelOpen());
}

TEST_F(DemandsScreen, TheColumnLayoutIsKeptForTheNextStartAndTheDefaultComesBack) {
    int defaultWidth = 0, defaultVisual = 0;
    {
        auto t = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
        QHeaderView* h = t->frame->GridDemands()->horizontalHeader();
        const int name = column(*t, "NameGood");
        defaultWidth = h->sectionSize(name);
        defaultVisual = h->visualIndex(name);
        EXPECT_EQ(h->visualIndex(column(*t, "IdImage")), 0) << "the state column first";
        EXPECT_EQ(h->visualIndex(column(*t, "Time")), 11) << "the time last";
        // A change added to the default width, so the check holds for whatever default the screen
        // or the font gives.
        h->resizeSection(name, defaultWidth + 77);
        // Takes visual positions, while column() gives the model's number. After the move the name
        // stands at position 0 and its model number is unchanged.
        h->moveSection(defaultVisual, 0);
    } // the screen saves its layout when it goes
    auto t = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    QHeaderView* h = t->frame->GridDemands()->horizontalHeader();
    const int name = column(*t, "NameGood");
    EXPECT_EQ(h->sectionSize(name), defaultWidth + 77);
    EXPECT_EQ(h->visualIndex(name), 0);
    t->button("btnDefaultLayout")->click();
    EXPECT_EQ(h->sectionSize(name), defaultWidth);
    EXPECT_EQ(h->visualIndex(name), defaultVisual);
    // A layout of another version is not applied.
    QSettings(layoutFile(), QSettings::IniFormat).setValue(QStringLiteral("layout/demands/version"), 999);
    HeaderLayoutStore other(QStringLiteral("layout/demands"), 1, layoutFile());
    other.track(QStringLiteral("demands"), h);
    // The store was created for version 1 and finds 999, so it declines. Applying widths and
    // positions saved for other columns could scramble the list.
    EXPECT_FALSE(other.restore());
}

TEST_F(DemandsScreen, TheTextsFollowTheSessionTypeAndTheKindsTheDirection) {
    struct Case {
        int sessionType, direction;
        const char *own, *other, *corrected, *bid, *counter;
        std::vector<const char*> kinds;
    };
    // Between the first two cases just the list of kinds changes. In the third the words for
    // purchase and sale change places in the legend and on the buttons, and the list gains an
    // entry.
    const Case cases[] = {
        {0, 1, "- Своя заявка на покупку", "- Чужая заявка на покупку", "- Скорректированная    заявка на продажу",
         "Заявка на покупку", "Встречная заявка на покупку", {"Все", "Свои на покупку"}},
        {0, 2, "- Своя заявка на покупку", "- Чужая заявка на покупку", "- Скорректированная    заявка на продажу",
         "Заявка на покупку", "Встречная заявка на покупку", {"Все", "Свои на продажу"}},
        {12, 1, "- Своя заявка на продажу", "- Чужая заявка на продажу", "- Скорректированная    заявка на покупку",
         "Заявка на продажу", "Встречная заявка на продажу", {"Все", "Свои на покупку", "За государственные средства"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "session type " << c.sessionType << ", direction " << c.direction);
        auto t = open(c.direction == 1 ? kPetrov : kKovalev, c.direction, trading::PeriodType::Second, false, c.sessionType);
        auto label = [&](const char* name) { return t->find<QLabel>(name)->text(); };
        // The mnemonic mark is removed so that the comparison covers the words and not the choice
        // of the shortcut letter.
        auto caption = [&](const char* name) { return t->button(name)->text().remove(u'&'); };
        EXPECT_EQ(label("lblLegendOwn"), QString::fromUtf8(c.own));
        EXPECT_EQ(label("lblLegendOther"), QString::fromUtf8(c.other));
        EXPECT_EQ(label("lblLegendCorrected"), QString::fromUtf8(c.corrected));
        EXPECT_EQ(label("lblLegendQueue"), QStringLiteral("- Очередь\n  встречных заявок"));
        EXPECT_EQ(caption("btnAddDemand"), QString::fromUtf8(c.bid));
        EXPECT_EQ(caption("btnAddAlterDemand"), QString::fromUtf8(c.counter));
        QComboBox* kinds = t->find<QComboBox>("cbDemandFilter");
        ASSERT_EQ(kinds->count(), int(c.kinds.size()));
        for (int i = 0; i < kinds->count(); ++i) EXPECT_EQ(kinds->itemText(i), QString::fromUtf8(c.kinds[std::size_t(i)]));
        EXPECT_EQ(kinds->currentIndex(), 0);
        EXPECT_FALSE(t->frame->InfoPanelOpen()) << "closed at start";
        // Each id is mapped to the name of its picture label: 4 to the queue, 0 to the own bid and
        // the remaining one to another's bid.
        for (int id : {demands::image::AlterQueued, demands::image::OwnBidLeads, demands::image::OtherBidLeads})
            EXPECT_FALSE(t->find<QLabel>(id == 4 ? "imgLegendQueue" : id == 0 ? "imgLegendOwn" : "imgLegendOther")
                             ->pixmap().isNull());
    }
}

TEST_F(DemandsScreen, TheListCarriesTheStaleMarkWhileTheLinkSaysSoAndKeepsItsRow) {
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    refreshed(*buyer);
    QTableView* list = buyer->frame->GridDemands();
    ASSERT_TRUE(buyer->staleListener);
    // The test selects row 3 below, so there must be at least four rows.
    ASSERT_GT(list->model()->rowCount(), 3);
    list->setCurrentIndex(list->model()->index(3, 1));
    EXPECT_FALSE(vemlo::hasStaleMark(list));
    // Plays the part of the link that reports a lost connection. The mark is laid over the list
    // without reloading it, which is why the selected row must stay.
    buyer->staleListener(true);
    EXPECT_TRUE(vemlo::hasStaleMark(list));
    EXPECT_EQ(list->currentIndex().row(), 3);
    buyer->staleListener(false);
    EXPECT_FALSE(vemlo::hasStaleMark(list));
    EXPECT_EQ(list->currentIndex().row(), 3);
}

TEST_F(DemandsScreen, TheThreeStateIconsAreDistinctPictures) {
    const QImage queue = demands::stateIcon(4).pixmap(16, 16).toImage();
    const QImage own = demands::stateIcon(0).pixmap(16, 16).toImage();
    const QImage other = demands::stateIcon(2).pixmap(16, 16).toImage();
    for (const QImage* i : {&queue, &own, &other}) {
        ASSERT_FALSE(i->isNull());
        int painted = 0;
        // Counts the pixels that are not fully transparent. Of the 256 in the picture more than 85
        // must be painted, so an almost empty icon does not pass.
        for (int y = 0; y < i->height(); ++y)
            for (int x = 0; x < i->width(); ++x) painted += qAlpha(i->pixel(x, y)) > 0;
        EXPECT_GT(painted, 16 * 16 / 3) << "a picture, not a dot";
    }
    EXPECT_NE(queue, own);
    EXPECT_NE(own, other);
    EXPECT_NE(queue, other);
    // A state without a picture gives an empty icon, so its cell in the list stays blank.
    EXPECT_TRUE(demands::stateIcon(1).isNull());
    EXPECT_FALSE(demands::stateIcon(0).pixmap(QSize(32, 32)).isNull()) << "a larger scale too";
}

TEST_F(DemandsScreen, ChoosingTheClientFiltersItsBranchesAndSetsTheFirst) {
    const LotPick lot = plainLot();
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    showLot(*buyer, lot.numLot);
    press(*buyer, "btnAddAlterDemand");
    const MemTable& clients = buyer->global->cdsTraderClients;
    ASSERT_GT(clients.rowCount(), 0);
    // Takes the last client, so that with several clients the choice differs from the first in the
    // list.
    const QString client = clients.rowAt(clients.rowCount() - 1).asString(clients.fieldIndex(QStringLiteral("CodeClient")));
    // The branches of that client in the reference table, as the server sent them.
    MemTable& branches = buyer->global->cdsClientBranches;
    // Opening the panel may already have limited the branches to one client. The filter is lifted
    // so that the loop counts over the whole table.
    branches.clearFilter();
    qint64 firstBranch = 0;
    int ofClient = 0;
    for (int r = 0; r < branches.rowCount(); ++r) {
        if (branches.rowAt(r).asString(branches.fieldIndex(QStringLiteral("CodeClient"))) != client) continue;
        // Remembers the id of the first match and counts the rest: with three branches ofClient
        // ends at 3 and firstBranch keeps the first id. That branch is the one the screen should
        // set.
        if (ofClient++ == 0) firstBranch = branches.rowAt(r).asInteger(branches.fieldIndex(QStringLiteral("BranchID")));
    }
    ASSERT_GT(ofClient, 0);
    PropertyGrid* grid = buyer->frame->GridDemandInfo();
    grid->editField(QStringLiteral("IdClient"));
    auto* combo = qobject_cast<QComboBox*>(grid->fieldDelegate()->openEditor());
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText(client));
    Q_EMIT combo->activated(combo->currentIndex());
    idle(*buyer);
    EXPECT_EQ(buyer->dm().cdsDemandInfo.asString(QStringLiteral("IdClient")), client);
    // The row count follows the filter, so it equals the client's number of branches once the
    // screen has applied it again.
    EXPECT_EQ(branches.rowCount(), ofClient) << "only the client's branches are offered";
    EXPECT_EQ(buyer->dm().cdsDemandInfo.asInteger(QStringLiteral("BranchID")), firstBranch);
    EXPECT_TRUE(buyer->errors.empty()) << buyer->errors.front().toStdString();
}

TEST_F(DemandsScreen, ASaleOfferInAReversedSessionAsksForTheCountryAndTakesAnotherVatRate) {
    auto seller = open(kKovalev, trading::Direction::Seller, trading::PeriodType::Second, false,
                       trading::SessionType::Reversed, kPurchaseSession);
    seller->direction = trading::Direction::Buyer; // a seller bids in a reversed session
    use(*seller);
    seller->frame->refresh(0);
    idle(*seller);
    EXPECT_TRUE(seller->button("btnAddDemand")->isVisibleTo(seller->frame));
    EXPECT_EQ(seller->button("btnAddDemand")->text().remove(u'&'), QStringLiteral("Заявка на продажу"));
    showLot(*seller, 1);
    press(*seller, "btnAddDemand");
    EXPECT_EQ(seller->find<QLabel>("lblNameInfo")->text(), QStringLiteral("Заявка на продажу"));
    EXPECT_EQ(seller->button("btnEditDemandInfo")->text(), QStringLiteral("Подать заявку на лот №1"));
    MemTable& d = seller->dm().cdsDemandInfo;
    PropertyGrid* grid = seller->frame->GridDemandInfo();
    // In this kind of session the lot is a wish to buy and the bidder sells, so the VAT of the
    // goods is his to state.
    EXPECT_TRUE(grid->editModel()->isFieldEditable(d.fieldIndex(QStringLiteral("Act")))) << "the VAT is the bidder's";
    EXPECT_FALSE(grid->valueIndex(QStringLiteral("Fund")).isValid()) << "no funds row for a sale offer";

    // Without a country and maker nothing is sent.
    d.edit();
    d.setValue(QStringLiteral("CountryFirmMade"), QString());
    d.post();
    ex.control().clearCalls();
    seller->button("btnEditDemandInfo")->click();
    EXPECT_EQ(seller->errors, (std::vector<QString>{QStringLiteral("Заполните поле Страна и производитель")}));
    // A single and a combined lot use different operations; adding both counts covers the two ways
    // an offer could have gone out.
    EXPECT_EQ(callsOf("AddOppositeDemand") + callsOf("AddOppositeCombDemand"), 0);

    // Another VAT rate chosen in the list: the demand's VAT text follows it and the lot is priced again.
    const MemTable& vat = seller->global->cdsAct;
    const QVariant current = d.value(QStringLiteral("Act"));
    QVariant other;
    for (int r = 0; r < vat.rowCount() && !other.isValid(); ++r) {
        const QVariant id = vat.rowAt(r).value(vat.fieldIndex(QStringLiteral("ID")));
        const double rate = vat.rowAt(r).asFloat(vat.fieldIndex(QStringLiteral("Value")));
        // Looks for a real rate other than the current one. A row without VAT, or the same rate
        // again, would not have to change the sum.
        if (id != current && rate > 0) other = id;
    }
    ASSERT_TRUE(other.isValid());
    // Taken before the choice, since the last checks need to see that the VAT sum was worked out
    // again.
    const QString sumBefore = d.asString(QStringLiteral("SumAct"));
    grid->editField(QStringLiteral("Act"));
    auto* combo = qobject_cast<QComboBox*>(grid->fieldDelegate()->openEditor());
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findData(other));
    Q_EMIT combo->activated(combo->currentIndex());
    idle(*seller);
    // Compared as whole numbers, because the table and the list may hold the id in different
    // variant types.
    EXPECT_EQ(d.value(QStringLiteral("Act")).toLongLong(), other.toLongLong());
    EXPECT_EQ(d.asString(QStringLiteral("ActValue")), seller->frame->GetActValue(other));
    EXPECT_NE(d.asString(QStringLiteral("SumAct")), sumBefore) << "the VAT of the lot again";
    // After the new rate the offer stands at its own upper limit: in a session of sale offers the
    // bidder can go down from there but not up.
    EXPECT_NEAR(seller->frame->OfferMaximum(), seller->frame->LotOfferValue(), 1e-6) << "the offer may not rise above it";
}

// Alerts and highlights: the buyer's own leading bid beaten by another buyer raises the outbid alert and
// makes the lot's row glow with the selection kept; the countdown and an unchanged page raise nothing.
TEST_F(DemandsScreen, AnOutbidLeadingBidRaisesItsAlertAndTheRowGlowsButTheCountdownDoesNot) {
    // Created before the screen, so that an alert raised by the first page would be recorded as
    // well.
    testing_support::RecordedAlerts recorded;
    const auto& alerts = recorded.raised;

    const LotPick lot = plainLot(20);
    ASSERT_GT(lot.lotId, 0);
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second);
    auto petrov = client(kPetrov);
    // The bid is sent by another client, so the screen learns from its first page that he leads.
    // That page is the one later pages are compared with.
    const Sent own = bid(*petrov, lot, lot.premium);
    ASSERT_EQ(own.a.code, 0) << own.a.msg;
    // Larger than the 320 lots of the session, so a glow on a wrong row cannot hide on another
    // page.
    PageRowCount = 500; // the whole session on one page: the lot among many rows
    buyer->frame->show();
    refreshed(*buyer);
    QTableView* grid = buyer->frame->GridDemands();
    auto* glow = grid->findChild<ChangeHighlight*>();
    ASSERT_NE(glow, nullptr);
    MemTableModel& m = buyer->dm().dsDemands;
    // A function and not a stored number, because a refresh fills the list again and the lot's row
    // is looked up anew each time.
    const auto rowOfLot = [&] { return m.rowOfKey({QStringLiteral("NumLot")}, {lot.numLot}); };
    ASSERT_GE(rowOfLot(), 0);
    ASSERT_GT(m.rowCount(), 1);
    EXPECT_EQ(buyer->dm().cdsDemands.rowAt(rowOfLot()).asInteger(buyer->dm().cdsDemands.fieldIndex(QStringLiteral("IdImage"))),
              demands::image::OwnBidLeads);
    ASSERT_TRUE(m.selectByKey(grid->selectionModel(), QStringLiteral("NumLot"), lot.numLot));

    // The same page again and countdown ticks: no alert, nothing glows.
    refreshed(*buyer);
    MemTable& t = buyer->dm().cdsDemands;
    // Imitates two ticks of the countdown by writing the time and announcing the changed column.
    // This changes the row without changing the trader's position, so it must stay silent.
    for (const char* time : {"0/00:09", "0/00:08"}) {
        t.moveTo(rowOfLot());
        t.edit();
        t.setValue(QStringLiteral("Time"), QString::fromLatin1(time));
        t.post();
        m.columnChanged(QStringLiteral("Time"));
        buyer->dm().UpdateTimeInDemands();
    }
    // The baseline for the rest of the test: the first page, an unchanged one and the ticks
    // together have raised nothing.
    EXPECT_TRUE(alerts.empty());
    for (int r = 0; r < m.rowCount(); ++r) EXPECT_EQ(glow->strength(r), 0.0) << r;

    // Another buyer bids higher: the next page takes the lead from him.
    auto luk = client(kLukashevich);
    // One step above the leading premium, so the lead passes to the other buyer. The screen does
    // not know this until its next page.
    ASSERT_EQ(bid(*luk, lot, lot.premium + lot.step).a.code, 0);
    refreshed(*buyer);
    // The alert comes from comparing two pages: the icon was his own leading bid and is now
    // another's.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, AlertEvent::Outbid);
    EXPECT_TRUE(alerts[0].second.startsWith(QStringLiteral("Лот № %1").arg(lot.numLot))) << alerts[0].second.toStdString();
    EXPECT_TRUE(alerts[0].second.endsWith(QStringLiteral("лидирует заявка другого участника")));
    EXPECT_GT(glow->strength(rowOfLot()), 0.0);
    EXPECT_EQ(grid->selectionModel()->currentIndex().row(), rowOfLot()) << "the selection stays on the lot";
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(rowOfLot(), {}));
    // The other rows did not change, so none of them may glow; this also catches a highlight tied
    // to the wrong row after the refill.
    for (int r = 0; r < m.rowCount(); ++r) {
        if (r != rowOfLot()) {
            EXPECT_EQ(glow->strength(r), 0.0) << r;
        }
    }

    // He is outbid once: the next unchanged page says nothing more.
    refreshed(*buyer);
    // The page still shows him outbid, but so did the one before. The alert belongs to the change
    // and not to the state.
    EXPECT_EQ(alerts.size(), 1u);
    if (!qEnvironmentVariable("VEMLO_SCREENSHOT_DIR").isEmpty()) {
        // Extra bids for the picture alone, each one step above the last, so that the row changes
        // again and the glow is fresh when it is saved.
        ASSERT_EQ(bid(*petrov, lot, lot.premium + 2 * lot.step).a.code, 0);
        ASSERT_EQ(bid(*luk, lot, lot.premium + 3 * lot.step).a.code, 0);
        refreshed(*buyer);
        screenshot(*buyer, QStringLiteral("demands-outbid-glow"));
    }
}

// A sale offer in a reversed session on a lot without VAT, made with VAT: the lot's ceiling holds, so the
// offer is lowered by whole price steps until it fits, and refused when no price step can make it fit.
TEST_F(DemandsScreen, ASaleOfferWithVatOnALotWithoutIsLoweredToTheCeilingOrRefused) {
    // The offer of the second case must be the first on the lot, so lots that already have a
    // demand of another kind are left out. BYN fits the two-decimal rounding used below.
    const LotPick lot = pick(kPurchaseSession, "l.combined = 0 AND d.vat_id = 4 AND l.currency = 'BYN' AND NOT EXISTS("
                                               "SELECT 1 FROM demands x WHERE x.lot_id = l.id AND x.kind <> 0)");
    ASSERT_GT(lot.lotId, 0) << "a purchase lot without VAT and without offers";
    const auto r2 = [](double x) { return std::round(x * 100) / 100; };
    struct Case {
        const char* name;
        bool fits; // false: the details' ceiling a cent below the lowest price the steps can reach
    };
    // The refusal first: it leaves the lot without an offer for the second case.
    for (const Case c : {Case{"no step makes it fit", false}, Case{"lowered until it fits", true}}) {
        SCOPED_TRACE(c.name);
        auto seller = open(kKovalev, trading::Direction::Seller, trading::PeriodType::Second, false,
                           trading::SessionType::Reversed, kPurchaseSession);
        seller->direction = trading::Direction::Buyer; // a seller bids in a reversed session
        showLot(*seller, lot.numLot);
        press(*seller, "btnAddDemand");
        MemTable& d = seller->dm().cdsDemandInfo;
        MemTable& g = seller->dm().cdsCombinedDemands;
        ASSERT_EQ(g.rowCount(), 1);
        ASSERT_EQ(d.asString(QStringLiteral("BaseActValue")), QStringLiteral("Без НДС"));
        const double step = d.asFloat(QStringLiteral("PriceStep"));
        const double quantity = g.asFloat(QStringLiteral("LotValue"));
        const double ceilingPrice = g.asFloat(QStringLiteral("MaxCurPrice"));
        ASSERT_GT(step, 0);
        // The starting point: at the ceiling price and without VAT the offer equals the rounded
        // product of price and quantity. Whatever happens next is caused by the VAT rate.
        ASSERT_NEAR(seller->frame->LotOfferValue(), r2(ceilingPrice * quantity), 0.005) << "without VAT the lot fits";
        // The cost of the lot at a price with 20 % VAT, rounded after the product and again after
        // the VAT. A price of 10.01 for 3 units gives 30.03 and then 36.04.
        const auto costAt = [&](double p) { return r2(r2(p * quantity) * 1.2); };
        if (!c.fits) {
            // Whole steps down from the ceiling end at the remainder of the division: from 10 in
            // steps of 3 the prices are 7, 4 and 1, and 1 is the lowest. A ceiling one cent under
            // its cost is out of reach.
            const double lowest = r2(std::fmod(ceilingPrice, step));
            d.edit();
            d.setValue(QStringLiteral("MaxCost"), costAt(lowest) - 0.01);
            d.post();
        }
        // Read after the case has had its chance to lower it, so the checks below use the ceiling
        // that the screen worked with.
        const double maxCost = d.asFloat(QStringLiteral("MaxCost"));

        // The seller's own VAT of 20 % chosen in the list.
        const MemTable& vat = seller->global->cdsAct;
        QVariant twenty;
        for (int r = 0; r < vat.rowCount() && !twenty.isValid(); ++r)
            if (vat.rowAt(r).asFloat(vat.fieldIndex(QStringLiteral("Value"))) == 20)
                twenty = vat.rowAt(r).value(vat.fieldIndex(QStringLiteral("ID")));
        ASSERT_TRUE(twenty.isValid());
        PropertyGrid* grid = seller->frame->GridDemandInfo();
        grid->editField(QStringLiteral("Act"));
        auto* combo = qobject_cast<QComboBox*>(grid->fieldDelegate()->openEditor());
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(combo->findData(twenty));
        // The choice of the rate is what starts the pricing: the screen adds the VAT, compares the
        // cost with the ceiling and lowers the price if it has to.
        Q_EMIT combo->activated(combo->currentIndex());
        idle(*seller);
        const double price = g.asFloat(QStringLiteral("CurPrice"));
        if (c.fits) {
            EXPECT_TRUE(seller->infos.empty()) << seller->infos.front().toStdString();
            // The number of steps taken, worked out backwards. With a quantity of 1, a ceiling of
            // 12 and a step of 1, prices 12 and 11 cost 14.40 and 13.20, and 10 costs 12.00, so
            // the result is 2.
            const double steps = (ceilingPrice - price) / step;
            EXPECT_GE(steps, 1);
            EXPECT_NEAR(steps, std::round(steps), 1e-6) << "lowered by whole steps: " << price;
            EXPECT_LE(costAt(price), maxCost + 1e-6) << "the lot fits its ceiling";
            // The screen must stop at the first price that fits; lowering further would give away
            // money the seller could have asked for.
            EXPECT_GT(costAt(price + step), maxCost) << "one step fewer would not";
        } else {
            // Shown as information and not as an error. The price goes back to the ceiling instead
            // of staying at the last one tried.
            EXPECT_EQ(seller->infos, (std::vector<QString>{QStringLiteral(
                                         "При указанном значении ставки НДС цена одного или нескольких товаров в "
                                         "лоте становится меньше 0. Заявка не может быть подана")}));
            EXPECT_DOUBLE_EQ(price, ceilingPrice) << "back to the ceiling's price";
        }
        EXPECT_NEAR(seller->frame->LotOfferValue(), costAt(price), 0.005) << "the offer is the lot with VAT";
        EXPECT_NEAR(seller->frame->OfferMaximum(), seller->frame->LotOfferValue(), 1e-6);
        // Offer, upper limit and old price have to agree after the new rate, or the confirm check
        // would compare the offer with a figure from before the VAT.
        EXPECT_NEAR(seller->frame->OldPrice(), seller->frame->LotOfferValue(), 1e-6);

        // Sent: the stand-in takes the lowered offer and refuses the one above its ceiling.
        ex.control().clearCalls();
        seller->button("btnEditDemandInfo")->click();
        ASSERT_TRUE(pumpUntil([&] { return !seller->frame->Locked(); }));
        idle(*seller);
        QCoreApplication::sendPostedEvents();
        // One call in both cases: the screen sends the offer that does not fit as well, and the
        // exchange is the one to refuse it.
        EXPECT_EQ(callsOf("AddOppositeDemand"), 1);
        EXPECT_EQ(bidsOn(lot.lotId), c.fits ? 1 : 0);
        ASSERT_FALSE(seller->results().empty());
        // Looks at the last message, which tells how the submission ended: the mode when it was
        // accepted, 0 when it was not.
        EXPECT_EQ(seller->results().back(), c.fits ? qintptr(mode::PurchaseBid) : 0) << "nothing accepted that was not";
        if (c.fits) {
            EXPECT_TRUE(seller->errors.empty()) << seller->errors.front().toStdString();
            // Reads the cost from the store, so that the amount agreed on the exchange is compared
            // with the one on the screen and not with a value the screen sent itself.
            const double stored = db().queryOne("SELECT cost FROM demands WHERE lot_id = ? AND kind = 1",
                                                {std::int64_t(lot.lotId)})->real(0);
            EXPECT_NEAR(stored, costAt(price), 0.005) << "the offer as the screen showed it";
        } else {
            ASSERT_EQ(seller->errors.size(), 1u);
            EXPECT_TRUE(seller->errors.front().contains(QStringLiteral("превышает предельную стоимость лота")))
                << seller->errors.front().toStdString();
        }
    }
}

TEST_F(DemandsScreen, ScreenshotsOfTheListAndEachPanelMode) {
    // The test prepares pictures and takes several submissions to do so, so it is skipped unless a
    // folder is given.
    if (qEnvironmentVariable("VEMLO_SCREENSHOT_DIR").isEmpty()) GTEST_SKIP() << "VEMLO_SCREENSHOT_DIR not set";
    // Period 1: each seller corrects a lot (own corrected, another's corrected on the list later).
    const LotPick own = plainLot(), others = pick(kLiveSession, "l.combined = 0 AND d.trader_id <> 1");
    ASSERT_GT(own.lotId, 0);
    ASSERT_GT(others.lotId, 0);
    // Two sellers correct a lot of their own. For the first seller's list at the end, one
    // correction is then his own and the other someone else's.
    for (const auto& [who, lot] : {std::pair{kKovalev, own}, std::pair{kSokolova, others}}) {
        auto seller = open(who, trading::Direction::Seller, trading::PeriodType::First);
        showLot(*seller, lot.numLot);
        press(*seller, "btnEditDemand");
        StepSpinBox* premium = spin(*seller, "CUR_PREMIUM");
        ASSERT_NE(premium, nullptr);
        // One step is enough to make the correction differ; without a change the screen would turn
        // it down and the lot would not be marked.
        QTest::keyClick(premium, Qt::Key_Up);
        seller->button("btnEditDemandInfo")->click();
        ASSERT_TRUE(pumpUntil([&] { return !seller->frame->Locked(); }));
        idle(*seller);
        if (who.login == kKovalev.login) screenshot(*seller, QStringLiteral("demands-mode1-correction"));
    }
    // Period 2: a buyer's bid (his own leading bid; another's for the seller), then each panel mode.
    auto buyer = open(kPetrov, trading::Direction::Buyer, trading::PeriodType::Second, true);
    buyer->form->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setTabVisible(tabDemands, true);
    buyer->form->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentIndex(tabDemands);
    // Starts above the lot just corrected, so the bid and the correction appear on different rows
    // of the list.
    const LotPick bidLot = plainLot(own.numLot);
    showLot(*buyer, bidLot.numLot);
    press(*buyer, "btnAddDemand");
    buyer->button("btnEditDemandInfo")->click();
    ASSERT_TRUE(pumpUntil([&] { return !buyer->frame->Locked(); }));
    idle(*buyer);
    screenshot(*buyer, QStringLiteral("demands-mode2-bid"));
    // Set after open(), which leaves 20, so that the list in the picture is well filled.
    PageRowCount = 40;
    buyer->button("btnSearchClear")->click();
    ASSERT_TRUE(pumpUntil([&] { return buyer->dm().cdsDemands.rowCount() == 40; }));
    idle(*buyer);
    buyer->button("btnAddDemand")->click(); // the same button closes the panel: the list alone
    idle(*buyer);
    buyer->dm().dsDemands.selectByKey(buyer->frame->GridDemands()->selectionModel(), QStringLiteral("NumLot"), bidLot.numLot);
    idle(*buyer);
    screenshot(*buyer, QStringLiteral("demands-list-period2-buyer"));
    for (const auto& [name, button] : std::initializer_list<std::pair<const char*, const char*>>{
             {"demands-mode3-counter", "btnAddAlterDemand"}, {"demands-mode4-information", "btnInfoDemand"}}) {
        // The panel is closed before the first of these and open before the second. The modes
        // differ, so neither press closes it.
        press(*buyer, button);
        screenshot(*buyer, QString::fromLatin1(name));
    }
    // Lot 5 comes with counter-demands, so the queue panel has something to show without any being
    // sent here.
    buyer->dm().dsDemands.selectByKey(buyer->frame->GridDemands()->selectionModel(), QStringLiteral("NumLot"), 5);
    idle(*buyer);
    buyer->button("btnCrossDemand")->click();
    ASSERT_TRUE(pumpUntil([&] { return buyer->dm().cdsAlterDemands.rowCount() > 0 && buyer->dm().cdsDemandInfo.rowCount() == 1; }));
    QTest::qWait(200);
    idle(*buyer);
    screenshot(*buyer, QStringLiteral("demands-mode5-queue"));
    // Closes the main window and the buyer's screen before the seller's terminal is opened, so
    // that two screens do not work on the same globals.
    buyer.reset();

    // The seller's list in period 2: own, own corrected, another's corrected, ordinary rows, both bid icons.
    auto seller = open(kKovalev, trading::Direction::Seller, trading::PeriodType::Second);
    PageRowCount = 40;
    seller->frame->refresh(0);
    ASSERT_TRUE(pumpUntil([&] { return seller->dm().cdsDemands.rowCount() == 40; }));
    idle(*seller);
    const QString folder = qEnvironmentVariable("VEMLO_SCREENSHOT_DIR");
    seller->dm().dsDemands.selectByKey(seller->frame->GridDemands()->selectionModel(), QStringLiteral("NumLot"), 2);
    idle(*seller);
    screenshot(*seller, QStringLiteral("demands-list-period2-seller"));
    // The corrected lot is selected for a second picture, because a corrected row has a different
    // style when it is focused.
    seller->dm().dsDemands.selectByKey(seller->frame->GridDemands()->selectionModel(), QStringLiteral("NumLot"), own.numLot);
    idle(*seller);
    screenshot(*seller, QStringLiteral("demands-list-period2-seller-corrected-focused"));
}

} // namespace
} // namespace vemlo
