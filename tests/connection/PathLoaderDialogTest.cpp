// The path loader against the stand-in exchange, through its real dialogs.
#include "PathLoaderFixture.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QToolTip>

#include "platform/WorkArea.h"
#include <QThread>
#include <QUrlQuery>

#include <atomic>
#include <condition_variable>
#include <mutex>

// Runs the loader and its connection dialog and checks what the user sees against what the caller
// gets back. The first group goes through TPathLoader: a test sets the exchange's faults,
// registers steps for the windows to come, and then calls Execute(), which blocks while the steps
// run, so they must be registered first. Seen collects what the connection dialog showed, because
// the dialog may be gone when Execute() returns. The second group builds TfmPathLoaderConnection
// directly and supplies the proxy look-ups through TProxyQueries, so the results do not depend on
// the machine's settings; those look-ups end later, and the tests wait for ProxyFactsShown() where
// they matter.
TEST_F(PathLoaderDialogTest, GoodServiceGivesTheChosenConnection) {
    TPathLoader pl;
    configure(pl, {pathUrl()});
    QSize menuSize;
    QList<int> tops;
    whenShown("fmPathLoaderMenu", [&](QWidget* w) {
        menuSize = w->size();
        EXPECT_EQ(w->windowTitle(), "Vemlodesk 1.0.0.1");
        EXPECT_EQ(child<QGroupBox>(w, "gbChoice")->title(), "Выберите подключение:");
        for (int i = 0; i < 2; ++i)
            tops << child<QPushButton>(w, qPrintable(QString("btnMenu%1").arg(i)))->y();
    });
    choose(kDemo);
    ASSERT_TRUE(pl.Execute()) << pl.ErrorMessage().toStdString();
    EXPECT_EQ(pl.MenuCaption(), kDemo);
    const QStringList expected = {QString::fromStdString(ex_->tradingBase()), QString::fromStdString(ex_->updateBase()),
                                  QString::fromStdString(ex_->loginBase()), QString::fromStdString(ex_->noticesBase())};
    EXPECT_EQ(pl.Paths(), expected);
    EXPECT_EQ(pl.BasePath(), expected.first());
    EXPECT_TRUE(pl.ErrorMessage().isEmpty());
    EXPECT_EQ(menuSize, QSize(330, 141));
    ASSERT_EQ(tops.size(), 2);
    EXPECT_EQ(tops[1] - tops[0], 40);
}

// Closing the menu is the user's decision and not a failure: Execute() returns false, but there is
// no error message and no path.
TEST_F(PathLoaderDialogTest, ClosingTheChoiceEndsWithoutAConnection) {
    TPathLoader pl;
    configure(pl, {pathUrl()});
    whenShown("fmPathLoaderMenu", [](QWidget* w) { w->close(); });
    EXPECT_FALSE(pl.Execute());
    EXPECT_TRUE(pl.ErrorMessage().isEmpty());
    EXPECT_TRUE(pl.Paths().isEmpty());
    EXPECT_TRUE(pl.BasePath().isEmpty());
}

TEST_F(PathLoaderDialogTest, UnreachableFirstAddressFallsThroughSilently) {
    // An address where nothing listens, so the first attempt fails and the loader has to go on to
    // the next one.
    const QString dead = "http://127.0.0.1:" + freeClosedPort() + "/scripts/PathLoaderSrv.dll";
    TPathLoader pl;
    // The blank entries stand on both sides of the good address and must neither stop the search
    // nor count as a failure.
    configure(pl, {dead, "   ", pathUrl(), ""});
    Seen seen;
    watch(seen);
    choose(kTraining);
    ASSERT_TRUE(pl.Execute()) << seen.errorText.toStdString();
    EXPECT_EQ(pl.MenuCaption(), kTraining);
    // Falling through is silent: the dialog may not even pass through its error state on the way
    // to the second address.
    EXPECT_FALSE(seen.modes.contains(TfmPathLoaderConnection::smError));
}

