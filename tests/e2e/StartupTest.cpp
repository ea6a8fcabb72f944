// The whole start-up against the stand-in exchange, the real dialogs driven offscreen: path loader, update
// check, password login, notice board and session chooser, to an open session.
#include "tests/connection/SquidProxy.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/WhenShown.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "connection/PathLoaderConnection.h"
#include "connection/PathLoaderMenu.h"
#include "core/GlobalDataModule.h"
#include "core/SessionsForm.h"
#include "exchange/ExchangeControl.h"
#include "exchange/ExchangeProcess.h"
#include "login/ClientLoginForm.h"
#include "noticeboard/fmMessageBoard.h"
#include "platform/VersionInfo.h"
#include "startup/MessageBoxReactions.h"
#include "startup/StartupSequence.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using testing_support::ModalBoxes;

namespace {

// Works every start-up dialog the moment it appears, as a trader would; runs until destroyed.
class Autopilot {
public:
    QString login = QStringLiteral("petrov");
    QString password = QStringLiteral("Pokupatel-1");
    int menuIndex = 1;           // which connection of the choice dialog
    std::optional<int> session;  // the session to choose; none: cancel the chooser
    // Counts dialogs as they are claimed, each window once, so 2 after a restart means that the
    // step was passed twice.
    int sessionChoosers = 0, loginDialogs = 0, boards = 0, menus = 0;
    QString boardCaption;

    // Run blocks inside the dialogs' own event loops; those loops still deliver timer events, so
    // the 20 ms poll keeps working while a dialog waits.
    Autopilot() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(20);
    }

private:
    // Marks the window itself with a dynamic property, so a dialog that stays open over several
    // polls is worked and counted once, while a new dialog of a later attempt has no mark and is
    // taken again. A window not yet visible is left for a later poll.
    static bool claim(QWidget* w) {
        if (!w->isVisible() || w->property("autopilot").toBool()) return false;
        w->setProperty("autopilot", true);
        return true;
    }

    // Returns void, as choose does, because a failed ASSERT leaves by a plain return. That ends
    // this poll, not the start-up under test.
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* menu = qobject_cast<TfmPathLoaderMenu*>(w); menu && claim(menu)) {
                ++menus;
                auto* b = menu->findChild<QPushButton*>(QStringLiteral("btnMenu%1").arg(menuIndex));
                ASSERT_NE(b, nullptr);
                // Queued instead of clicked here: the click may close this dialog and open the
                // next one while the loop is still going through the list of windows. With the
                // button as context, the call is dropped if the button is gone first.
                QTimer::singleShot(0, b, &QPushButton::click);
            } else if (auto* d = qobject_cast<login::TfmClientLogin*>(w); d && d->LoginMode() != login::lmUndefined &&
                                                                            claim(d)) {
                // A login window whose mode is still undefined fails the condition above before
                // claim is reached, so it stays unmarked and a later poll takes it once the mode
                // is set.
                ++loginDialogs;
                // Password login is chosen before its fields are filled. keyClicks sends key
                // events, so the text passes through the fields' normal input handling.
                d->findChild<QRadioButton*>(QStringLiteral("RadioButtonLoginByPassword"))->click();
                QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("EditLoginByPasswordUserName")), login);
                QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("EditLoginByPasswordUserPassword")), password);
                QTimer::singleShot(0, d->findChild<QPushButton*>(QStringLiteral("ButtonLogin")), &QPushButton::click);
            } else if (auto* board = qobject_cast<TfmMessageBoard*>(w); board && claim(board)) {
                ++boards;
                boardCaption = board->windowTitle();
                QTimer::singleShot(0, board->findChild<QPushButton*>(QStringLiteral("btnClose")), &QPushButton::click);
            } else if (auto* chooser = qobject_cast<TSessionsForm*>(w); chooser && claim(chooser)) {
                ++sessionChoosers;
                choose(chooser);
            }
        }
    }

    void choose(TSessionsForm* form) {
        if (!session) {
            QTimer::singleShot(0, form->findChild<QPushButton*>(QStringLiteral("btnCancel")), &QPushButton::click);
            return;
        }
        auto* grid = form->findChild<QTableView*>(QStringLiteral("GridSessions"));
        ASSERT_NE(grid, nullptr);
        QAbstractItemModel* m = grid->model();
        // Stays -1 when no row matches. The number is compared after its spaces are removed, so a
        // cell that reads "1 180" would give 1180; toInt on the text with the space would give 0.
        int row = -1;
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString().remove(u' ').toInt() == *session) row = r;
        ASSERT_GE(row, 0) << "session " << *session << " is not listed";
        grid->selectRow(row);
        QTimer::singleShot(0, form->findChild<QPushButton*>(QStringLiteral("btnSelect")), &QPushButton::click);
    }

    // Declared last and so destroyed first: no poll runs while the members it reads are being
    // destroyed.
    QTimer timer_;
};

