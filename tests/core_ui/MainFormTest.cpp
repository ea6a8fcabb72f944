/*
 * Checks the main window alone, with no server and no worker: period states are written into the
 * data module and sent through the top frame, and the screens, dialogs and log-off are replaced by
 * recorders. Most checks compare the shared call log, whose order matters, with the calls expected
 * for a given period and stage. Timer handlers are called directly and posted messages are
 * delivered at once, so the tests need not wait for real intervals. The fixture's make() builds a
 * fresh window and can be repeated within a test; counters outside the window carry on across such
 * rebuilds.
 */
#include "FakeScreens.h"
#include "Fixture.h"

#include "base/Globals.h"
#include "core/GlobalDataModule.h"
#include "core/MainForm.h"
#include "core/WindowMessages.h"
#include "soap/Errors.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

using namespace testing_ui;
using namespace vemlo;

namespace {

using Calls = std::vector<std::string>;

// The members a window uses are declared before `form` and so outlive it. This matters for
// `worker` above all: the poller given to the window writes through a pointer into it.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dataModule = makeDataModule(dir);
        dataModule->SOAPHeader.Session_ID = 77;
        make();
    }

    // The old window goes before the log is cleared, so nothing it does while closing shows up in
    // the new log. `drawn`, `logOffs` and the worker's counter are not reset, which is why tests
    // compare log-offs with an earlier value. The height is handed to the demands screen for the
    // test of the row count.
    void make(int demandsGridHeight = 400) {
        form.reset();
        log.clear();
        screens = {new FakeScreen("demands", log, demandsGridHeight), new FakeScreen("third", log),
                   new FakeScreen("deals", log), new FakeScreen("deposit", log), new FakeScreen("messages", log)};
        TMainFormOptions options;
        options.Dialogs = &dialogs;
        // Nine tenths of the range, in place of chance: 15000 gives 13500. Each requested range is
        // also noted, so a test can check what the window asked for.
        options.Random = [this](int n) {
            drawn.push_back(n);
            return n * 9 / 10;
        };
        options.WorkerFactory = worker.factory();
        options.LogOff = [this] { ++logOffs; };
        form = std::make_unique<TMainForm>(*dataModule, TMainScreens{screens[0], screens[1], screens[2], screens[3],
                                                                       screens[4]},
                                           options);
        pc = form->findChild<QTabWidget*>("pcMain");
        timer = form->findChild<QTimer*>("GlobalTimer");
    }

    // A period state arrives through the top frame, as the worker hands it over.
    void deliver(int type, int stage, int state = 3) {
        // The data is written first, because SendPeriodData() only announces it and the window
        // reads the shared records.
        dataModule->PeriodData.per_ID_Type_Period = type;
        dataModule->PeriodData.per_ID_State = state;
        dataModule->PeriodData.per_Name_Type_Period = "Период";
        dataModule->SessionData.s_ID_Stage_Session = stage;
        form->TopFrame()->SendPeriodData();
        // Delivers what was posted to the window right away, without running timers or events of
        // other objects, so that the caller can check the result on the next line.
        QCoreApplication::sendPostedEvents(form.get());
    }

    std::string visibleTabs() {
        std::string s;
        for (int i = 0; i < MainTabCount; ++i)
            s += pc->isTabVisible(i) ? '1' : '0';
        return s;
    }

    // Sends a window message the way other parts of the program do, then has it handled before
    // returning.
    void post(WindowMessage m, qintptr wParam) {
        postMessage(form.get(), m, wParam);
        QCoreApplication::sendPostedEvents(form.get());
    }

    QString label(const char* name) { return form->findChild<QLabel*>(name)->text(); }

    QTemporaryDir dir;
    std::unique_ptr<TGlobalDataModule> dataModule;
    CallLog log;
    FakeDialogs dialogs{log};
    NoWorker worker;
    std::vector<int> drawn;
    int logOffs = 0;
    std::array<FakeScreen*, MainTabCount> screens{};
    std::unique_ptr<TMainForm> form;
    QTabWidget* pc = nullptr;
    QTimer* timer = nullptr;
};