TEST_F(PathLoaderDialogTest, RefusalShowsTheServiceMessage) {
    TPathLoader pl;
    configure(pl, {pathUrl()});
    // The service can be reached but does not know this program, so the answer is a refusal and
    // not a connection error.
    pl.setSoftwareID("{00000000-0000-0000-0000-000000000000}");
    Seen seen;
    watch(seen);
    EXPECT_FALSE(pl.Execute());
    EXPECT_EQ(seen.status, "Ошибка обработки запроса на подключение");
    const QString msg = "Программа с идентификатором {00000000-0000-0000-0000-000000000000} не зарегистрирована в системе ВЕСК";
    EXPECT_EQ(seen.errorText, msg) << "a refusal carries no status";
    EXPECT_EQ(pl.ErrorMessage(), msg);
    // The error comes first, then an empty line, then the heading of the recommendations. The test
    // on failure texts cuts at the same heading.
    EXPECT_TRUE(seen.tips.startsWith("Ошибка:\n" + msg + "\n\nРекомендации по устранению:\n")) << seen.tips.toStdString();
    EXPECT_TRUE(seen.tips.contains("* Свяжитесь со службой технической поддержки. (mailto:" + pl.SupportMail() + ")"));
    EXPECT_TRUE(seen.proxyPanel);
    EXPECT_FALSE(seen.proxyEnabled) << "a proxy change cannot help against a refusal";
}

// The failure reported for the last address, by how it failed.
TEST_F(PathLoaderDialogTest, FailureTextsAndRecommendations) {
    struct Case {
        const char* name;
        exchange::FaultSpec fault;
        const char* error;
        QStringList tips;
    };
    // Fetched before the tables, since two of the general recommendations quote the address.
    const QString url = pathUrl();
    // The general advice, expected for a bad gateway and for a dropped connection. The statuses
    // 407, 503 and 404 have one specific recommendation instead.
    const QStringList connectionTips = {
        "* Проверьте Ваше соединение с Интернет",
        "* Если соединение с Интернет осуществляется через прокси-сервер, проверьте настройки прокси-сервера "
        "(обратитесь к Вашему техническому специалисту)",
        "* Проверьте из браузера доступность адреса " + url,
        "* Если у Вас включен файрвол(брандмауэр) или установлен антивирус, проверьте, не блокируют ли они "
        "соединение данного приложения с адресом " + url + " (обратитесь к Вашему техническому специалисту)"};
    const Case cases[] = {
        {"proxy authentication", {"GetDllPathAndMenu", "status", 1, 0, 407}, "(407) Необходима авторизация прокси",
         {"* Проверьте настройки прокси-сервера"}},
        {"service unavailable", {"GetDllPathAndMenu", "status", 1, 0, 503}, "(503) Сервис недоступен",
         {"* Повторите попытку через несколько минут"}},
        {"not found", {"GetDllPathAndMenu", "status", 1, 0, 404}, "(404) Ресурс не найден",
         {"* Свяжитесь со службой технической поддержки. (mailto:support@vesk.example)"}},
        {"bad gateway", {"GetDllPathAndMenu", "status", 1, 0, 502}, "(502) Плохой шлюз", connectionTips},
        {"dropped connection", {"GetDllPathAndMenu", "drop", 1}, "Соединение с сервером было сброшено", connectionTips},
    };
    for (const Case& c : cases) {
        // Removes whatever the previous case left, so that one fault is in force for each run.
        ex_->control().clearFaults();
        ex_->control().inject(c.fault);
        TPathLoader pl;
        configure(pl, {url});
        Seen seen;
        watch(seen);
        EXPECT_FALSE(pl.Execute()) << c.name;
        EXPECT_EQ(seen.status, "Ошибка соединения") << c.name;
        EXPECT_EQ(seen.errorText, QString::fromUtf8(c.error)) << c.name;
        EXPECT_EQ(pl.ErrorMessage(), QString::fromUtf8(c.error)) << c.name;
        // Takes everything after the heading. Splitting it into lines then checks the number and
        // the order of the recommendations as well as their wording.
        const QString rest = seen.tips.section("Рекомендации по устранению:\n", 1);
        EXPECT_EQ(rest.split('\n'), c.tips) << c.name << ": " << seen.tips.toStdString();
        // Unlike after a refusal, the proxy fields can be edited here, even for a 404.
        EXPECT_TRUE(seen.proxyPanel && seen.proxyEnabled) << c.name;
        // 468 in all. The 127 belongs to the proxy panel: without it the error state is 341 high,
        // and while connecting the dialog is 64 + 49 = 113.
        EXPECT_EQ(seen.height, 64 + 228 + 127 + 49) << c.name;
    }
}

