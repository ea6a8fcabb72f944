// The main window against the stand-in exchange under its manual clock: the real period-state worker,
// the real trading server calls, the screens and dialogs recorded.
#include "FakeScreens.h"
#include "Fixture.h"

#include "core/GlobalDataModule.h"
#include "core/MainForm.h"
#include "core/TestClock.h"
#include "core/UiReactions.h"
#include "interfaces/LoginIntf.h"
#include "tests/support/SuiteExchange.h"

#include "platform/Logging.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <archive.h>
#include <archive_entry.h>
#include <map>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace testing_ui;
using namespace vemlo;

namespace {

using Calls = std::vector<std::string>;

constexpr int kSession = 118; // the seeded live session, section 3
constexpr int kSection = 3;
// Sent as the application's identity with the login request.
constexpr const char* kSoftwareId = "{6F1C2A9E-3B7D-4E58-9A41-2C0D5B7E8F13}";

// Writes errors, notices and requests to terminate into a list, so that none of them opens a box
// or ends the test program. The data module receives it in makeModule(). Its entries are kept
// apart from the fixture's `log`, which is where shown() looks.
class RecordingReactions : public TUiReactions {
public:
    void showError(const QString& caption, const QString& text) override {
        shown.push_back("error[" + caption.toStdString() + "] " + text.toStdString());
    }
    void showInfo(const QString& caption, const QString& text, bool) override {
        shown.push_back("info[" + caption.toStdString() + "] " + text.toStdString());
    }
    void terminate() override { shown.push_back("terminate"); }
    Calls shown;
};

// Each test starts with a logged-in data module and a known stage and period, changes the exchange
// if it needs to, then calls open(). From there a test asks for a period state, waits for the
// window to dispatch it, and reads the labels, the tabs and the call log.
class MainFormExchangeTest : public testing_support::SuiteExchangeTest {
protected:
    // Stage 24 with the second period active is the starting point: refreshes are allowed, the
    // poll interval is 15 seconds and the tabs are "10111". A test that needs another first state
    // sets it before open().
    void SetUp() override {
        SuiteExchangeTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        control().setStage(24);
        control().setPeriodState(2, 3);
        makeModule();
    }

    // Can be called again to replace the module, as the diagnostics test does, but only before
    // open(): the window is built on a reference to the module. The login comes last because it
    // writes into the new module's header.
    void makeModule() {
        auto settings = scratchSettings(dir);
        settings->setServerURL(QString::fromStdString(ex->tradingEndpoint()));
        reactions = std::make_shared<RecordingReactions>();
        dataModule = std::make_unique<TGlobalDataModule>(dir.filePath(QStringLiteral("vemlodesk")),
                                                         std::move(settings), reactions);
        logIn("petrov", "Pokupatel-1");
    }

    // The window has to go first and explicitly. `clock` and `staleMarks` are declared after
    // `form`, so plain member destruction would remove them while the window and its worker could
    // still use them. Clearing the faults keeps one with no count limit from reaching the next
    // test on the shared exchange.
    void TearDown() override {
        form.reset(); // stops and joins the period-state worker
        control().clearFaults();
    }

    static exchange::ExchangeControl& control() { return ex->control(); }

    // Performs the login call itself, without a login window, and copies the answer into the
    // header the later server calls are made with. The session, section and direction are filled
    // in directly instead of being chosen from a list.
    void logIn(const char* login, const char* password) {
        soap::HttpOptions options;
        options.url = ex->loginEndpoint();
        ILogin service(options);
        TAuthorisationData request;
        request.Login = login;
        // The password travels as the upper-case hexadecimal MD5 digest, 32 characters, not as
        // plain text.
        request.Password =
            QCryptographicHash::hash(QByteArray(password), QCryptographicHash::Md5).toHex().toUpper().toStdString();
        request.IDApplication = kSoftwareId;
        request.ApplicationVersion = "1.0.0.1";
        TAuthorizedUserData user;
        service.LoginByPassword(request, user);
        TTraderHeader& h = dataModule->SOAPHeader;
        h.ID_Trader = user.IDTrader;
        h.ID_Firm = user.IDFirm;
        h.Role = user.IDRole;
        h.SessionKey = user.SessionKey;
        h.Session_ID = kSession;
        h.Section_ID = kSection;
        h.ID_Naprav = 1;
        dataModule->SessionData.s_NameSession = "Биржевые торги металлопродукцией № 118";
    }