// Before the first state the window shows a placeholder, hides all tabs and leaves the poll timer
// off, but it has already asked the worker for a state. The timer starts when that state is
// dispatched.
TEST_F(MainFormTest, CreationInitialisesScreensAndAsksForTheFirstState) {
    EXPECT_EQ(log.calls, (Calls{"demands.initialise", "third.initialise", "deals.initialise", "deposit.initialise",
                                "messages.initialise"}));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("vemlodesk 1.0.0.1 - Металлопродукция"));
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(worker.pollRequested());
    EXPECT_EQ(visibleTabs(), "00000");
    EXPECT_EQ(form->findChild<QStackedWidget*>("pnlClient")->currentWidget(), form->findChild<QLabel*>("lblNoPeriod"));
    EXPECT_EQ(label("lblNoPeriod"), QStringLiteral("Торговый период не определен"));
    EXPECT_EQ(label("lblCurrentState"), QStringLiteral("..."));
    EXPECT_EQ(label("lblCurrentInfo"), QStringLiteral("Строка состояния"));
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(form->Interval(), 15000);

    const QStringList captions{"Заявки", "Заявки - 3 период", "Сделки", "Задаток", "Сообщения"};
    const QStringList names{"tsMain1", "tsMain2", "tsMain3", "tsDeposit", "tsMain4"};
    // Position, caption, object name and screen must agree for each tab, since the tests and the
    // window address the tabs by index.
    for (int i = 0; i < MainTabCount; ++i) {
        EXPECT_EQ(pc->tabText(i), captions[i]);
        EXPECT_EQ(pc->widget(i)->objectName(), names[i]);
        EXPECT_EQ(screens[i]->parentWidget(), pc->widget(i));
    }
    // The screens get the window, the data module and the exchange clock.
    EXPECT_EQ(screens[0]->Context.MainWindow, form.get());
    EXPECT_EQ(screens[0]->Context.DataModule, dataModule.get());
    // A function and not a fixed text, so a screen reads the time when it needs it; before any
    // state it gives midnight.
    EXPECT_EQ(screens[0]->Context.ExchangeTime(), QStringLiteral("00:00:00"));
}

// Null screens are allowed: the tabs still follow the period, but their pages stay empty and
// nothing is refreshed. With no demands grid to measure, the row count falls back to its minimum
// of 1.
TEST_F(MainFormTest, MissingScreensLeaveEmptyPages) {
    form.reset();
    TMainFormOptions options;
    options.Dialogs = &dialogs;
    options.WorkerFactory = worker.factory();
    options.LogOff = [] {};
    TMainForm bare(*dataModule, TMainScreens{}, options);
    dataModule->PeriodData.per_ID_Type_Period = 2;
    dataModule->SessionData.s_ID_Stage_Session = 24;
    bare.TopFrame()->SendPeriodData();
    QCoreApplication::sendPostedEvents(&bare);
    auto* tabs = bare.findChild<QTabWidget*>("pcMain");
    EXPECT_TRUE(tabs->isTabVisible(tabDemands));
    EXPECT_EQ(tabs->currentIndex(), tabDemands);
    EXPECT_TRUE(tabs->widget(tabDemands)->children().isEmpty());
    EXPECT_EQ(PageRowCount, 1);
}