TEST_F(PathLoaderDialogTest, RetryAfterAFailureConnects) {
    // The fault meets one call, so the second attempt reaches the service and gets its answer.
    ex_->control().inject({"GetDllPathAndMenu", "status", 1, 0, 407});
    TPathLoader pl;
    configure(pl, {pathUrl()});
    Seen seen;
    // Runs on the dialog once the failure is shown and presses the retry button as the user would.
    watch(seen, [](TfmPathLoaderConnection* dlg) { dlg->findChild<QPushButton*>("btnTryAgain")->click(); });
    choose(kTraining);
    ASSERT_TRUE(pl.Execute());
    EXPECT_EQ(pl.MenuCaption(), kTraining);
    // The exact sequence: one failure between two attempts, and no further state before the menu
    // opens.
    EXPECT_EQ(seen.modes, (QList<int>{TfmPathLoaderConnection::smConnecting, TfmPathLoaderConnection::smError,
                                      TfmPathLoaderConnection::smConnecting}));
}

TEST_F(PathLoaderDialogTest, AbortIgnoresTheLateAnswerAndRetryConnects) {
    // The answer is held back for 1500 ms, which leaves time to abort while the call is under way.
    ex_->control().inject({"GetDllPathAndMenu", "delay", 1, 1500});
    TPathLoader pl;
    configure(pl, {pathUrl()});
    bool abortedState = false, stayedAborted = false, proxyShown = false;
    whenShown("fmPathLoaderConnection", [&](QWidget* w) {
        auto* dlg = asConnection(w);
        // Abort has to meet a running attempt; pressed earlier, it would not test the late answer.
        ASSERT_TRUE(waitFor([&] { return dlg->InProcess(); }));
        child<QPushButton>(dlg, "btnAbort")->click();
        // Read straight after the click, with no events processed in between: the abort takes
        // effect at once and does not wait for the transfer to end.
        abortedState = dlg->ShowMode() == TfmPathLoaderConnection::smAborted &&
                       child<QLabel>(dlg, "lblStatus")->text() == "Соединение прервано пользователем" &&
                       !dlg->InProcess();
        proxyShown = child<QWidget>(dlg, "pnlProxy")->isVisibleTo(dlg) && child<QLineEdit>(dlg, "edtProxyServer")->isEnabled();
        // The answer the server still sends after its delay never reaches the dialog.
        QTest::qWait(2500);
        // The wait of 2500 ms is longer than the server's delay of 1500 ms, so the late answer had
        // time to arrive and must have changed nothing.
        stayedAborted = dlg->isVisible() && dlg->ShowMode() == TfmPathLoaderConnection::smAborted;
        QPushButton* retry = child<QPushButton>(dlg, "btnTryAgain");
        EXPECT_TRUE(retry->isVisible());
        // The delay was used up by the first call, so this attempt is answered normally and
        // Execute() goes on to the menu.
        retry->click();
    });
    choose(kDemo);
    ASSERT_TRUE(pl.Execute());
    EXPECT_TRUE(abortedState);
    EXPECT_TRUE(proxyShown);
    EXPECT_TRUE(stayedAborted);
    EXPECT_EQ(pl.MenuCaption(), kDemo);
}