    // Creates the window; its creation asks for the first period state, which the test waits for.
    void open() {
        // The window puts the screens on its tab pages, which makes them Qt children that are
        // deleted with it. The array holds borrowed pointers, valid while `form` lives.
        screens = {new FakeScreen("demands", log), new FakeScreen("third", log), new FakeScreen("deals", log),
                   new FakeScreen("deposit", log), new FakeScreen("messages", log)};
        // No worker factory and no log-off replacement are set, unlike in MainFormTest, so the
        // window polls and logs off over the real server calls. The random source returns n - 1
        // every time, which makes the timer's interval predictable.
        TMainFormOptions options;
        options.Dialogs = &dialogs;
        options.Random = [](int n) { return n - 1; };
        options.Clock = &clock;
        form = std::make_unique<TMainForm>(*dataModule, TMainScreens{screens[0], screens[1], screens[2], screens[3],
                                                                       screens[4]},
                                           options);
        // Widgets are found by object name, so renaming one in the window leaves a null pointer
        // here.
        pc = form->findChild<QTabWidget*>("pcMain");
        timer = form->findChild<QTimer*>("GlobalTimer");
        form->show();
        // Registered after the window exists, because its constructor is what fills the screen's
        // context. By the end of the first dispatch the list holds a single false; later entries
        // come with changes of the mark.
        screens[tabDemands]->Context.WatchStale([this](bool stale) { staleMarks.push_back(stale); });
    }

    // The refresh of the messages screen serves as the sign of a dispatched state, since it
    // happens for any period type and also where stage 25 forbids other refreshes. A click on a
    // tab refreshes that screen too, so compare counts before and after instead of reading the
    // number as a count of states.
    int dispatches() const {
        return int(std::count(log.calls.begin(), log.calls.end(), std::string("messages.refresh")));
    }

    // Asks for a period state now and waits until the window has dispatched it.
    bool poll() {
        // Counted before the request: an answer that came in between would otherwise be taken for
        // an old one and the wait would run out.
        const int before = dispatches();
        form->TopFrame()->RequestPeriodState();
        return waitForDispatch(before);
    }
    // qWaitFor keeps the event loop running, which the worker's reports need to reach the window.
    // False means that nothing was dispatched within 10 seconds. After open() the count to pass is
    // 0.
    bool waitForDispatch(int before) {
        return QTest::qWaitFor([&] { return dispatches() > before; }, 10000);
    }

    // One digit per tab in the order demands, third period, deals, deposit, messages. "10111"
    // therefore means all but the third period's tab.
    std::string visibleTabs() const {
        std::string s;
        for (int i = 0; i < MainTabCount; ++i)
            s += pc->isTabVisible(i) ? '1' : '0';
        return s;
    }

    // Looks for an entry equal to the whole text, anywhere since the window was opened; the log is
    // not cleared in between.
    bool shown(const std::string& entry) const {
        return std::find(log.calls.begin(), log.calls.end(), entry) != log.calls.end();
    }

    QTemporaryDir dir;
    std::shared_ptr<RecordingReactions> reactions;
    std::unique_ptr<TGlobalDataModule> dataModule;
    // Screens and dialogs write into the same log, which is what lets a test check the order
    // between them.
    CallLog log;
    FakeDialogs dialogs{log};
    std::array<FakeScreen*, MainTabCount> screens{};
    std::unique_ptr<TMainForm> form;
    QTabWidget* pc = nullptr;
    QTimer* timer = nullptr;
    // Drives the worker's waits and the age of the data. It stands still until a test advances it,
    // and it is separate from the exchange's own clock, which control().advance() moves.
    TestClock clock;
    std::vector<bool> staleMarks; // what the demands screen was told
};

// The cases run one after another in the same window, so each also checks the change from the tabs
// of the case before. The third period swaps the demands tab for its own and brings it forward;
// the fourth swaps them back. Stage 25 withdraws the permission to refresh and stage 15 in the
// last row returns it.
TEST_F(MainFormExchangeTest, TabsFollowThePeriodsOfTheExchange) {
    control().setPeriodState(1, 3);
    open();
    ASSERT_TRUE(waitForDispatch(0));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(form->findChild<QLabel*>("lblPeriodState")->text(), QStringLiteral("АКТИВЕН"));
    EXPECT_EQ(form->findChild<QLabel*>("lblNameNaprav")->text(), QStringLiteral("П о к у п а т е л ь"));

    struct Case {
        int stage;
        int period;
        std::string tabs;
        int active;
        bool canRefresh;
    };
    const Case cases[] = {
        {24, 1, "10011", tabDemands, true},    {24, 2, "10111", tabDemands, true},
        {15, 3, "01111", tabThirdPeriod, true}, {25, 4, "10111", tabDemands, false},
        {15, 4, "10111", tabDemands, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stage) + "/" + std::to_string(c.period));
        // Stage and period are both set before the single poll, so the window sees them together
        // in one state.
        control().setStage(c.stage);
        control().setPeriodState(c.period, 3);
        ASSERT_TRUE(poll());
        EXPECT_EQ(dataModule->PeriodData.per_ID_Type_Period, c.period);
        EXPECT_EQ(visibleTabs(), c.tabs);
        EXPECT_EQ(pc->currentIndex(), c.active);
        EXPECT_EQ(form->CanRefreshFrames(), c.canRefresh);
    }
}