// Every case gets a new window, so this is always the first state it sees. In the first period the
// demands are refreshed twice, once for the period itself and once as their tab comes forward;
// stage 25 takes away the former and leaves the latter. The messages are refreshed in all cases.
TEST_F(MainFormTest, TabsAndRefreshesFollowPeriodAndStage) {
    struct Case {
        const char* what;
        int type;
        int stage;
        std::string tabs;
        Calls calls;
    };
    const Case cases[] = {
        {"first period, refreshes allowed", 1, 24, "10011",
         {"demands.refresh", "messages.refresh", "demands.refresh"}},
        {"first period, stage 25 forbids the period refresh", 1, 25, "10011", {"messages.refresh", "demands.refresh"}},
        {"second period", 2, 15, "10111", {"messages.refresh", "demands.refresh"}},
        {"fourth period", 4, 24, "10111", {"messages.refresh", "demands.refresh"}},
        {"third period, even where refreshes are forbidden", 3, 25, "01111", {"messages.refresh", "third.refresh"}},
        // The deposit tab is the first one shown, so it is the active one and refreshes.
        {"unknown period type shows only deposit and messages", 0, 24, "00011",
         {"messages.refresh", "deposit.refresh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        // Removes the initialise calls of the new window.
        log.clear();
        deliver(c.type, c.stage);
        EXPECT_EQ(visibleTabs(), c.tabs);
        EXPECT_EQ(log.calls, c.calls);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(form->findChild<QStackedWidget*>("pnlClient")->currentWidget(), pc);
    }
}

TEST_F(MainFormTest, FirstStateOfTheThirdPeriodActivatesItsTab) {
    deliver(3, 25);
    EXPECT_EQ(pc->currentIndex(), tabThirdPeriod);
    EXPECT_FALSE(form->CanRefreshFrames());
    EXPECT_EQ(form->Interval(), 60000);
}

// A repeated state refreshes the visible screen and then the messages. Selecting a tab refreshes
// without waiting for a state, and the deposit screen is also given the sign from the period data.
TEST_F(MainFormTest, LaterStatesRefreshTheVisibleScreen) {
    deliver(2, 24);
    log.clear();
    deliver(2, 24);
    EXPECT_EQ(log.calls, (Calls{"demands.refresh", "messages.refresh"}));

    pc->setCurrentIndex(tabDeals); // the trader's click refreshes at once
    QCoreApplication::sendPostedEvents(form.get());
    EXPECT_EQ(log.calls, (Calls{"demands.refresh", "messages.refresh", "deals.refresh", "messages.refresh"}));

    log.clear();
    dataModule->PeriodData.per_NCD_Sign = 1;
    pc->setCurrentIndex(tabDeposit);
    QCoreApplication::sendPostedEvents(form.get());
    EXPECT_EQ(log.calls, (Calls{"messages.refresh", "deposit.refresh(1)"}));

    // The period moves on: the third period's tab comes forward.
    log.clear();
    // The deposit tab is in front at this point and stays visible in the third period, yet the new
    // period still takes the front.
    deliver(3, 24);
    EXPECT_EQ(pc->currentIndex(), tabThirdPeriod);
    EXPECT_EQ(log.calls, (Calls{"messages.refresh", "third.refresh"}));
    EXPECT_EQ(visibleTabs(), "01111");
}

// Stage 24 is the fast pace, 15 and 25 are slow, and 25 alone forbids refreshes. 33000 is a value
// none of these stages sets, so it shows whether the interval was replaced or kept.
TEST_F(MainFormTest, StageDecidesIntervalAndRefreshes) {
    struct Case {
        int stage;
        int interval;
        bool canRefresh;
    };
    for (const Case& c : {Case{15, 60000, true}, Case{24, 15000, true}, Case{25, 60000, false}}) {
        SCOPED_TRACE(c.stage);
        make();
        form->SetInterval(33000);
        deliver(2, c.stage);
        EXPECT_EQ(form->Interval(), c.interval);
        EXPECT_EQ(form->CanRefreshFrames(), c.canRefresh);
    }
    // Any other stage keeps what the previous one decided.
    make();
    deliver(2, 24);
    form->SetInterval(33000);
    deliver(2, 14);
    EXPECT_EQ(form->Interval(), 33000);
    EXPECT_TRUE(form->CanRefreshFrames());
}

// The state is delivered twice, as a worker may do before the window is gone. The second one must
// cause neither another notice nor another log-off.
TEST_F(MainFormTest, SessionEndLogsOffTellsTheTraderOnceAndClosesWithoutAsking) {
    form->show();
    const int before = logOffs;
    deliver(2, 20);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(logOffs, before + 1);
    const Calls expected{"info[Завершение работы] Торговая сессия завершена. Приложение будет закрыто."};
    // Filters out the initialise and refresh calls, which share the log with the dialogs.
    auto dialogsShown = [&] {
        Calls shown;
        for (const std::string& c : log.calls)
            if (c.rfind("info", 0) == 0 || c.rfind("ask", 0) == 0)
                shown.push_back(c);
        return shown;
    };
    EXPECT_EQ(dialogsShown(), expected);
    deliver(2, 20);
    EXPECT_EQ(dialogsShown(), expected);
    EXPECT_EQ(logOffs, before + 1);
}

// Each tick during a running poll adds a tenth: 20000, 22000, 24200, 26620. Stage 14 is used
// because it leaves the interval alone. The timer stays off through the first two stalled ticks
// and while the dialog of the third is open, so no tick can arrive underneath it.
TEST_F(MainFormTest, PaceGrowsWhilePollsStallAndOffersRetry) {
    deliver(2, 14);
    form->SetInterval(20000);
    // Marks a poll as running; there is no worker here to do it.
    form->TopFrame()->ThreadIsRunning(1);
    for (int expected : {22000, 24200}) {
        form->GlobalTimerTimer();
        EXPECT_EQ(form->Interval(), expected);
        EXPECT_FALSE(timer->isActive());
    }
    EXPECT_TRUE(std::none_of(log.calls.begin(), log.calls.end(),
                             [](const std::string& c) { return c.rfind("retry", 0) == 0; }));

    bool timerOffWhileOpen = false;
    // Runs while the dialog counts as open, the one moment at which the timer can be observed
    // behind it.
    dialogs.OnRetry = [&] { timerOffWhileOpen = !timer->isActive(); };
    form->GlobalTimerTimer();
    EXPECT_EQ(form->Interval(), 26620);
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ(log.calls.back(), "retry[vemlodesk 1.0.0.1 - Металлопродукция] Превышен интервал ожидания");
    EXPECT_TRUE(timerOffWhileOpen);
    EXPECT_TRUE(timer->isActive()); // retry restarts polling
    EXPECT_EQ(form->findChild<QLabel*>("lblInterval")->text(), QStringLiteral("Превышен интервал ожидания"));
}

TEST_F(MainFormTest, TickAsksForAStateAndDrawsTheNextInterval) {
    deliver(2, 14);
    // Reading the request also resets the counter, so the check after the tick cannot be satisfied
    // by the request made at creation.
    ASSERT_TRUE(worker.pollRequested());
    form->SetInterval(15000);
    form->GlobalTimerTimer();
    EXPECT_TRUE(worker.pollRequested());
    // The next wait is made of two draws, one below the interval and one below a tenth of it, plus
    // 1. With the nine-tenths source: 13500 + 1 + 1350 = 14851, which the label shows beside the
    // base interval.
    EXPECT_EQ(drawn, (std::vector<int>{15000, 1500}));
    EXPECT_EQ(timer->interval(), 13500 + 1 + 1350);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(form->findChild<QLabel*>("lblInterval")->text(), QStringLiteral("15000 / 14851"));
}

// The retry entry must be the last in the log, which also proves that the closing window did not
// ask for confirmation.
TEST_F(MainFormTest, RefusedRetryClosesWithoutAsking) {
    form->show();
    dialogs.AnswerRetry = false;
    form->ScreenError(soap::TransportError(503, "Service Unavailable"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->ErrorStop());
    EXPECT_EQ(log.calls.back(), "retry[vemlodesk 1.0.0.1 - Металлопродукция] Service Unavailable");
}

// The second error arrives while the dialog for the first is open, and from the other entry point.
// Without the guard shared by both, the hook would call itself without end.
TEST_F(MainFormTest, RetryDialogOpensOnlyOnce) {
    int opened = 0;
    dialogs.OnRetry = [&] {
        ++opened;
        form->ScreenError(soap::TransportError(0, "второй"));
    };
    form->TopFrameError(soap::TransportError(0, "первый"));
    EXPECT_EQ(opened, 1);
}

// An error of the general kind is shown and the window stays. A fault sent by the server is shown,
// then stops the polling and closes the window without a question.
TEST_F(MainFormTest, PeriodStateErrors) {
    form->show();
    form->TopFrameError(soap::GeneralError(std::string("Сессия не найдена")));
    EXPECT_EQ(log.calls.back(), "error[Ошибка] Сессия не найдена");
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->ErrorStop());

    // Starts the timer, so that its stop below means something.
    deliver(2, 24);
    ASSERT_TRUE(timer->isActive());
    form->TopFrameError(soap::RemoteError("SOAP-ENV:Server", "Ключ сессии недействителен"));
    EXPECT_EQ(log.calls.back(), "error[Ошибка] Ключ сессии недействителен");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(timer->isActive());
    for (const std::string& c : log.calls)
        EXPECT_EQ(c.rfind("ask", 0), std::string::npos);
}

// The screens to be emptied depend on the period: the demands in the first, demands and deals in
// the second and fourth, third-period demands and deals in the third, none for an unknown type.
// ErrorStop() is lasting, so a state that still arrives must not start the timer again.
TEST_F(MainFormTest, ServerFaultStopsPollingAndEmptiesThePeriodScreens) {
    struct Case {
        int type;
        Calls cleared;
    };
    for (const Case& c : {Case{1, {"demands.clear"}}, Case{2, {"demands.clear", "deals.clear"}},
                          Case{4, {"demands.clear", "deals.clear"}}, Case{3, {"third.clear", "deals.clear"}},
                          Case{0, {}}}) {
        SCOPED_TRACE(c.type);
        make();
        deliver(c.type, 24);
        ASSERT_TRUE(timer->isActive());
        log.clear();
        post(WM_SERVER_FAULT, 0);
        EXPECT_EQ(log.calls, c.cleared);
        EXPECT_FALSE(timer->isActive());
        EXPECT_TRUE(form->ErrorStop());
        // A later state does not bring the polling back.
        deliver(c.type, 24);
        EXPECT_FALSE(timer->isActive());
    }
    form->show();
    form->close();
    EXPECT_FALSE(form->isVisible());
}

// A code without a text of its own changes nothing on the label but still starts the three-second
// timer, so an earlier text remains until it runs out.
TEST_F(MainFormTest, DemandResultShowsItsTextForThreeSeconds) {
    struct Case {
        qintptr code;
        const char* text;
    };
    auto* messageTimer = form->findChild<QTimer*>("TimerMessage");
    for (const Case& c : {Case{1, "Заявка скорректирована"}, Case{2, "Заявка принята"},
                          Case{3, "Встречная заявка принята"}, Case{7, "..."}}) {
        SCOPED_TRACE(c.code);
        post(WM_DEMAND_RESULT, c.code);
        EXPECT_EQ(label("lblCurrentState"), QString::fromUtf8(c.text));
        EXPECT_TRUE(messageTimer->isActive());
        EXPECT_EQ(messageTimer->interval(), 3000);
        // Stands in for the end of the three seconds.
        form->TimerMessageTimer();
        EXPECT_EQ(label("lblCurrentState"), QStringLiteral("..."));
        EXPECT_FALSE(messageTimer->isActive());
    }
    // Code 7 leaves an earlier text standing until the timer runs out.
    post(WM_DEMAND_RESULT, 2);
    post(WM_DEMAND_RESULT, 7);
    EXPECT_EQ(label("lblCurrentState"), QStringLiteral("Заявка принята"));
}

// The count goes on the tab only while another tab is in front. Zero messages leave no mark, and
// opening the tab removes both the number and the red.
TEST_F(MainFormTest, NewMessagesMarkTheMessagesTab) {
    deliver(2, 24);
    post(WM_NEW_MESSAGES, 0);
    EXPECT_EQ(pc->tabText(tabMessages), QStringLiteral("Сообщения"));
    post(WM_NEW_MESSAGES, 3);
    EXPECT_EQ(pc->tabText(tabMessages), QStringLiteral("Сообщения (3)"));
    EXPECT_EQ(pc->tabBar()->tabTextColor(tabMessages), QColor(Qt::red));

    pc->setCurrentIndex(tabMessages);
    EXPECT_EQ(pc->tabText(tabMessages), QStringLiteral("Сообщения"));
    // An invalid colour means that the tab bar uses its default again.
    EXPECT_FALSE(pc->tabBar()->tabTextColor(tabMessages).isValid());

    post(WM_NEW_MESSAGES, 5); // read where they are shown
    EXPECT_EQ(pc->tabText(tabMessages), QStringLiteral("Сообщения"));
}

// The answer No must leave everything as it was, without a log-off; the session is ended only
// after Yes.
TEST_F(MainFormTest, CloseAsksAndLogsOffOnYes) {
    form->show();
    const int before = logOffs;
    dialogs.AnswerYes = false;
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(log.calls.back(), "ask[Завершение работы] Завершить программу?");
    EXPECT_EQ(logOffs, before);

    dialogs.AnswerYes = true;
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(logOffs, before + 1);
}

// The results fit whole rows of 19 pixels less one, and never below 1: 400 holds 21 and gives 20,
// 57 holds 3 and gives 2, while 38, 19 and 0 all give 1.
TEST_F(MainFormTest, PageRowCountFollowsTheDemandsGrid) {
    struct Case {
        int height;
        int rows;
    };
    for (const Case& c : {Case{400, 20}, Case{0, 1}, Case{19, 1}, Case{38, 1}, Case{57, 2}}) {
        SCOPED_TRACE(c.height);
        make(c.height);
        form->resize(900, 700);
        form->show();
        // Lets the resize and show events take effect before the count is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(PageRowCount, c.rows);
        form->hide();
    }
}

} // namespace

// The window fits a 1024-pixel screen whatever the names in its top band: long names give way and are
// elided (the whole name stays the label's text and its hint), not cut off.
TEST_F(MainFormTest, FitsANarrowScreenWithLongNames) {
    dataModule->SessionData.s_NameSession =
        "Биржевые торги металлопродукцией, сталь, прокат и трубы, основная сессия № 118 третьего квартала";
    // The window is rebuilt so that it starts with the long session name.
    make();
    // The window starts maximised; it must leave that state for the later resize to count.
    form->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    deliver(1, 15, 0);
    // Set after deliver(), which writes its own short name, and therefore sent once more.
    dataModule->PeriodData.per_Name_Type_Period = "Первый торговый период основной сессии металлопродукции";
    form->TopFrame()->SendPeriodData();
    EXPECT_LE(form->minimumSizeHint().width(), 1000);
    EXPECT_LE(form->minimumWidth(), 1000);
    form->resize(1000, 700);
    QCoreApplication::processEvents();
    auto* session = form->findChild<QLabel*>("lblSessionName");
    EXPECT_TRUE(session->text().endsWith(QString::fromStdString(dataModule->SessionData.s_NameSession)));
    // The full text would need more room than the label has, which shows that the label was
    // allowed to shrink.
    EXPECT_LT(session->width(), session->fontMetrics().horizontalAdvance(session->text())) << "given way";
    EXPECT_GE(session->width(), 100) << "still readable";
    // The labels may have different parents, so all positions are converted to the window's
    // coordinates before they are compared.
    const QRect sessionBox(session->mapTo(form.get(), QPoint()), session->size());
    for (const char* name : {"lblNamePeriod", "lblPeriodState", "lblNameExchangeTime", "lblExchangeTime"}) {
        auto* other = form->findChild<QLabel*>(name);
        EXPECT_FALSE(sessionBox.intersects(QRect(other->mapTo(form.get(), QPoint()), other->size()))) << name;
        EXPECT_LE(other->mapTo(form.get(), QPoint(other->width(), 0)).x(), 1000) << name;
    }
}