// A fresh installation: the program settings file of the demo next to the program, an empty
// application-data folder, the stand-in exchange.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt takes the user's settings folder from this variable, so it must point to the
        // temporary folder before makeSequence builds the settings; otherwise the files of whoever
        // runs the tests would be read.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        // One test calls SetUp again for each of its cases, after TearDown. An exchange that
        // already runs is kept, together with its recorded calls, so such a test clears those
        // itself.
        if (!ex.running()) ex.start();
        exeName = install.filePath(QStringLiteral("vemlodesk"));
        writeProgramSettings(QStringLiteral("[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=%1\nMenuID=VESK\n"
                                            "AllowSetProxy=1\n")
                                 .arg(QString::fromStdString(ex.pathLoaderUrl())));
        makeSequence();
        // These are globals of the process: without the reset, values from an earlier test could
        // pass for the result of this start.
        CurrentSessionID = 0;
        CurrentSessionType = 0;
        TradeDirection = 0;
        CurrencyList.clear();
    }

    // Truncate replaces the whole file, so no key of an earlier text remains. Settings built
    // before the call may hold the earlier text, which is why the tests run makeSequence
    // afterwards.
    void writeProgramSettings(const QString& text) {
        QFile ini(install.filePath(QStringLiteral("vemlodesk.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text.toUtf8());
    }

    // A data module and start-up sequence over the program settings file as it is now.
    void makeSequence() {
        // The sequence was built over *dm, so it is destroyed before the data module; TearDown
        // keeps the same order.
        sequence.reset();
        dm.reset();
        auto settings = std::make_unique<TAppSettings>(exeName);
        // The installed program's version record: this test program carries the terminal's.
        settings->setVersionString(platform::fileVersionString(QCoreApplication::applicationFilePath()));
        // settings is moved into the data module here, so the version has to be set on it before
        // this line.
        dm = std::make_unique<TGlobalDataModule>(exeName, std::move(settings), std::make_shared<TMessageBoxReactions>());
        sequence = std::make_unique<TStartupSequence>(*dm);
        sequence->PathLoaderBrov.setConnectionDelay(0);
    }
    void TearDown() override {
        sequence.reset();
        dm.reset();
    }

    std::vector<std::string> operations() {
        std::vector<std::string> out;
        for (const auto& c : ex.control().calls()) out.push_back(c.operation);
        return out;
    }
    bool called(const std::string& op) {
        const auto ops = operations();
        return std::find(ops.begin(), ops.end(), op) != ops.end();
    }

    QTemporaryDir config, install;
    exchange::ExchangeProcess ex;
    QString exeName;
    std::unique_ptr<TGlobalDataModule> dm;
    std::unique_ptr<TStartupSequence> sequence;
};

} // namespace

TEST_F(StartupTest, AFreshStartReachesAnOpenSessionWithTheHeaderComplete) {
    sequence->PathLoaderBrov.setConnectionDelay(3); // as deployed
    ModalBoxes boxes;
    Autopilot pilot;
    pilot.session = 118;
    ASSERT_TRUE(sequence->Run()) << (boxes.seen().empty() ? "" : boxes.seen()[0].text.toStdString());
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(sequence->Starts(), 1);
    EXPECT_EQ(pilot.menus, 1);
    EXPECT_EQ(pilot.loginDialogs, 1);
    EXPECT_EQ(pilot.boards, 1); // the stand-in has notices
    EXPECT_EQ(pilot.sessionChoosers, 1);

    const TAppSettings& s = *dm->AppSettings;
    EXPECT_EQ(s.ServerURL(), QString::fromStdString(ex.tradingEndpoint()));
    // At the path loader the caption is still the name and version alone, as a test below checks;
    // after a full start it also has the system's title, and the notice board puts its own title
    // in front.
    EXPECT_EQ(s.AppCaption(), QStringLiteral("vemlodesk 1.0.0.1 - Торговая система ВЕСК (демонстрационный сервер)"));
    EXPECT_EQ(pilot.boardCaption, QStringLiteral("Доска объявлений - ") + s.AppCaption());
    const TTraderHeader& h = dm->SOAPHeader;
    EXPECT_EQ(h.ID_Trader, 3);
    EXPECT_EQ(h.ID_Firm, 3);
    EXPECT_EQ(h.Session_ID, 118);
    EXPECT_EQ(h.Section_ID, 3);
    EXPECT_FALSE(h.SessionKey.empty());
    EXPECT_EQ(h.ID_Naprav, 1); // a buyer
    EXPECT_EQ(CurrentSessionID, 118);
    EXPECT_EQ(CurrentSessionType, 0);
    // In a session of type 0 the direction equals the trader's own 1; type 12 in the next test
    // turns the same 1 into 2.
    EXPECT_EQ(TradeDirection, 1);
    // The list is flat with four strings to an entry, so a remainder would mean an incomplete one.
    EXPECT_EQ(CurrencyList.size() % 4, 0);
    EXPECT_TRUE(CurrencyList.contains(QStringLiteral("BYN")));

    // The calls, in the order of the start-up.
    const std::vector<std::string> expected = {"GetDllPathAndMenu", "CheckVersionNew", "LoginByPassword",
                                               "GetNotices", "Get_Sessions", "Check_Current_Log",
                                               "GetSalerBuyerState", "GetCurrencyList"};
    auto ops = operations();
    // Keeps the first call of each expected operation and drops the rest. Repeats and calls of the
    // background worker then do not disturb the result, while a missing operation or a changed
    // order still does.
    std::vector<std::string> seen;
    for (const auto& op : ops)
        if (std::find(expected.begin(), expected.end(), op) != expected.end() &&
            std::find(seen.begin(), seen.end(), op) == seen.end())
            seen.push_back(op);
    EXPECT_EQ(seen, expected);
    // The reference lists are on their way (the worker started at the end of the sequence).
    EXPECT_NE(dm->GetIncotermsThread(), nullptr);
    // The trader's proxy choice (none) was saved for the next start.
    EXPECT_TRUE(QFile::exists(s.UserIniFileName()));
}

TEST_F(StartupTest, AReversedSessionReversesTheTradeDirection) {
    ModalBoxes boxes;
    Autopilot pilot;
    pilot.session = 45; // a purchase session (type 12)
    ASSERT_TRUE(sequence->Run());
    EXPECT_EQ(CurrentSessionType, 12);
    EXPECT_EQ(dm->SOAPHeader.ID_Naprav, 1);
    EXPECT_EQ(TradeDirection, 2);
}

TEST_F(StartupTest, CancellingTheSessionChooserResetsTheConnectionAndEnds) {
    ModalBoxes boxes;
    Autopilot pilot;
    // pilot.session was left unset, so the pilot presses Cancel in the chooser.
    EXPECT_FALSE(sequence->Run());
    EXPECT_EQ(pilot.sessionChoosers, 1);
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_TRUE(called("ResetConnsection"));
    // This call follows the chooser, so its absence shows that the session was not entered.
    EXPECT_FALSE(called("Check_Current_Log"));
    EXPECT_EQ(sequence->Starts(), 1);
}

TEST_F(StartupTest, AServerFaultDuringSessionSetupStartsAgainAtThePathLoader) {
    // Strikes the first attempt only: the second one passes the same call and opens the session.
    ex.control().inject({"Check_Current_Log", "soapFault", 1, 0, 0, "Рабочее место уже зарегистрировано", 0, ""});
    ModalBoxes boxes;
    Autopilot pilot;
    pilot.session = 118;
    ASSERT_TRUE(sequence->Run());
    EXPECT_EQ(sequence->Starts(), 2);
    EXPECT_EQ(pilot.menus, 2);
    EXPECT_EQ(pilot.loginDialogs, 2);
    EXPECT_EQ(pilot.sessionChoosers, 2);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Рабочее место уже зарегистрировано"));
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
    const auto ops = operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetDllPathAndMenu"), 2);
    EXPECT_EQ(dm->SOAPHeader.Session_ID, 118);
}

TEST_F(StartupTest, ErrorsOfTheSessionSetupAreShownAndEndTheStart) {
    // resets tells whether ResetConnsection must follow the failure: it does after a refusal by
    // ErrCode, not after the two HTTP errors. The box shows the program's own words for an HTTP
    // status but the server's ErrMsg for a refusal.
    const struct { const char* name; exchange::FaultSpec fault; const char* text; bool resets; } cases[] = {
        {"HTTP 407", {"Get_Sessions", "status", 1, 0, 407, "", 0, ""}, "Необходима авторизация прокси", false},
        {"HTTP 503", {"Check_Current_Log", "status", 1, 0, 503, "", 0, ""}, "Сервис недоступен", false},
        {"refusal by ErrCode", {"GetSalerBuyerState", "errCode", 1, 0, 0, "", 12, "Трейдер не допущен к сессии"},
         "Трейдер не допущен к сессии", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Rebuilds the fixture for each case. The calls are cleared because the exchange keeps
        // running, and called would otherwise find operations of the case before.
        TearDown();
        ex.control().clearCalls();
        SetUp();
        ex.control().inject(k.fault);
        ModalBoxes boxes;
        Autopilot pilot;
        pilot.session = 118;
        EXPECT_FALSE(sequence->Run());
        EXPECT_EQ(sequence->Starts(), 1);
        ASSERT_GE(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].text, QString::fromUtf8(k.text));
        EXPECT_EQ(boxes.seen()[0].caption, dm->AppSettings->AppCaption());
        EXPECT_EQ(called("ResetConnsection"), k.resets);
        // A fault that was not used up would strike in the next case.
        ex.control().clearFaults();
    }
}

TEST_F(StartupTest, AnOutdatedVersionWithoutTheUpdaterEndsBeforeTheLogin) {
    ex.control().setCurrentVersion("2.0.0.0");
    ModalBoxes boxes(QMessageBox::Yes); // "update the program?" - yes
    Autopilot pilot;
    pilot.session = 118;
    EXPECT_FALSE(sequence->Run());
    EXPECT_EQ(pilot.loginDialogs, 0);
    // Yes to the update leads to the updater, which the empty installation folder does not have.
    // The second box names the missing file, and Run ends before the login.
    ASSERT_EQ(boxes.seen().size(), 2u);
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Версия программы устарела. Обновить программу?"));
    EXPECT_TRUE(boxes.seen()[1].text.startsWith(QStringLiteral("Невозможно найти файл: ")));
    EXPECT_TRUE(boxes.seen()[1].text.endsWith(QStringLiteral("VOZovizi"))) << boxes.seen()[1].text.toStdString();
    EXPECT_FALSE(called("LoginByPassword"));
}

// An error that no component handles itself (here the download link refused) is shown and the start-up
// begins again at the path loader.
TEST_F(StartupTest, AnUnhandledErrorIsShownAndTheStartBeginsAgain) {
    ex.control().setCurrentVersion("2.0.0.0");
    ex.control().inject({"GetDownloadLinkNew", "errCode", 1, 0, 0, "", 5, "Ссылка для загрузки недоступна"});
    ModalBoxes boxes(QMessageBox::Yes); // "update the program?" - yes, both times
    Autopilot pilot;
    // Round one: the question, yes, the link refused, an error box and a new start. Round two: the
    // question, yes, the link given, and the missing updater ends it. That makes 2 + 2 boxes.
    EXPECT_FALSE(sequence->Run());
    EXPECT_EQ(sequence->Starts(), 2);
    EXPECT_EQ(pilot.menus, 2);
    std::vector<QString> texts;
    for (const auto& b : boxes.seen()) texts.push_back(b.text);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], QStringLiteral("Версия программы устарела. Обновить программу?"));
    EXPECT_EQ(texts[1], QStringLiteral("Ссылка для загрузки недоступна"));
    EXPECT_EQ(boxes.seen()[1].icon, QMessageBox::Critical);
    EXPECT_EQ(texts[2], texts[0]);
    EXPECT_TRUE(texts[3].startsWith(QStringLiteral("Невозможно найти файл: "))) << texts[3].toStdString();
    const auto ops = operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetDllPathAndMenu"), 2);
    EXPECT_FALSE(called("LoginByPassword"));
}