// Seconds between two times of day, across midnight too.
int apart(const QTime& a, const QTime& b) {
    // From 23:59:59 to 00:00:01 secsTo gives -86398; the absolute value is 86398 and the shorter
    // way round the day is 2.
    const int d = std::abs(a.secsTo(b));
    return std::min(d, 86400 - d);
}

TEST_F(MainFormExchangeTest, TopFrameShowsTheExchangeClockAndCountdown) {
    open();
    ASSERT_TRUE(waitForDispatch(0));
    auto text = [&](const char* name) { return form->findChild<QLabel*>(name)->text(); };
    const QString format = QStringLiteral("HH:mm:ss");

    TTopFrame* top = form->TopFrame();
    // Called directly, so that the labels are brought up to date now and not at the next tick. The
    // exchange is read right after it, which keeps the two times within the tolerance.
    top->TimeTimeTimer();
    const exchange::ClockState server = control().state();
    EXPECT_LE(apart(QTime::fromString(text("lblExchangeTime"), format), fromDayCount(server.curTime).time()), 2);
    const QTime before = QTime::fromString(text("lblRemaindTime"), format);
    // Needed before any comparison: secsTo returns 0 for an invalid time, so a label that could
    // not be parsed would look like a perfect match.
    ASSERT_TRUE(before.isValid());
    // The label is expected one second below what the server reports, give or take one. With 600
    // seconds left that is 00:09:59, and 00:09:58 to 00:10:00 pass.
    EXPECT_LE(apart(before, QTime(0, 0).addSecs(int(server.remainingSeconds) - 1)), 1);

    // Four minutes pass on the exchange: the next state brings the clock and the countdown along.
    control().advance(240);
    ASSERT_TRUE(poll());
    top->TimeTimeTimer();
    const QTime after = QTime::fromString(text("lblRemaindTime"), format);
    // Compared with the earlier reading of the label, not with a new server value, so this checks
    // that the countdown really moved by the four minutes.
    EXPECT_LE(apart(after, before.addSecs(-240)), 1);
    EXPECT_LE(apart(QTime::fromString(text("lblExchangeTime"), format),
                    fromDayCount(server.curTime).time().addSecs(240)),
              2);
}

// Here the third period is the very first state the window sees, not a later change. Its screen is
// refreshed as the tab comes forward although stage 25 forbids the ordinary refreshes, and the
// stage sets the slow 60-second pace.
TEST_F(MainFormExchangeTest, FirstThirdPeriodStateActivatesItsTabWhereRefreshesAreForbidden) {
    control().setStage(25);
    control().setPeriodState(3, 3);
    open();
    ASSERT_TRUE(waitForDispatch(0));
    EXPECT_EQ(pc->currentIndex(), tabThirdPeriod);
    EXPECT_EQ(visibleTabs(), "01111");
    EXPECT_FALSE(form->CanRefreshFrames());
    EXPECT_EQ(log.calls.back(), "third.refresh");
    EXPECT_EQ(form->Interval(), 60000);
}