TEST_F(PathLoaderDialogTest, ClosingDuringAnAttemptEndsPromptly) {
    // Much longer than the limit checked at the end, so a dialog that waited for the answer could
    // not pass.
    ex_->control().inject({"GetDllPathAndMenu", "delay", 1, 20000});
    TPathLoader pl;
    configure(pl, {pathUrl()});
    whenShown("fmPathLoaderConnection", [](QWidget* w) {
        auto* dlg = asConnection(w);
        ASSERT_TRUE(waitFor([&] { return dlg->InProcess(); }));
        QTest::qWait(200); // the call is on the wire
        dlg->close();
    });
    // Covers the whole of Execute(), including the steps above. They take a fraction of a second,
    // so the limit of 10 s leaves a wide margin.
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(pl.Execute());
    // As with the menu, closing the window is not reported as an error.
    EXPECT_TRUE(pl.ErrorMessage().isEmpty());
    // The abandoned transfer is cancelled rather than waited for (the server would answer after 20 s).
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(PathLoaderDialogTest, WithoutProxySettingsNoProxyPanelAndShortRecommendation) {
    ex_->control().inject({"GetDllPathAndMenu", "drop", 1});
    TPathLoader pl;
    configure(pl, {pathUrl()});
    pl.setAllowSetProxy(false);
    // A delay of 5 is not used as given: DelayInterval() is expected to return 100.
    pl.setConnectionDelay(5);
    int interval = 0;
    // Starts as true so that the check below fails if the inner steps never run.
    bool panelInAborted = true;
    Seen seen;
    whenShown("fmPathLoaderConnection", [&](QWidget* w) {
        auto* dlg = asConnection(w);
        interval = dlg->DelayInterval();
        // Reads the widgets while the signal is being sent, when the dialog has just entered the
        // error state.
        QObject::connect(dlg, &TfmPathLoaderConnection::showModeChanged, dlg, [&, dlg](int mode) {
            if (mode == TfmPathLoaderConnection::smError) {
                seen.tips = child<QTextBrowser>(dlg, "redtTips")->toPlainText();
                seen.proxyPanel = child<QWidget>(dlg, "pnlProxy")->isVisibleTo(dlg);
                seen.height = dlg->height();
                // Put off until the signal has been delivered, because the clicks change the mode
                // again. Retry and abort follow each other directly, so the dialog is in its
                // aborted state when the panel is looked at.
                QTimer::singleShot(0, dlg, [dlg, &panelInAborted] {
                    child<QPushButton>(dlg, "btnTryAgain")->click();
                    child<QPushButton>(dlg, "btnAbort")->click();
                    panelInAborted = child<QWidget>(dlg, "pnlProxy")->isVisibleTo(dlg);
                    dlg->close();
                });
            }
        });
    });
    EXPECT_FALSE(pl.Execute());
    EXPECT_EQ(interval, 100);
    // A dropped connection otherwise gives the four general recommendations. Without proxy
    // settings one short line remains, and it carries no mail address.
    EXPECT_TRUE(seen.tips.endsWith("Рекомендации по устранению:\n* Свяжитесь со службой технической поддержки."))
        << seen.tips.toStdString();
    EXPECT_FALSE(seen.proxyPanel);
    EXPECT_FALSE(panelInAborted);
    // 341, which is the usual error height of 468 without the 127 of the proxy panel.
    EXPECT_EQ(seen.height, 64 + 228 + 49);
}

TEST_F(PathLoaderDialogTest, TipLinksOpenOnlyWebPagesAndMail) {
    TPathLoader pl;
    configure(pl, {pathUrl()});
    // The service quotes the identifier in its refusal: a hostile one tries to add a recipient.
    pl.setSoftwareID("x&cc=evil@example.com&body=hi");
    pl.setMenuID("VESK");
    QList<QUrl> opened;
    whenShown("fmPathLoaderConnection", [&](QWidget* w) {
        auto* dlg = asConnection(w);
        // Replaces the real opener, so that no browser or mail program starts and the addresses
        // can be inspected. Returning true reports the address as opened.
        dlg->setUrlOpener([&](const QUrl& u) {
            opened << u;
            return true;
        });
        // The mail quotes the error message, so the links are tried only when the refusal has been
        // shown.
        ASSERT_TRUE(waitFor([&] { return dlg->ShowMode() == TfmPathLoaderConnection::smError; }));
        // Three of the six may pass: http, https and mailto. The capital letters in the last one
        // check that the scheme is compared without regard to case.
        for (const char* link : {"javascript:alert(1)", "file:///etc/passwd", "ftp://host/x", "http://help.example/a",
                                 "https://help.example/b", "MAILTO:support@vesk.example"})
            dlg->redtTipsURLClick(QString::fromLatin1(link));
        dlg->close();
    });
    EXPECT_FALSE(pl.Execute());
    // Stops the test before the list is indexed if a different number of links came through.
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[0], QUrl("http://help.example/a"));
    EXPECT_EQ(opened[1], QUrl("https://help.example/b"));
    const QUrl mail = opened[2];
    EXPECT_EQ(mail.scheme().toLower(), "mailto");
    EXPECT_EQ(mail.path(), "support@vesk.example");
    const QUrlQuery query(mail);
    // Two items, the subject and the body. If the "&" in the identifier were not encoded, its "cc"
    // and "body" would be counted here as items of their own.
    EXPECT_EQ(query.queryItems().size(), 2) << mail.toString().toStdString();
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "PathLoader Error");
    EXPECT_FALSE(query.hasQueryItem("cc"));
    // Full decoding gives back the text as the mail program would show it, with the identifier's
    // "&" and "=" as plain characters inside the body.
    const QString body = query.queryItemValue("Body", QUrl::FullyDecoded);
    const QStringList lines = body.split("\r\n");
    // Six lines of content and an empty seventh, because the last line also ends with a line
    // break.
    ASSERT_EQ(lines.size(), 7) << body.toStdString();
    EXPECT_EQ(lines[0], "Error message: Программа с идентификатором x&cc=evil@example.com&body=hi не зарегистрирована "
                        "в системе ВЕСК");
    // Only the label can be compared, since the time differs from run to run.
    EXPECT_TRUE(lines[1].startsWith("Time = "));
    EXPECT_EQ(lines[2], "Application = connection_tests");
    EXPECT_EQ(lines[3], "Title = Vemlodesk 1.0.0.1");
    EXPECT_EQ(lines[4], "ID = x&cc=evil@example.com&body=hi : VESK");
    EXPECT_EQ(lines[5], "URL[0] = " + pathUrl());
    EXPECT_EQ(lines[6], "");
    EXPECT_FALSE(mail.toString(QUrl::FullyEncoded).contains(' '));
}

