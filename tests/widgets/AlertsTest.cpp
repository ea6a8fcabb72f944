// The alerts: each event notifies and sounds as chosen, the mute silences all, the choices come back at
// the next start from the settings file, a damaged file gives the defaults, and the settings dialog and
// the menu write what the trader ticked (Cancel writes nothing).
#include "widgets/AlertSettingsDialog.h"
#include "widgets/Alerts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using vemlo::AlertChoice;
using vemlo::AlertEvent;
using vemlo::Alerts;
using vemlo::TAlertSettingsDialog;

namespace {

// The program's alerts over a settings file of this test, with recording sinks.
class AlertsTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test gets its own empty directory,
    // and QTemporaryDir removes it with the settings files in it at the end.
    QTemporaryDir dir;
    std::vector<std::pair<AlertEvent, QString>> notices;
    std::vector<AlertEvent> sounds;
    // One object serves the whole process and outlives each test, so whatever a test leaves in it
    // must be undone or covered by SetUp.
    Alerts& alerts = Alerts::instance();

    QString file() const { return dir.filePath(QStringLiteral("alerts.ini")); }
    // The file is switched first: it does not exist yet, so the test starts from the defaults, not
    // muted and with both choices on for each event.
    void SetUp() override {
        alerts.setSettingsFile(file());
        alerts.setNotifier([this](AlertEvent e, const QString& title, const QString&) { notices.emplace_back(e, title); });
        alerts.setSounder([this](AlertEvent e) { sounds.push_back(e); });
    }
    // The sinks capture this fixture, so they must be taken out of the longer-lived alerts before
    // it is destroyed; otherwise a later event would write into dead vectors.
    void TearDown() override {
        alerts.setNotifier({});
        alerts.setSounder({});
        alerts.setSettingsFile(QString()); // back to the (test's scratch) per-user settings
    }
};

TEST_F(AlertsTest, EachEventNotifiesAndSoundsAsChosenAndTheMuteSilencesAll) {
    struct Case {
        AlertChoice choice;
        bool muted;
        bool notified, sounded;
    };
    // The four combinations without the mute show that notice and sound are independent. The last
    // row sets both choices on under the mute, the one case where the mute alone can explain the
    // silence.
    const Case cases[] = {
        {{true, true}, false, true, true},
        {{true, false}, false, true, false},
        {{false, true}, false, false, true},
        {{false, false}, false, false, false},
        {{true, true}, true, false, false},
    };
    // The cast below relies on the events being numbered from 0 without gaps; the dialog test uses
    // the same numbers as table rows.
    for (int e = 0; e < vemlo::kAlertEventCount; ++e)
        for (const Case& c : cases) {
            const AlertEvent event = AlertEvent(e);
            SCOPED_TRACE(Alerts::caption(event).toStdString() + (c.muted ? " muted" : ""));
            // The sinks collect over the whole loop, so without clearing, the counts of exactly
            // one below would fail from the second notice on.
            notices.clear();
            sounds.clear();
            alerts.setChoice(event, c.choice);
            alerts.setMuted(c.muted);
            alerts.raise(event, Alerts::caption(event), QStringLiteral("текст"));
            EXPECT_EQ(notices.size(), c.notified ? 1u : 0u);
            EXPECT_EQ(sounds.size(), c.sounded ? 1u : 0u);
            // EXPECT lets the test run on after a failure, so the emptiness check keeps notices[0]
            // from reading an empty vector.
            if (c.notified && !notices.empty()) {
                EXPECT_EQ(notices[0].first, event);
            }
        }
    // The last case leaves the shared object muted.
    alerts.setMuted(false);
}