// While a poll is running, each timer tick lengthens the interval by a tenth instead of asking
// again: 20000, 22000, 24200, 26620. The third such tick opens the retry dialog, and agreeing to
// it starts the timer again.
TEST_F(MainFormExchangeTest, StalledPollsOpenTheRetryDialogAndRetryRestartsPolling) {
    open();
    ASSERT_TRUE(waitForDispatch(0));

    // The next period-state call hangs on the server for a while: the poll stays running.
    exchange::FaultSpec slow;
    slow.operation = "GetPeriodState";
    slow.kind = "delay";
    slow.delayMs = 1500;
    slow.count = 1;
    control().inject(slow);
    // Taken before the slow request, so that its late answer can still be recognised at the end of
    // the test.
    const int before = dispatches();
    form->TopFrame()->RequestPeriodState();
    // The ticks below count as stalled only while the poll is marked as running, so the test must
    // see the mark first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->TopFrame()->PeriodIsRunning() == 1; }, 5000));

    form->SetInterval(20000);
    // Ticks are called by hand; waiting for the timer would take over a minute.
    form->GlobalTimerTimer();
    form->GlobalTimerTimer();
    EXPECT_EQ(form->Interval(), 24200);
    EXPECT_FALSE(std::any_of(log.calls.begin(), log.calls.end(),
                             [](const std::string& c) { return c.rfind("retry", 0) == 0; }));
    form->GlobalTimerTimer();
    EXPECT_EQ(form->Interval(), 26620);
    EXPECT_TRUE(shown("retry[vemlodesk 1.0.0.1 - Металлопродукция] Превышен интервал ожидания"));
    EXPECT_TRUE(timer->isActive());

    // The slow answer still arrives and is dispatched.
    EXPECT_TRUE(waitForDispatch(before));
    EXPECT_EQ(form->TopFrame()->PeriodIsRunning(), 0);
}

// A fault answered by the server is final, unlike a failed transport, which is retried quietly.
// The server's text is shown, polling stops and the window closes without asking the trader.
TEST_F(MainFormExchangeTest, SoapFaultOfThePeriodStateClosesTheWindowAfterItsMessage) {
    open();
    ASSERT_TRUE(waitForDispatch(0));
    exchange::FaultSpec fault;
    fault.operation = "GetPeriodState";
    fault.kind = "soapFault";
    fault.text = "Сервер торговой системы остановлен";
    fault.count = 1;
    control().inject(fault);
    form->TopFrame()->RequestPeriodState();
    // Waits for the window to disappear and not for a dispatch, since a fault brings no state to
    // dispatch.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000));
    EXPECT_TRUE(shown("error[Ошибка] Сервер торговой системы остановлен"));
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(std::any_of(log.calls.begin(), log.calls.end(),
                             [](const std::string& c) { return c.rfind("ask", 0) == 0; }));
}

// Stage 20 ends the session. The log-off is checked on the exchange's side, as a call that really
// arrived there.
TEST_F(MainFormExchangeTest, SessionEndLogsOffAndClosesWithoutTheQuestion) {
    open();
    ASSERT_TRUE(waitForDispatch(0));
    // Drops the calls made by the login and the first poll, leaving those that follow from the end
    // of the session.
    control().clearCalls();
    control().setStage(20);
    form->TopFrame()->RequestPeriodState();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000));
    // One information box or question in total; together with the next check this proves that the
    // box was the notice and that no question was asked.
    EXPECT_EQ(std::count_if(log.calls.begin(), log.calls.end(),
                            [](const std::string& c) { return c.rfind("info", 0) == 0 || c.rfind("ask", 0) == 0; }),
              1);
    EXPECT_TRUE(shown("info[Завершение работы] Торговая сессия завершена. Приложение будет закрыто."));
    const auto calls = control().calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const exchange::LoggedCall& c) { return c.operation == "User_LogOff"; }));
}

} // namespace

namespace {

// The label must exist: the result of the search is used without a check.
QString labelText(const QWidget* w, const char* name) { return w->findChild<QLabel*>(name)->text(); }

// The clock and the countdown both carry the mark (and its tooltip) or neither does.
void expectClockMarked(const QWidget* w, bool stale, const char* hintStart) {
    // The mark has three parts that must agree: the `stale` property, the italic style and the
    // tooltip. `hintStart` is ignored when no mark is expected, which is why callers then pass an
    // empty string.
    for (const char* name : {"lblExchangeTime", "lblRemaindTime"}) {
        SCOPED_TRACE(name);
        const auto* label = w->findChild<QLabel*>(name);
        EXPECT_EQ(label->property("stale").toBool(), stale);
        EXPECT_EQ(label->styleSheet().contains(QStringLiteral("italic")), stale);
        if (stale)
            EXPECT_TRUE(label->toolTip().startsWith(QString::fromUtf8(hintStart))) << label->toolTip().toStdString();
        else
            EXPECT_TRUE(label->toolTip().isEmpty());
    }
}

} // namespace