// Goes through the kinds of default browser and checks which menu items show, what they say and
// what picking one puts into the field. For brOther and brIE the Internet Explorer item stands
// alone.
TEST(PathLoaderConnectionDialog, BrowserMenuOffersTheSystemAndTheDefaultBrowserProxy) {
    struct Case {
        TBrowserKind kind;
        const char* defaultProxy;
        const char* shownItem; // besides Internet Explorer; empty: none
        const char* caption;
    };
    const Case cases[] = {
        {brFirefox, "10.0.0.1:3128", "miFirefox", "10.0.0.1:3128"},
        {brOpera, "", "miOpera", "без прокси"},
        {brChrome, "sys.proxy:8080", "miChrome", "sys.proxy:8080"},
        {brSafari, "sys.proxy:8080", "miSafari", "sys.proxy:8080"},
        {brOther, "sys.proxy:8080", "", ""},
        {brIE, "sys.proxy:8080", "", ""},
    };
    for (const Case& c : cases) {
        TProxyQueries q;
        q.systemProxy = [] { return QStringLiteral("sys.proxy:8080"); };
        // Refers to the loop's case, which outlives the dialog: dlg is declared later in the same
        // pass and destroyed first.
        q.defaultBrowserProxy = [&] { return QString::fromUtf8(c.defaultProxy); };
        q.defaultBrowserKind = [&] { return c.kind; };
        TfmPathLoaderConnection dlg(q);
        dlg.setProxyFields({}, {}, {});
        // The menu and the field are filled when the look-ups end, so nothing can be compared
        // before that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ProxyFactsShown(); }, 5000));
        auto* edit = dlg.findChild<QLineEdit*>("edtProxyServer");
        EXPECT_EQ(edit->text(), "sys.proxy:8080") << "an empty proxy shows the system's";
        QStringList visible;
        for (QAction* a : dlg.findChild<QMenu*>("pmnuProxy")->actions())
            if (a->isVisible())
                visible << a->objectName();
        QStringList expected{"miInternetExplorer"};
        if (*c.shownItem)
            expected.prepend(QString::fromLatin1(c.shownItem));
        EXPECT_EQ(visible, expected) << c.kind;
        for (QAction* a : dlg.findChild<QMenu*>("pmnuProxy")->actions()) {
            if (a->objectName() == "miInternetExplorer") {
                EXPECT_EQ(a->text(), "sys.proxy:8080");
            } else if (a->objectName() == QLatin1String(c.shownItem)) {
                EXPECT_EQ(a->text(), QString::fromUtf8(c.caption)) << c.kind;
                // Puts a foreign text into the field first, so that the item can be seen to
                // replace it, also where its proxy is empty.
                edit->setText("typed:1");
                a->trigger();
                EXPECT_EQ(edit->text(), QString::fromUtf8(c.defaultProxy)) << c.kind;
                const QString defaultProxy = QString::fromUtf8(c.defaultProxy);
                EXPECT_EQ(dlg.ConfirmedProxy(), defaultProxy == "sys.proxy:8080" ? QString() : defaultProxy);
                // The last item carries the system's proxy and puts it back into the field.
                dlg.findChild<QMenu*>("pmnuProxy")->actions().last()->trigger();
                EXPECT_EQ(edit->text(), "sys.proxy:8080");
                EXPECT_EQ(dlg.ConfirmedProxy(), QString()) << "the system's proxy comes back empty";
            }
        }
    }
}

