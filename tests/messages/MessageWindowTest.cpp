// The messages and deposit screens inside real main windows of a trader and the broker: the unread
// count on the broker's tab, and the desktop notification through a notification service on a private
// session bus. With VEMLO_SCREENSHOT_DIR set, the windows' tabs are saved there as pictures.
#include "tests/core_ui/FakeScreens.h"
#include "tests/core_ui/Fixture.h"
#include "tests/support/BoardTerminal.h"

#include "core/MainForm.h"
#include "deposit/DepositFrame.h"
#include "messages/MessageFrame.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using namespace testing_support;

namespace {

// Each test starts an exchange process, opens a broker's and a trader's main window on it, and has
// one side send while the other reads by an explicit refresh. No background worker runs, so a
// message reaches the other window only after that refresh. The first test replaces the notifiers
// with lambdas and reads the tab captions; the second leaves the broker's notifier in place and
// catches its call on a private bus, which must be up before any window opens.
constexpr const char* kSoftwareId = "{6F1C2A9E-3B7D-4E58-9A41-2C0D5B7E8F13}";

// A terminal's whole window with the real messages and deposit screens; no period-state worker.
struct Window {
    // Declared before form, so the form is destroyed first, while the terminal data, the dialogs
    // and the worker factory it was given still exist.
    Terminal terminal;
    testing_ui::NoWorker worker;
    testing_ui::CallLog log;
    testing_ui::FakeDialogs dialogs{log};
    TMessageFrame* messages = new TMessageFrame(QString::fromLatin1(kSoftwareId));
    TDepositFrame* deposit = new TDepositFrame;
    std::unique_ptr<TMainForm> form;

    // An empty notifier leaves the messages screen with the one it has by itself. A given one is
    // set before the form is built, so no notification raised during start-up can bypass it.
    Window(const exchange::ExchangeProcess& ex, const std::string& login, const std::string& password,
           TMessageFrame::TNotifier notifier)
        : terminal(ex, login, password) {
        if (notifier) messages->SetNotifier(std::move(notifier));
        TMainFormOptions options;
        options.Dialogs = &dialogs;
        options.WorkerFactory = worker.factory();
        options.LogOff = [] {};
        TMainScreens screens{};
        screens[vemlo::tabDeposit] = deposit;
        screens[vemlo::tabMessages] = messages;
        form = std::make_unique<TMainForm>(*terminal.data, screens, options);
        // The deposit tab is put in front because opening the messages tab clears its unread
        // count, and the tests need to see that count.
        tabs()->setCurrentIndex(vemlo::tabDeposit);
        QCoreApplication::sendPostedEvents();
    }
    QTabWidget* tabs() { return form->findChild<QTabWidget*>(QStringLiteral("pcMain")); }
    void send(const QString& text) {
        messages->findChild<QPlainTextEdit*>(QStringLiteral("mMessage"))->setPlainText(text);
        messages->findChild<QPushButton*>(QStringLiteral("btnSend"))->click();
        // The unread counts travel as posted messages, so they are delivered here before the
        // caller looks at a caption.
        QCoreApplication::sendPostedEvents();
    }
    // With the variable unset it returns before show(), so ordinary runs keep the windows hidden.
    // Otherwise the wait lets the shown window lay out and paint before it is grabbed, for example
    // into broker-messages.png.
    void screenshot(const QString& name) {
        const QString folder = qEnvironmentVariable("VEMLO_SCREENSHOT_DIR");
        if (folder.isEmpty()) return;
        form->resize(1280, 800);
        form->show();
        QTest::qWait(200);
        form->grab().save(folder + u'/' + name + QStringLiteral(".png"));
    }
};

TEST(MessageWindowTest, BrokersTabShowsTheUnreadCountOfATradersMessage) {
    exchange::ExchangeProcess ex;
    ex.start();
    ex.control().setStage(24);
    ex.control().setPeriodState(2, 3);
    std::vector<QString> notices;
    Window broker(ex, "makler", "Makler-1", [&](const QString&, const QString& text) { notices.push_back(text); });
    Window trader(ex, "petrov", "Pokupatel-1", [](const QString&, const QString&) {});

    trader.send(QStringLiteral("Прошу продлить период"));
    broker.messages->refresh(0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(broker.tabs()->tabText(vemlo::tabMessages), QStringLiteral("Сообщения (1)"));
    EXPECT_EQ(broker.tabs()->tabBar()->tabTextColor(vemlo::tabMessages), QColor(Qt::red));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].endsWith(QStringLiteral("Прошу продлить период")));