// A dropped connection and an HTTP 503 are both transport failures and must look the same to the
// trader. In each round the link goes from connected to lost and back in the same window, so the
// second round also proves that the first left nothing behind.
TEST_F(MainFormExchangeTest, TransportFailuresShowTheLinkLostUntilTheNextPeriodState) {
    struct Fault { const char* kind; int status; };
    open();
    ASSERT_TRUE(waitForDispatch(0));
    EXPECT_EQ(labelText(form.get(), "lblLinkState"), QStringLiteral("Связь: есть"));
    expectClockMarked(form.get(), false, "");
    ASSERT_EQ(staleMarks, std::vector<bool>{false});

    for (const Fault f : {Fault{"drop", 0}, Fault{"status", 503}}) {
        SCOPED_TRACE(f.kind);
        // Leaves just the marks of this round, so that both kinds of fault can expect the same
        // list.
        staleMarks.clear();
        exchange::FaultSpec fault;
        fault.operation = "GetPeriodState";
        fault.kind = f.kind;
        fault.status = f.status;
        fault.count = 0; // until cleared: a dropped reused connection is sent again once by the transport
        control().inject(fault);
        const int before = dispatches();
        // Read before the request, so that the retry wait caused by this failure can be told from
        // earlier waits. The clock may move only once that wait has begun; a wait begun later
        // would measure its five seconds from the new time.
        const int waitsBefore = clock.waitsStarted();
        form->TopFrame()->RequestPeriodState();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->TopFrame()->LinkView().Status == TLinkStatus::Lost; }, 10000));
        EXPECT_EQ(labelText(form.get(), "lblLinkState"), QStringLiteral("Связь: потеряна, идут повторные попытки"));
        expectClockMarked(form.get(), true, "Связь с сервером потеряна.");
        // The screen hears of the change once.
        EXPECT_EQ(staleMarks, std::vector<bool>{true});
        // A quiet retry: no dialog, the poll timer's rules untouched.
        EXPECT_FALSE(std::any_of(log.calls.begin(), log.calls.end(),
                                 [](const std::string& c) { return c.rfind("retry", 0) == 0; }));

        // The server comes back; the worker waits its five seconds on the manual clock, asks again and gets
        // an answer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.waitsStarted() > waitsBefore; }, 10000));
        // Must come before the clock moves. Otherwise the retry would meet the fault again and the
        // worker would start another wait on a clock that nobody advances.
        control().clearFaults();
        clock.advance(std::chrono::seconds(5));
        ASSERT_TRUE(waitForDispatch(before));
        EXPECT_EQ(form->TopFrame()->LinkView().Status, TLinkStatus::Connected);
        EXPECT_EQ(labelText(form.get(), "lblLinkState"), QStringLiteral("Связь: есть"));
        expectClockMarked(form.get(), false, "");
        EXPECT_EQ(staleMarks, (std::vector<bool>{true, false}));
    }
}