namespace {

// Holds the proxy look-ups until opened.
class LookUpGate {
public:
    // The flag is set under the mutex, so a query cannot find it false and then miss the
    // notification. Calling it again does no harm, as the gate simply stays open.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // A query that waits at the gate, then answers.
    template <class T>
    std::function<T()> query(T answer) {
        // Keeps a pointer to the gate, which therefore has to outlive whatever holds the query.
        // The answer is copied.
        return [this, answer] {
            // Counted before the wait, so a query still held at the gate is already included.
            ++calls;
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                onUiThread = true;
            std::unique_lock lock(mutex_);
            // The condition is checked before sleeping and after each wake-up: an open gate lets
            // the query through at once, and a spurious wake-up does not.
            changed_.wait(lock, [this] { return open_; });
            return answer;
        };
    }
    // Atomic because the look-up thread writes these two while the test reads them without the
    // mutex.
    std::atomic<int> calls{0};
    std::atomic<bool> onUiThread{false};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Returns null when no item has the name; the callers below ask for items the menu has.
QAction* menuItem(QWidget* dlg, const char* name) {
    for (QAction* a : dlg->findChild<QMenu*>("pmnuProxy")->actions())
        if (a->objectName() == QLatin1String(name))
            return a;
    return nullptr;
}

} // namespace

// The system's and the browser's proxies are looked up beside the user-interface thread: the dialog is on
// screen before the look-ups end, and the proxy field and the browser menu take them when they come.
TEST(PathLoaderConnectionDialog, ProxyLookUpsDoNotHoldUpTheFirstWindow) {
    LookUpGate gate; // outlives the dialog, whose look-up thread uses it
    {
        TProxyQueries q;
        q.systemProxy = gate.query(QStringLiteral("sys.proxy:8080"));
        q.defaultBrowserProxy = gate.query(QStringLiteral("10.0.0.1:3128"));
        q.defaultBrowserKind = gate.query(brFirefox);
        TfmPathLoaderConnection dlg(q);
        // Locals are destroyed in reverse order, so this one opens the gate before dlg goes.
        // Without it, an ASSERT that leaves early would have the dialog wait for look-ups that can
        // never end.
        struct Opener {
            LookUpGate& g;
            ~Opener() { g.open(); } // before the dialog joins its look-up
        } opener{gate};
        dlg.setProxyFields({}, QStringLiteral("user"), {});
        dlg.SetShowMode(TfmPathLoaderConnection::smConnecting);
        dlg.show();
        // The gate is still closed here, so a window on screen proves that showing it did not need
        // the answers.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg)) << "the dialog waited for the look-ups";
        auto* edit = dlg.findChild<QLineEdit*>("edtProxyServer");
        EXPECT_FALSE(dlg.ProxyFactsShown());
        EXPECT_TRUE(edit->text().isEmpty());
        EXPECT_TRUE(dlg.ConfirmedProxy().isEmpty()) << "the field waiting for the system's proxy stands for it";
        EXPECT_FALSE(menuItem(&dlg, "miFirefox")->isVisible());

        gate.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.ProxyFactsShown(); }, 5000));
        EXPECT_EQ(edit->text(), "sys.proxy:8080");
        EXPECT_TRUE(dlg.ConfirmedProxy().isEmpty());
        EXPECT_EQ(dlg.ProxyUser(), "user");
        EXPECT_TRUE(menuItem(&dlg, "miFirefox")->isVisible());
        EXPECT_EQ(menuItem(&dlg, "miFirefox")->text(), "10.0.0.1:3128");
        EXPECT_EQ(menuItem(&dlg, "miInternetExplorer")->text(), "sys.proxy:8080");
        // One call for each of the three queries: entering the connecting state and showing the
        // window start no second round.
        EXPECT_EQ(gate.calls, 3) << "each look-up once";
        EXPECT_FALSE(gate.onUiThread);
    }
}