    // No trader is selected in the broker's window, so without this check mark the message would
    // have no recipient and would not be sent.
    broker.messages->findChild<QCheckBox*>(QStringLiteral("cbSendAll"))->setChecked(true);
    broker.send(QStringLiteral("Период продлён на 5 минут"));
    trader.messages->refresh(0);
    broker.deposit->refresh(1);
    QCoreApplication::sendPostedEvents();
    // The count is 1, not 2, although the trader's own earlier message is also in the exchange.
    EXPECT_EQ(trader.tabs()->tabText(vemlo::tabMessages), QStringLiteral("Сообщения (1)"));
    EXPECT_EQ(broker.deposit->FirmsDepositInfo().size(), 30u);

    for (Window* w : {&broker, &trader}) {
        const QString who = w == &broker ? QStringLiteral("broker") : QStringLiteral("trader");
        w->tabs()->setCurrentIndex(vemlo::tabMessages);
        w->screenshot(who + QStringLiteral("-messages"));
        w->tabs()->setCurrentIndex(vemlo::tabDeposit);
        w->deposit->refresh(1);
        w->screenshot(who + QStringLiteral("-deposit"));
    }
    // The broker is back on the deposit tab by now, so this also shows that the count stays
    // cleared after leaving the messages tab.
    EXPECT_EQ(broker.tabs()->tabText(vemlo::tabMessages), QStringLiteral("Сообщения")); // read: caption restored
}

// The desktop's notification service, as a test stand-in on a private bus.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries, bodies;
public Q_SLOTS:
    // Qt derives the D-Bus signature from these parameter types, so changing one stops the
    // notifier's call from matching. The size after appending gives ids 1, 2 and so on, never 0.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int) {
        summaries << summary;
        bodies << body;
        return uint(summaries.size());
    }
};

TEST(MessageWindowTest, NewMessageRaisesADesktopNotificationThroughTheSessionBus) {
    QProcess daemon;
    // --nofork keeps the daemon as this process's own child, so kill() reaches it, and
    // --print-address=1 writes the bus address to the standard output read below.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QByteArray address = daemon.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address); // before the first use of the session bus

    NotificationService service;
    {
        // The service has its own named connection, apart from the default session bus. The
        // connection outlives this handle until it is disconnected by name. The object is
        // registered before the service name, so a caller that finds the name also finds the
        // object.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("service"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    exchange::ExchangeProcess ex;
    ex.start();
    Window broker(ex, "makler", "Makler-1", {}); // the real notifier
    Window trader(ex, "petrov", "Pokupatel-1", [](const QString&, const QString&) {});
    trader.send(QStringLiteral("Проверьте лот 5"));
    broker.messages->refresh(0); // the window is not active: a notification
    // The slot runs on this thread, so the wait has to process events for the call to arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service.bodies.isEmpty(); }, 5000));
    ASSERT_EQ(service.bodies.size(), 1);
    EXPECT_EQ(service.summaries[0], QStringLiteral("Новые сообщения: 1"));
    EXPECT_TRUE(service.bodies[0].endsWith(QStringLiteral("Проверьте лот 5")));

    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    daemon.kill();
    daemon.waitForFinished(3000);
}

} // namespace

#include "MessageWindowTest.moc"