TEST_F(AlertsTest, TheChoicesComeBackAtTheNextStartAndADamagedFileGivesTheDefaults) {
    // The two choices are opposite, so notify and sound stored in each other's place would be
    // noticed. DealMade is left untouched to show that an event without a stored choice comes back
    // with both on.
    alerts.setChoice(AlertEvent::Outbid, {true, false});
    alerts.setChoice(AlertEvent::PeriodEnded, {false, true});
    alerts.setMuted(true);
    alerts.setSettingsFile(dir.filePath(QStringLiteral("other.ini"))); // another start, other settings
    // Defaults here show that the values come from the new file and are not carried over in
    // memory; without this step the checks after the return to the first file would prove nothing.
    EXPECT_EQ(alerts.choice(AlertEvent::Outbid), (AlertChoice{true, true}));
    EXPECT_FALSE(alerts.muted());
    alerts.setSettingsFile(file()); // the next start
    EXPECT_EQ(alerts.choice(AlertEvent::Outbid), (AlertChoice{true, false}));
    EXPECT_EQ(alerts.choice(AlertEvent::PeriodEnded), (AlertChoice{false, true}));
    EXPECT_EQ(alerts.choice(AlertEvent::DealMade), (AlertChoice{true, true}));
    EXPECT_TRUE(alerts.muted());

    QFile damaged(dir.filePath(QStringLiteral("damaged.ini")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("[Alerts\nMuted=\x01\xff\nOutbid/Notify=[[[\n\x00\x00garbage");
    // Closing flushes the bytes to disk before the alerts open the file by its name.
    damaged.close();
    alerts.setSettingsFile(damaged.fileName());
    EXPECT_FALSE(alerts.muted());
    for (int e = 0; e < vemlo::kAlertEventCount; ++e)
        EXPECT_EQ(alerts.choice(AlertEvent(e)), (AlertChoice{true, true})) << e;
}

TEST_F(AlertsTest, TheDialogWritesWhatIsTickedOnOkAndNothingOnCancel) {
    // Each pass has its own file, so the OK pass also begins with the defaults and the ticks taken
    // off in the Cancel pass cannot help it.
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        alerts.setSettingsFile(dir.filePath(ok ? QStringLiteral("ok.ini") : QStringLiteral("cancel.ini")));
        TAlertSettingsDialog dialog(alerts);
        auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("twEvents"));
        ASSERT_NE(table, nullptr);
        // Rows follow the event numbers; column 0 is the caption, 1 the notice and 2 the sound.
        // The row count is asserted because item() gives null outside the table.
        ASSERT_EQ(table->rowCount(), vemlo::kAlertEventCount);
        EXPECT_EQ(table->item(int(AlertEvent::Outbid), 0)->text(), QStringLiteral("Ваша заявка перебита"));
        table->item(int(AlertEvent::Outbid), 2)->setCheckState(Qt::Unchecked);
        table->item(int(AlertEvent::NewMessage), 1)->setCheckState(Qt::Unchecked);
        dialog.findChild<QCheckBox*>(QStringLiteral("cbMuted"))->setChecked(true);
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("bbButtons"));
        // click() runs the button's slots before it returns and needs no visible dialog, so the
        // results can be checked at once.
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        // With OK, Outbid loses its sound and becomes {true, false} while NewMessage loses its
        // notice and becomes {false, true}; with Cancel both stay {true, true}.
        EXPECT_EQ(alerts.choice(AlertEvent::Outbid), (AlertChoice{true, !ok}));
        EXPECT_EQ(alerts.choice(AlertEvent::NewMessage), (AlertChoice{!ok, true}));
        EXPECT_EQ(alerts.choice(AlertEvent::DealMade), (AlertChoice{true, true}));
        EXPECT_EQ(alerts.muted(), ok);
        alerts.setSettingsFile(dir.filePath(ok ? QStringLiteral("ok.ini") : QStringLiteral("cancel.ini")));
        EXPECT_EQ(alerts.muted(), ok) << "kept in the file";
    }
    alerts.setMuted(false);
}