// Where the proxies are needed before the look-up has ended, the dialog waits for it there; a proxy set
// or typed in the meantime is kept.
TEST(PathLoaderConnectionDialog, ProxyPanelWaitsForTheLookUpAndKeepsWhatWasTyped) {
    struct Case {
        const char* name;
        const char* given;  // the proxy handed to the dialog
        const char* typed;  // put into the field before the look-up ends; null: nothing
        const char* field;  // in the field once the panel shows
        const char* confirmed;
    };
    // In the last case the proxy is handed over empty and then typed: without the typing the
    // system's proxy would fill the field, as in the first case.
    const Case cases[] = {
        {"empty: the system's", "", nullptr, "sys.proxy:8080", ""},
        {"given", "given.proxy:1", nullptr, "given.proxy:1", "given.proxy:1"},
        {"given as the system's", "sys.proxy:8080", nullptr, "sys.proxy:8080", ""},
        {"typed while waiting", "", "typed.proxy:2", "typed.proxy:2", "typed.proxy:2"},
    };
    for (const Case& c : cases) {
        TProxyQueries q;
        q.systemProxy = [] {
            // Long enough for the field to be filled and typed into before the answer exists.
            QThread::msleep(150);
            return QStringLiteral("sys.proxy:8080");
        };
        q.defaultBrowserProxy = [] { return QString(); };
        q.defaultBrowserKind = [] { return brOther; };
        TfmPathLoaderConnection dlg(q);
        dlg.setProxyFields(QString::fromLatin1(c.given), {}, {});
        auto* edit = dlg.findChild<QLineEdit*>("edtProxyServer");
        if (c.typed)
            edit->setText(QString::fromLatin1(c.typed));
        // This state shows the proxy panel, so the call has to wait for the look-up. No events are
        // processed between it and the next check, which therefore proves that the wait took place
        // inside.
        dlg.SetShowMode(TfmPathLoaderConnection::smAborted);
        EXPECT_TRUE(dlg.ProxyFactsShown()) << c.name;
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.field)) << c.name;
        EXPECT_EQ(dlg.ConfirmedProxy(), QString::fromLatin1(c.confirmed)) << c.name;
        QTest::qWait(20); // the look-up's own hand-over changes nothing after that
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.field)) << c.name;
    }
}

TEST(PathLoaderConnectionDialog, ProxyPasswordMasksWithAsterisks) {
    TProxyQueries q;
    q.systemProxy = [] { return QString(); };
    q.defaultBrowserProxy = [] { return QString(); };
    q.defaultBrowserKind = [] { return brOther; };
    TfmPathLoaderConnection dlg(q);
    auto* password = dlg.findChild<QLineEdit*>("edtProxyPassword");
    // Types into the field without showing the dialog. The five characters stay readable through
    // text(), while five asterisks are displayed.
    QTest::keyClicks(password, QStringLiteral("parol"));
    EXPECT_EQ(password->text(), QStringLiteral("parol"));
    EXPECT_EQ(password->displayText(), QStringLiteral("*****"));
}