TEST_F(StartupTest, TheAdministratorsProxyCarriesEveryCallOfTheStartUp) {
    // Without a usable Squid the test is skipped with the reason, not failed.
    if (const QString why = SquidProxy::unavailableReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    SquidProxy squid(QStringLiteral("trader"), QStringLiteral("Pr0xy-Pass"));
    squid.start();
    // AllowSetProxy=0 with a [Proxy] section makes this the administrator's proxy. SetUp has
    // already built a sequence from the earlier file, so makeSequence must follow.
    writeProgramSettings(QStringLiteral("[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=%1\nMenuID=VESK\n"
                                        "AllowSetProxy=0\n[Proxy]\nProxyServer=%2\nProxyUser=trader\n"
                                        "ProxyPassword=Pr0xy-Pass\n")
                             .arg(QString::fromStdString(ex.pathLoaderUrl()), squid.address()));
    makeSequence();
    ModalBoxes boxes;
    Autopilot pilot;
    pilot.session = 118;
    ASSERT_TRUE(sequence->Run()) << (boxes.seen().empty() ? "" : boxes.seen()[0].text.toStdString());
    const QString log = squid.accessLog();
    // A successful Run proves nothing about the proxy, since the exchange can also be reached
    // directly; the access log must name each service.
    for (const char* service : {"PathLoaderSrv.dll/soap/IPathLoaderSrv", "UpdateSrv.dll/soap/IUpdateSrv",
                                "LoginSrv.dll/soap/ILoginSRV", "VESKInfo.dll/soap/IVESKInfo",
                                "BrovServer.dll/soap/IBrovServer"})
        EXPECT_TRUE(log.contains(QLatin1String(service))) << service << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("trader")));
    // The administrator's proxy is not the trader's: nothing is written to the per-user file.
    EXPECT_FALSE(QFile::exists(dm->AppSettings->UserIniFileName()));
}