// The answer is held back in real time while the manual clock is moved through the limits. Neither
// the last data nor the start of the poll has aged when the steps begin, so the wait and the age
// of the data show the same number of seconds.
TEST_F(MainFormExchangeTest, SlowAnswerShowsWaitingThenTheDataAgeAndClearsOnArrival) {
    open();
    ASSERT_TRUE(waitForDispatch(0));
    TTopFrame* top = form->TopFrame();
    // With the 15-second interval of stage 24 this is 30, the last second at which the data is not
    // yet old.
    const int oldAfter = 2 * form->Interval() / 1000; // seconds

    exchange::FaultSpec slow;
    slow.operation = "GetPeriodState";
    slow.kind = "delay";
    // Real milliseconds, the time in which the four steps below have to finish.
    slow.delayMs = 2500;
    slow.count = 1;
    control().inject(slow);
    const int before = dispatches();
    top->RequestPeriodState();
    ASSERT_TRUE(QTest::qWaitFor([&] { return top->PeriodIsRunning() == 1; }, 5000));

    // Advances add up: 3, 6, 30 and 31 seconds in all. The first is within the usual 5 seconds of
    // an answer, the second is beyond it, the third is exactly twice the interval and the fourth
    // is one past it.
    struct Step {
        int advance; // seconds on the manual clock
        TLinkStatus status;
        bool stale;
        QString text;
    };
    const Step steps[] = {
        {3, TLinkStatus::Connected, false, QStringLiteral("Связь: есть")},
        {3, TLinkStatus::Waiting, false, QStringLiteral("Связь: ожидание ответа сервера (6 с)")},
        {oldAfter - 6, TLinkStatus::Waiting, false, QStringLiteral("Связь: ожидание ответа сервера (%1 с)").arg(oldAfter)},
        {1, TLinkStatus::Waiting, true,
         QStringLiteral("Связь: ожидание ответа сервера (%1 с) · данные %1 с назад").arg(oldAfter + 1)},
    };
    for (const Step& s : steps) {
        clock.advance(std::chrono::seconds(s.advance));
        // Brings the link's display up to the moved clock at once.
        top->RefreshLink();
        SCOPED_TRACE(s.text.toStdString());
        // Once the answer is in, the link is connected again and the checks below would fail for
        // the wrong reason; this stops with a clear message instead.
        ASSERT_EQ(top->PeriodIsRunning(), 1) << "the slow answer came before the test looked";
        EXPECT_EQ(top->LinkView().Status, s.status);
        EXPECT_EQ(labelText(form.get(), "lblLinkState"), s.text);
        expectClockMarked(form.get(), s.stale, "Данные устарели.");
    }
    // Four steps but one new entry: the demands screen is told when the mark changes, not at each
    // refresh.
    EXPECT_EQ(staleMarks, (std::vector<bool>{false, true}));

    // The answer arrives: everything back to normal by itself.
    ASSERT_TRUE(waitForDispatch(before));
    EXPECT_EQ(top->LinkView().Status, TLinkStatus::Connected);
    EXPECT_EQ(labelText(form.get(), "lblLinkState"), QStringLiteral("Связь: есть"));
    expectClockMarked(form.get(), false, "");
    EXPECT_EQ(staleMarks, (std::vector<bool>{false, true, false}));
}

namespace {

// Every entry of a zip archive, by name.
std::map<std::string, std::string> readZip(const QString& path) {
    // A map, so the names come out sorted whatever their order in the archive; of two entries with
    // the same name the later one stays.
    std::map<std::string, std::string> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    // An archive that cannot be opened gives an empty map, which the caller's check of the names
    // turns into a failure.
    if (archive_read_open_filename(a, path.toLocal8Bit().constData(), 16384) != ARCHIVE_OK) {
        archive_read_free(a);
        return entries;
    }
    archive_entry* entry = nullptr;
    // The loop ends at the end of the archive and also at a damaged header, so a broken archive
    // shows up as missing entries.
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string data;
        char buffer[8192];
        la_ssize_t n = 0;
        // Zero marks the end of the entry and a negative number an error; what was read until then
        // is kept.
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            data.append(buffer, size_t(n));
        entries[archive_entry_pathname(entry)] = data;
    }
    archive_read_free(a);
    return entries;
}

// Creates missing parent folders and replaces an existing file. A failed ASSERT here leaves this
// helper, not the test that called it, though the test is still marked as failed.
void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