// When the error part appears the dialog grows around its middle, unless that would push it over
// an edge of the work area; then it is laid against that edge.
TEST(PathLoaderConnectionDialog, StaysCentredAndInsideTheWorkAreaWhenItsHeightChanges) {
    const QRect area = platform::workArea();
    ASSERT_TRUE(area.isValid());
    struct Case {
        const char* name;
        int top;      // before the change, from the work area's top
        bool fromBottom;
        int expectedTop; // after growing from the connecting height to the error height; -1: by half the change
    };
    // 468 - 113 = 355, so a dialog with enough room moves up by 177, the half rounded down.
    const int grow = (64 + 228 + 127 + 49) - (64 + 49);
    // Starting 300 below the top, the dialog ends at 300 - 177 = 123. Starting at 20 it would end
    // at -157, so it stops at the top edge. Starting 120 above the bottom, moving up by 177 is not
    // enough for a height of 468, so its lower edge is laid on the bottom. The first case needs a
    // work area that holds 123 + 468 and the frame.
    const Case cases[] = {
        {"room on both sides", 300, false, -1},
        {"near the top", 20, false, 0},
        {"near the bottom", 120, true, -2},
    };
    for (const Case& c : cases) {
        TProxyQueries q;
        q.systemProxy = [] { return QString(); };
        q.defaultBrowserProxy = [] { return QString(); };
        q.defaultBrowserKind = [] { return brOther; };
        TfmPathLoaderConnection dlg(q);
        dlg.SetShowMode(TfmPathLoaderConnection::smConnecting);
        // QRect::bottom() is the last row inside the rectangle, so + 1 gives the edge itself.
        const int before = c.fromBottom ? area.bottom() + 1 - c.top : area.top() + c.top;
        dlg.move(area.left() + 100, before);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // The starting height on which the computed growth rests.
        ASSERT_EQ(dlg.height(), 64 + 49);
        dlg.SetShowMode(TfmPathLoaderConnection::smError);
        EXPECT_EQ(dlg.size(), QSize(420, 64 + 228 + 127 + 49)) << c.name;
        // height() leaves out the title bar and borders while y() includes them, so the frame has
        // to be added when the lower edge is compared.
        const int frame = dlg.frameGeometry().height() - dlg.geometry().height();
        if (c.expectedTop == -1) {
            EXPECT_EQ(dlg.y(), before - grow / 2) << c.name;
        } else if (c.expectedTop == 0) {
            EXPECT_EQ(dlg.y(), area.top()) << c.name;
        } else {
            EXPECT_EQ(dlg.y() + dlg.height() + frame, area.bottom() + 1) << c.name;
        }
        dlg.hide();
    }
}

TEST(PathLoaderConnectionDialog, ProxyHintOnlyOverTheWordProxy) {
    TProxyQueries q;
    q.systemProxy = [] { return QString(); };
    q.defaultBrowserProxy = [] { return QString(); };
    q.defaultBrowserKind = [] { return brOther; };
    TfmPathLoaderConnection dlg(q);
    // A state in which the proxy panel, and with it the group under test, is visible.
    dlg.SetShowMode(TfmPathLoaderConnection::smAborted);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* group = dlg.findChild<QGroupBox*>("gbProxy");
    const QString title = group->title();
    const QFontMetrics fm = group->fontMetrics();
    // Asks the style where it draws the title, so the test does not depend on the look in use.
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = title;
    option.subControls = QStyle::SC_GroupBoxLabel;
    const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    // The width of the text before the word leads to its first letter, and 5 more pixels lead into
    // it.
    const int wordX = label.left() + fm.horizontalAdvance(title.left(title.indexOf("прокси"))) + 5;
    const QString hint = "Прокси – промежуточный компьютер, который является посредником между\n"
                         "Вашим компьютером и Интернетом. Через него проходят все Ваши обращения\n"
                         "в Интернет. Прокси их обрабатывает, и результаты передает Вам.";
    struct Case {
        const char* name;
        QPoint at;
        bool shown;
    };
    // The two misses differ from the hit in one direction each: the same height but an earlier
    // word, and the same column but below the title.
    const Case cases[] = {
        {"over the word", QPoint(wordX, label.center().y()), true},
        {"over the first word", QPoint(label.left() + 3, label.center().y()), false},
        {"inside the group", QPoint(wordX, group->height() / 2), false},
    };
    for (const Case& c : cases) {
        QToolTip::hideText();
        // A tip does not vanish at once, and one left from the previous case would be taken for
        // this one's.
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        QHelpEvent help(QEvent::ToolTip, c.at, group->mapToGlobal(c.at));
        // Delivered directly, so the pointer need not move and the handler has finished when the
        // tip is checked.
        QApplication::sendEvent(group, &help);
        // Both parts count: a visible tip with another text is not the hint.
        EXPECT_EQ(QToolTip::isVisible() && QToolTip::text() == hint, c.shown) << c.name;
    }
    QToolTip::hideText();
}