// The default sound: the desktop's event sound player, started detached with the event's sound name;
// with no player on the PATH nothing happens and nothing fails.
TEST_F(AlertsTest, TheDefaultSoundRunsTheDesktopPlayerWithTheEventsSoundName) {
    const QByteArray path = qgetenv("PATH");
    // A failed ASSERT returns from the test at once, and the guard puts PATH back on that way out
    // too.
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    const QString log = dir.filePath(QStringLiteral("played.txt"));
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile player(bin + QStringLiteral("/canberra-gtk-play"));
    ASSERT_TRUE(player.open(QIODevice::WriteOnly));
    player.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(log).toUtf8());
    // The script must be complete and closed before it is started; Linux refuses to execute a file
    // still open for writing.
    player.close();
    player.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // An empty sounder brings the default back in place of the recording one from SetUp.
    alerts.setSounder({});
    alerts.setChoice(AlertEvent::Outbid, {false, true});
    alerts.setChoice(AlertEvent::LinkLost, {false, true});

    qputenv("PATH", QByteArray()); // no player: nothing
    alerts.raise(AlertEvent::LinkLost, QString(), QString());
    qputenv("PATH", QFile::encodeName(bin));
    alerts.raise(AlertEvent::Outbid, QString(), QString());
    QFile played(log);
    // The player runs detached, so there is no process to wait for and the log is polled for up to
    // five seconds. Existence alone is not enough: the shell creates the file for the redirection
    // before echo writes to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return played.exists() && played.size() > 0; }, 5000));
    ASSERT_TRUE(played.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(played.readAll()).trimmed(), QStringLiteral("-i dialog-warning"));
    EXPECT_TRUE(notices.empty());
}

TEST_F(AlertsTest, TheMenuMuteFollowsTheAlertsBothWays) {
    QMainWindow window;
    QMenu* menu = TAlertSettingsDialog::addMenu(window.menuBar(), alerts);
    EXPECT_EQ(menu->title(), QStringLiteral("&Сигналы"));
    auto* mute = menu->findChild<QAction*>(QStringLiteral("miAlertsMuted"));
    ASSERT_NE(mute, nullptr);
    // trigger() toggles the action, so a mute already on would be switched off by the next step.
    ASSERT_FALSE(mute->isChecked());
    mute->trigger();
    EXPECT_TRUE(alerts.muted());
    alerts.raise(AlertEvent::DealMade, QStringLiteral("Новая сделка"), QString());
    EXPECT_TRUE(notices.empty());
    // The opposite direction: the mute is changed in the alerts, and the menu's tick has to follow
    // without a click.
    alerts.setMuted(false);
    EXPECT_FALSE(mute->isChecked());
    alerts.raise(AlertEvent::DealMade, QStringLiteral("Новая сделка"), QString());
    EXPECT_EQ(notices.size(), 1u);
}

} // namespace

namespace {

// With VEMLO_SCREENSHOT_DIR set, the settings dialog as the trader opens it from the menu.
TEST_F(AlertsTest, ScreenshotOfTheSettingsDialog) {
    const QString folder = qEnvironmentVariable("VEMLO_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "VEMLO_SCREENSHOT_DIR not set";
    // One event without sound and one without notice, so the picture has an empty box in both
    // columns.
    alerts.setChoice(AlertEvent::PeriodStarted, {true, false});
    alerts.setChoice(AlertEvent::NewMessage, {false, true});
    QMainWindow window;
    window.resize(900, 600);
    TAlertSettingsDialog::addMenu(window.menuBar(), alerts);
    window.show();
    // trigger() has to return with the dialog still open, or the lines below would not run until
    // someone closed it.
    window.menuBar()->findChild<QAction*>(QStringLiteral("miAlertSettings"))->trigger();
    auto* dialog = window.findChild<TAlertSettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible()) << "opened without a nested loop";
    // Runs the event loop for 300 ms so that the windows are laid out and painted before they are
    // grabbed.
    QTest::qWait(300);
    EXPECT_TRUE(dialog->grab().save(folder + QStringLiteral("/alerts-settings.png")));
    EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/alerts-window.png")));
    if (qEnvironmentVariableIsSet("VEMLO_SCREENSHOT_WAIT")) QTest::qWait(qEnvironmentVariableIntValue("VEMLO_SCREENSHOT_WAIT"));
    dialog->reject();
}

} // namespace