// The trader stops the first attempt, enters a proxy with its credentials and tries again: that proxy is
// saved for the next start (the password not in clear) and carries every later call of this one.
TEST_F(StartupTest, TheProxyTheTraderConfirmsIsSavedAndCarriesEveryLaterCall) {
    if (const QString why = SquidProxy::unavailableReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const QString password = QStringLiteral("Tr4der-Pass");
    SquidProxy squid(QStringLiteral("trader"), password);
    squid.start();
    sequence->PathLoaderBrov.setConnectionDelay(3); // time to stop the first attempt before it starts
    ModalBoxes boxes;
    Autopilot pilot;
    pilot.session = 118;
    // Runs once the connection dialog is shown. The abort comes first: it stops the waiting
    // attempt, so btnTryAgain starts one that uses the fields just filled.
    testing_support::WhenShown<TfmPathLoaderConnection> enterProxy([&](TfmPathLoaderConnection* d) {
        d->findChild<QPushButton*>(QStringLiteral("btnAbort"))->click();
        d->findChild<QLineEdit*>(QStringLiteral("edtProxyServer"))->setText(squid.address());
        d->findChild<QLineEdit*>(QStringLiteral("edtProxyUser"))->setText(QStringLiteral("trader"));
        d->findChild<QLineEdit*>(QStringLiteral("edtProxyPassword"))->setText(password);
        d->findChild<QPushButton*>(QStringLiteral("btnTryAgain"))->click();
    });
    ASSERT_TRUE(sequence->Run()) << (boxes.seen().empty() ? "" : boxes.seen()[0].text.toStdString());
    EXPECT_TRUE(enterProxy.fired());
    EXPECT_TRUE(boxes.seen().empty());

    const TAppSettings& s = *dm->AppSettings;
    EXPECT_EQ(s.ProxyServer(), squid.address());
    EXPECT_EQ(s.ProxyUser(), QStringLiteral("trader"));
    EXPECT_EQ(s.ProxyPassword(), password);
    const QString log = squid.accessLog();
    for (const char* service : {"PathLoaderSrv.dll/soap/IPathLoaderSrv", "UpdateSrv.dll/soap/IUpdateSrv",
                                "LoginSrv.dll/soap/ILoginSRV", "VESKInfo.dll/soap/IVESKInfo",
                                "BrovServer.dll/soap/IBrovServer"})
        EXPECT_TRUE(log.contains(QLatin1String(service))) << service << "\n" << log.toStdString();

    QFile user(s.UserIniFileName());
    ASSERT_TRUE(user.open(QIODevice::ReadOnly)) << s.UserIniFileName().toStdString();
    // Looks at the raw file: server and user stand there as typed, the password must not. The
    // settings still return it in plain text, both here and from the new object below, so it is
    // stored in a form that can be read back.
    const QByteArray saved = user.readAll();
    EXPECT_TRUE(saved.contains(("ProxyServer=" + squid.address()).toUtf8())) << saved.toStdString();
    EXPECT_TRUE(saved.contains("ProxyUser=trader")) << saved.toStdString();
    EXPECT_FALSE(saved.contains(password.toUtf8())) << "the proxy password is stored protected";
    // The next start reads it back.
    const TAppSettings next(exeName);
    EXPECT_EQ(next.ProxyServer(), squid.address());
    EXPECT_EQ(next.ProxyPassword(), password);
}

// The system's proxy (from the environment) asks for credentials; the trader types them in the connection
// dialog and leaves the proxy field at the system's proxy: every later call goes through it with them.
TEST_F(StartupTest, TheSystemProxyCarriesEveryCallWithTheTradersCredentials) {
    if (const QString why = SquidProxy::unavailableReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const QString password = QStringLiteral("Sy5tem-Pass");
    SquidProxy squid(QStringLiteral("trader"), password);
    squid.start();
    // qgetenv gives a null array for a variable that is not set, and Restore uses that to unset it
    // again instead of leaving it empty.
    const QByteArray saved[] = {qgetenv("http_proxy"), qgetenv("no_proxy"), qgetenv("NO_PROXY")};
    qputenv("http_proxy", ("http://" + squid.address()).toUtf8());
    // Hosts named in these variables bypass the proxy, and the exchange's host could be among
    // them.
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    // Puts the environment back on each way out, also when a failed ASSERT returns early. It
    // points into saved, which is declared before it and so outlives it, and its names must keep
    // the order of saved.
    struct Restore {
        const QByteArray* v;
        ~Restore() {
            const char* names[] = {"http_proxy", "no_proxy", "NO_PROXY"};
            for (int i = 0; i < 3; ++i)
                if (v[i].isNull()) qunsetenv(names[i]); else qputenv(names[i], v[i]);
        }
    } restore{saved};
    sequence->PathLoaderBrov.setConnectionDelay(3); // the trader types while the delay runs
    ModalBoxes boxes;
    Autopilot pilot;
    pilot.session = 118;
    QString shownProxy;
    testing_support::WhenShown<TfmPathLoaderConnection> credentials([&](TfmPathLoaderConnection* d) {
        // The field takes the system's proxy from the dialog's look-up, which ends after the first paint.
        EXPECT_TRUE(QTest::qWaitFor([d] { return d->ProxyFactsShown(); }, 5000));
        // The wait above keeps the event loop running, so the look-up can finish before the field
        // is read. No button is pressed afterwards: the delay runs out and the attempt starts with
        // the typed credentials.
        shownProxy = d->findChild<QLineEdit*>(QStringLiteral("edtProxyServer"))->text();
        d->findChild<QLineEdit*>(QStringLiteral("edtProxyUser"))->setText(QStringLiteral("trader"));
        d->findChild<QLineEdit*>(QStringLiteral("edtProxyPassword"))->setText(password);
    });
    ASSERT_TRUE(sequence->Run()) << (boxes.seen().empty() ? "" : boxes.seen()[0].text.toStdString());
    EXPECT_EQ(shownProxy, squid.address());
    EXPECT_TRUE(dm->AppSettings->ProxyServer().isEmpty()) << "the system's proxy is not stored as the trader's";
    const QString log = squid.accessLog();
    // The user's name is part of the searched text, so each service must have been reached with
    // the credentials, not just through the proxy.
    for (const char* service : {"PathLoaderSrv.dll/soap/IPathLoaderSrv", "UpdateSrv.dll/soap/IUpdateSrv",
                                "LoginSrv.dll/soap/ILoginSRV", "VESKInfo.dll/soap/IVESKInfo",
                                "BrovServer.dll/soap/IBrovServer"})
        EXPECT_TRUE(log.contains(QLatin1String(service) + QLatin1String(" trader "))) << service << "\n"
                                                                                     << log.toStdString();
}

// What the program settings file hands to the path loader; the trader closes the connection dialog, which
// ends the start.
TEST_F(StartupTest, TheProgramSettingsDecideThePathLoadersAddressesMenuAndProxy) {
    // Defaults differ between no file and a file without the key: AllowSetProxy is false in the
    // first case and true in the last. An unknown type falls back to plDefault. Quotes protect the
    // separator, so the second case yields two addresses, not three.
    const struct {
        const char* name;
        const char* ini; // %1: the path service's address
        TPathLoaderURLType type;
        QStringList urls; // checked for plCustom
        QString menuID;
        bool allowSetProxy;
        QString proxy;
    } cases[] = {
        {"no program settings file", nullptr, plDefault, {}, {}, false, {}},
        {"custom list with a quoted element",
         "[PathLoader]\nPathLoaderURLType=2\nPathLoaderURL=http://a.invalid;\"http://b.invalid/x;y\"\nMenuID=M1\n",
         plCustom, {QStringLiteral("http://a.invalid"), QStringLiteral("http://b.invalid/x;y")}, QStringLiteral("M1"),
         true, {}},
        {"local", "[PathLoader]\nPathLoaderURLType=1\nAllowSetProxy=0\n[Proxy]\nProxyServer=10.0.0.1:3128\n", plLocal,
         {}, {}, false, QStringLiteral("10.0.0.1:3128")},
        {"unknown type", "[PathLoader]\nPathLoaderURLType=7\n", plDefault, {}, {}, true, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.ini)
            writeProgramSettings(QString::fromUtf8(k.ini));
        else
            QFile::remove(install.filePath(QStringLiteral("vemlodesk.ini")));
        // Needed after the file was written or removed, because SetUp built the settings from its
        // own text.
        makeSequence();
        ModalBoxes boxes;
        // Called through QDialog, where reject is public whatever access the dialog class gives
        // it; the call remains virtual.
        testing_support::WhenShown<TfmPathLoaderConnection> close([](TfmPathLoaderConnection* d) { static_cast<QDialog*>(d)->reject(); });
        EXPECT_FALSE(sequence->Run());
        EXPECT_TRUE(close.fired());
        const TPathLoader& p = sequence->PathLoaderBrov;
        EXPECT_EQ(p.PathLoaderURLType(), k.type);
        if (k.type == plCustom) {
            EXPECT_EQ(p.PathLoaderURL(), k.urls);
        }
        EXPECT_EQ(p.MenuID(), k.menuID);
        EXPECT_EQ(p.AllowSetProxy(), k.allowSetProxy);
        EXPECT_EQ(p.Proxy(), k.proxy);
        EXPECT_EQ(p.Caption(), QStringLiteral("vemlodesk 1.0.0.1"));
        EXPECT_FALSE(called("CheckVersionNew"));
        EXPECT_FALSE(QFile::exists(dm->AppSettings->UserIniFileName()));
    }
}

TEST(SessionSetupTexts, TransportErrorsAreShownByStatus) {
    // A status other than 0 decides the text. With 0 the message does: the first such row is
    // translated, the other two pass through unchanged.
    const struct { int status; const char* message; const char* text; } cases[] = {
        {400, "", "Плохой запрос"},
        {407, "", "Необходима авторизация прокси"},
        {502, "", "Плохой шлюз"},
        {0, "A CONNECTION WITH THE SERVER COULD NOT BE ESTABLISHED", "Невозможно установить соединение с сервером"},
        {0, "The connection with the server was reset", "The connection with the server was reset"},
        {0, "Timeout was reached", "Timeout was reached"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(TStartupSequence::TransportErrorText(k.status, QString::fromUtf8(k.message)), QString::fromUtf8(k.text))
            << k.status << " " << k.message;
}