// Secrets are planted in both settings files, in the running log and in an older log. The archive
// must then hold the expected files with the secret values masked and the harmless lines still
// readable. The canaries are unusual strings, so finding one in any entry proves a leak.
TEST_F(MainFormExchangeTest, DiagnosticsArchiveHoldsLogsSettingsAndCallTimingsButNoSecret) {
    // Canaries: a proxy password and a key password, in every place a secret may sit.
    const QByteArray proxyCanary = "Kanarejka-proxy-7731";
    const QByteArray keyCanary = "Kanarejka-key-5519";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The per-user folders are redirected for this test and put back after the archive is saved.
    // An unset variable is restored as an empty one, which the XDG rules treat as unset.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME"), savedState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", home.filePath("state").toLocal8Bit());
    makeModule(); // its per-user file now lies in the scratch home
    // Taken after makeModule(), which has just replaced the module and its settings.
    TAppSettings& settings = *dataModule->AppSettings;
    settings.setIniFileName(home.filePath("vemlodesk.ini"));
    // This file uses Windows line ends and blanks around the equals sign, the other one neither,
    // so the masking has to handle both spellings.
    writeFile(settings.IniFileName(), "[PathLoader]\r\nAllowSetProxy=1\r\n[Proxy]\r\nProxyServer=proxy.local:3128\r\n"
                                      "ProxyUser=ivanov\r\nProxyPassword = " + proxyCanary + "\r\n");
    writeFile(settings.UserIniFileName(), "[Proxy]\nProxyUser=ivanov\nProxyPassword=" + proxyCanary +
                                              "\n[Login]\nKeyPassword=" + keyCanary + "\nPIN=" + keyCanary + "\n");
    ASSERT_TRUE(platform::installFileLog());
    // Goes through the live log: the words "key check" must survive while the value is masked.
    qCWarning(platform::lcLogin) << "key check KeyPassword=" + QString::fromUtf8(keyCanary);
    // An older file written without masking, rotated beside the current one.
    writeFile(platform::logFilePath() + ".1", "proxy ProxyPassword=" + proxyCanary + " key <KeyPassword>" +
                                                  keyCanary + "</KeyPassword>\n");

    open();
    ASSERT_TRUE(waitForDispatch(0));
    // The path the replaced save dialog will hand back to the action.
    dialogs.SavePath = home.filePath("support.zip");
    form->findChild<QAction*>("actSaveDiagnostics")->trigger();
    platform::uninstallFileLog();
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("XDG_STATE_HOME", savedState);

    EXPECT_TRUE(shown("save[Архив для службы поддержки]"));
    EXPECT_TRUE(shown("info[Архив для службы поддержки] Архив сохранён: " + dialogs.SavePath.toStdString() +
                      "\nПароли и ключи в него не входят."));
    const auto entries = readZip(dialogs.SavePath);
    std::string names;
    for (const auto& [name, data] : entries)
        names += name + ' ';
    // The whole list is compared, so an extra file in the archive fails the test just as a missing
    // one does.
    EXPECT_EQ(names, "logs/vemlodesk.log logs/vemlodesk.log.1 platform.txt server-calls.tsv settings/user-vemlodesk.ini "
                     "settings/vemlodesk.ini version.txt ");
    for (const auto& [name, data] : entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(data.find(proxyCanary.toStdString()), std::string::npos);
        EXPECT_EQ(data.find(keyCanary.toStdString()), std::string::npos);
    }
    // The counterpart of the search for canaries, which empty files would pass as well. These
    // texts show that the lines are still there, with *** in place of the secret and the other
    // values untouched.
    struct Expect { const char* entry; const char* text; };
    for (const Expect e : {Expect{"settings/vemlodesk.ini", "ProxyServer=proxy.local:3128"},
                           Expect{"settings/vemlodesk.ini", "ProxyPassword =***"},
                           Expect{"settings/user-vemlodesk.ini", "KeyPassword=***"},
                           Expect{"settings/user-vemlodesk.ini", "ProxyUser=ivanov"},
                           Expect{"logs/vemlodesk.log", "key check"},
                           Expect{"logs/vemlodesk.log.1", "ProxyPassword=***"},
                           Expect{"version.txt", "version: 1.0.0.1"},
                           Expect{"platform.txt", "architecture: "},
                           Expect{"server-calls.tsv", "\tIBrovServer\tGetPeriodState\t"},
                           Expect{"server-calls.tsv", "\tok\n"}}) {
        SCOPED_TRACE(std::string(e.entry) + ": " + e.text);
        // Checked first because at() throws for a missing name.
        ASSERT_EQ(entries.count(e.entry), 1u);
        EXPECT_NE(entries.at(e.entry).find(e.text), std::string::npos) << entries.at(e.entry);
    }
    // No request or answer body: each line is a time, names, a number and an outcome.
    EXPECT_EQ(entries.at("server-calls.tsv").find('<'), std::string::npos);
}

// The save is called directly with a path whose folder does not exist, so no dialog takes part.
// The reason comes back as the returned text and nothing may be left at the path.
TEST_F(MainFormExchangeTest, DiagnosticsArchiveThatCannotBeWrittenLeavesNoFileAndSaysWhy) {
    open();
    ASSERT_TRUE(waitForDispatch(0));
    const QString path = dir.filePath("no-such-folder/support.zip");
    const auto error = form->SaveDiagnostics(path);
    // Stops here if there is no error, since the next line reads the value.
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(QStringLiteral("Не удалось создать файл архива"))) << error->toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
}
