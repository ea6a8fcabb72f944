/*
 * Drives the top frame by hand: the fixture supplies the worker factory and a scheduler that
 * records actions, and the tests call TimeTimeTimer themselves for each tick. A server state
 * travels through the shared period struct, which a test fills before SendPeriodData makes the
 * frame read it. The frame then updates its labels and clock offset and sends a refresh message to
 * its owner. Results are read back from the labels, the settings, the recorded delays and the
 * owner's counter.
 */
#include "Fixture.h"

#include "base/Utility.h"
#include "core/TimeText.h"
#include "core/WindowMessages.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace testing_ui;

namespace {

// Counts the refresh messages that reach the frame's window.
class RefreshCounter : public QWidget {
public:
    int refreshes = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Type(vemlo::WM_REFRESH_DATA)) {
            ++refreshes;
            return true;
        }
        // Other events must still reach QWidget, or the owner would lose its normal widget
        // behaviour.
        return QWidget::event(e);
    }
};

class TopFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = scratchSettings(dir);
        header.Session_ID = 512;
        header.ID_Naprav = 1;
        session.s_NameSession = "Металлопродукция, сессия 17";
        frame = new TTopFrame(&owner);
        // Set before init(), because initialisation makes the worker through this factory.
        frame->SetWorkerFactory(worker.factory());
        // Keeps the delay and the action instead of waiting, so a test can check the delay and run
        // the action at a moment of its choice.
        frame->SetScheduler([this](int ms, std::function<void()> action) {
            scheduled.push_back(ms);
            actions.push_back(std::move(action));
        });
    }

    // Kept out of SetUp so that a test can look at the frame before initialisation.
    void init() {
        frame->InitialisationFrame(settings.get(), &header, &period, &session,
                                   [this](const std::exception& e) { errors.push_back(e.what()); });
    }

    // Finds the label by object name, so these tests rely on the names given to the frame's
    // labels.
    QString text(const char* name) { return frame->findChild<QLabel*>(name)->text(); }

    // A fresh state from the server, as the worker hands it over.
    void arrive(int state, double remainingSeconds, double serverNow) {
        period.per_ID_State = state;
        // Times in the period are fractions of a day, hence the scaling from seconds.
        period.per_Time_Remaind = remainingSeconds * kSecond;
        period.per_Cur_Time = serverNow;
        // Called last, since it takes no arguments and works from the fields just written.
        frame->SendPeriodData();
    }

    QTemporaryDir dir;
    std::unique_ptr<TAppSettings> settings;
    TTraderHeader header;
    TPeriodData period;
    TSessionData session;
    // Declared after the data it depends on, so it is destroyed earlier and takes the frame, its
    // child, with it while the settings, header, period and session still exist.
    RefreshCounter owner;
    TTopFrame* frame = nullptr;
    NoWorker worker;
    std::vector<int> scheduled;
    std::vector<std::function<void()>> actions;
    std::vector<std::string> errors;
};

TEST_F(TopFrameTest, CaptionsBeforeInitialisation) {
    EXPECT_EQ(text("lblLogo"), QStringLiteral("Калмира"));
    EXPECT_EQ(text("lblVersion"), QStringLiteral("В е р с и я - "));
    EXPECT_EQ(text("lblSessionName"), QStringLiteral("С е с с и я: "));
    EXPECT_EQ(text("lblNameNaprav"), QStringLiteral("[НАПРАВЛЕННОСТЬ]"));
    EXPECT_EQ(text("lblNamePeriod"), QStringLiteral("Период не определен"));
    EXPECT_EQ(text("lblPeriodState"), QStringLiteral("..."));
    EXPECT_EQ(text("lblNameExchangeTime"), QStringLiteral("Биржевое время"));
    EXPECT_EQ(text("lblExchangeTime"), QStringLiteral("00:00:00"));
    EXPECT_EQ(text("lblRemainder"), QStringLiteral("Осталось "));
    EXPECT_EQ(text("lblRemaindTime"), QStringLiteral("00:00:00"));
    EXPECT_EQ(text("lblInterval"), QStringLiteral("[ИНТЕРВАЛ]"));
    // isHidden tells whether the label itself was hidden; isVisible would be false for any label
    // here, because the owner is never shown.
    EXPECT_TRUE(frame->findChild<QLabel*>("lblInterval")->isHidden());
    EXPECT_FALSE(frame->findChild<QTimer*>("TimeTime")->isActive());
}

TEST_F(TopFrameTest, InitialisationShowsVersionSessionAndDirection) {
    struct Case {
        int naprav;
        const char* direction;
    };
    // Numbers other than 1 and 2 keep the placeholder caption from before initialisation.
    for (const Case& c : {Case{1, "П о к у п а т е л ь"}, Case{2, "П р о д а в е ц"}, Case{3, "[НАПРАВЛЕННОСТЬ]"},
                          Case{0, "[НАПРАВЛЕННОСТЬ]"}}) {
        SCOPED_TRACE(c.naprav);
        // A new frame per row, so a caption left by the previous row cannot satisfy the check.
        TTopFrame own;
        own.SetWorkerFactory(NoWorker().factory());
        header.ID_Naprav = c.naprav;
        own.InitialisationFrame(settings.get(), &header, &period, &session, {});
        EXPECT_EQ(own.findChild<QLabel*>("lblNameNaprav")->text(), QString::fromUtf8(c.direction));
        EXPECT_EQ(own.findChild<QLabel*>("lblVersion")->text(), QStringLiteral("В е р с и я - 1.0.0.1"));
        EXPECT_EQ(own.findChild<QLabel*>("lblSessionName")->text(),
                  QStringLiteral("С е с с и я: №512 Металлопродукция, сессия 17"));
    }
}

TEST_F(TopFrameTest, PollRequestWakesTheWorker) {
    init();
    ASSERT_TRUE(worker.made);
    // Making the worker does not count as a poll request; the message has to come first.
    EXPECT_FALSE(worker.pollRequested());
    EXPECT_TRUE(vemlo::sendMessage(frame, vemlo::WM_PERIOD_STATE_REQUEST, 0));
    EXPECT_TRUE(worker.pollRequested());
}

TEST_F(TopFrameTest, ResultShowsThePeriodAndTellsTheWindow) {
    init();
    struct Case {
        int state;
        const char* text;
    };
    // State 9 checks a number beyond the named ones: it reads the same as 4.
    for (const Case& c : {Case{0, "НЕ АКТИВЕН"}, Case{1, "ОСТАНОВЛЕН"}, Case{2, "ПАУЗА"}, Case{3, "АКТИВЕН"},
                          Case{4, "ЗАВЕРШЕН"}, Case{9, "ЗАВЕРШЕН"}}) {
        SCOPED_TRACE(c.state);
        period.per_Name_Type_Period = "Второй период";
        // The counter keeps running across the rows, so each one checks the difference.
        const int before = owner.refreshes;
        arrive(c.state, 60, 46000.5);
        // No event loop runs here, so messages queued for the owner have to be delivered by hand
        // before counting.
        QCoreApplication::sendPostedEvents(&owner);
        EXPECT_EQ(owner.refreshes, before + 1);
        EXPECT_EQ(text("lblNamePeriod"), QStringLiteral("Второй период"));
        EXPECT_EQ(text("lblPeriodState"), QString::fromUtf8(c.text));
    }
    // The clock timer was idle before initialisation and runs once states have arrived.
    EXPECT_TRUE(frame->findChild<QTimer*>("TimeTime")->isActive());
}

// WCAG contrast of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The larger luminance goes on top, so the order of the arguments does not matter: white and
    // black give 1.05 / 0.05 = 21 either way, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every state reads differently, and every colour stays readable on the band.
TEST_F(TopFrameTest, EachPeriodStateHasItsOwnReadableColour) {
    init();
    const QColor band = frame->palette().color(QPalette::Window);
    auto* label = frame->findChild<QLabel*>("lblPeriodState");
    std::vector<QColor> seen;
    // The states run upwards from 0 so that the index in seen equals the state, which the lookups
    // after the loop depend on.
    for (int state : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(state);
        arrive(state, 60, 46000.5);
        const QColor colour = label->palette().color(QPalette::WindowText);
        // 4.5 is the WCAG AA minimum for text of normal size.
        EXPECT_GE(contrast(colour, band), 4.5) << colour.name().toStdString();
        for (const QColor& other : seen)
            EXPECT_NE(colour, other) << colour.name().toStdString();
        seen.push_back(colour);
    }
    const QColor active = seen[3], pause = seen[2], inactive = seen[0];
    EXPECT_GT(active.green(), active.red()) << "trading is green";
    EXPECT_GT(pause.red(), pause.blue()) << "a pause is warm, not the trading green";
    // Qt's saturation runs from 0 to 255, so the limit is about a quarter of full colour.
    EXPECT_LT(inactive.hsvSaturation(), 64) << "a period not yet active is grey";
    // A later state takes its own colour again.
    arrive(3, 60, 46000.5);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), active);
}

// Seconds between two times of day, across midnight too.
int apart(const QTime& a, const QTime& b) {
    // For 23:59:59 and 00:00:01 secsTo gives -86398, and 86400 - 86398 leaves the true distance of
    // 2.
    const int d = std::abs(a.secsTo(b));
    return std::min(d, 86400 - d);
}

TEST_F(TopFrameTest, ClockRunsOnTheServerOffset) {
    init();
    const QString format = QStringLiteral("HH:mm:ss");
    // Before any state the clock is the local time of day.
    frame->TimeTimeTimer();
    // The slack covers the time that passes between the tick and this second reading of the clock.
    EXPECT_LE(apart(QTime::fromString(text("lblExchangeTime"), format), QTime::currentTime()), 2);

    // The server's clock is 3 h 25 min ahead of the local exchange clock.
    const double offset = (3 * 3600 + 25 * 60) * kSecond;
    arrive(4, 0, ExchangeNow() + offset);
    // The frame stores server time minus local exchange time in the settings, here 12300 seconds
    // as a fraction of a day. It reads the clock a moment after the test did, hence the tolerance.
    EXPECT_NEAR(settings->DeltaTime(), offset, 2 * kSecond);
    frame->TimeTimeTimer();
    const QTime shown = QTime::fromString(text("lblExchangeTime"), format);
    // Needed before apart(): secsTo returns 0 for an invalid time, so an unreadable label would
    // otherwise pass as a perfect match.
    ASSERT_TRUE(shown.isValid()) << text("lblExchangeTime").toStdString();
    EXPECT_LE(apart(shown, vemlo::fromDayCount(ExchangeNow() + offset).time()), 2);
}

TEST_F(TopFrameTest, ActivePeriodCountsDown) {
    init();
    arrive(3, 3 * 60 + 5, ExchangeNow());
    frame->TimeTimeTimer();
    // A tick subtracts first and shows afterwards: 185 seconds become 184.
    EXPECT_EQ(text("lblRemaindTime"), QStringLiteral("00:03:04"));
    frame->TimeTimeTimer();
    EXPECT_EQ(text("lblRemaindTime"), QStringLiteral("00:03:03"));
    EXPECT_TRUE(scheduled.empty());
}

TEST_F(TopFrameTest, LocalRunOutAsksForANewStateTwoSecondsLater) {
    init();
    arrive(3, 0.5, ExchangeNow());
    // Takes 0.5 seconds down to zero, which is shown but does not yet ask for anything. The next
    // tick finds nothing left and schedules the request.
    frame->TimeTimeTimer();
    EXPECT_EQ(text("lblRemaindTime"), QStringLiteral("00:00:00"));
    EXPECT_TRUE(scheduled.empty());

    frame->TimeTimeTimer();
    ASSERT_EQ(scheduled, std::vector<int>{2000});
    // Scheduling alone does not wake the worker; the recorded action does so when it runs.
    EXPECT_FALSE(worker.pollRequested());
    actions.front()();
    EXPECT_TRUE(worker.pollRequested());

    // The server still says nothing is left: every tick asks again.
    arrive(3, 0, ExchangeNow());
    frame->TimeTimeTimer();
    frame->TimeTimeTimer();
    // Requests are not merged: one from the first run-out and one from each of the two ticks that
    // started at zero.
    EXPECT_EQ(scheduled, (std::vector<int>{2000, 2000, 2000}));
}

TEST_F(TopFrameTest, RemainingTimeByState) {
    init();
    arrive(3, 100, ExchangeNow());
    frame->TimeTimeTimer();
    ASSERT_EQ(text("lblRemaindTime"), QStringLiteral("00:01:39"));

    // A pause keeps the time as last shown, whatever the server sends.
    arrive(2, 40, ExchangeNow());
    frame->TimeTimeTimer();
    frame->TimeTimeTimer();
    // The 40 seconds sent with the pause are ignored, and ticks do not count down either.
    EXPECT_EQ(text("lblRemaindTime"), QStringLiteral("00:01:39"));

    for (int state : {0, 1, 4}) {
        SCOPED_TRACE(state);
        // Back to an active period with time on the label, so that the zero checked below comes
        // from the new state and not from the previous round.
        arrive(3, 100, ExchangeNow());
        frame->TimeTimeTimer();
        ASSERT_NE(text("lblRemaindTime"), QStringLiteral("00:00:00"));
        arrive(state, 100, ExchangeNow());
        frame->TimeTimeTimer();
        EXPECT_EQ(text("lblRemaindTime"), QStringLiteral("00:00:00"));
    }
    // A zero shown for states 0, 1 and 4 is no run-out, so no new state is asked for.
    EXPECT_TRUE(scheduled.empty());
}

TEST_F(TopFrameTest, WorkerStateAndErrorsReachTheOwner) {
    init();
    frame->ThreadIsRunning(1);
    EXPECT_EQ(frame->PeriodIsRunning(), 1);
    frame->ThreadIsRunning(0);
    EXPECT_EQ(frame->PeriodIsRunning(), 0);
    // The frame passes the exception to the callback given at initialisation, which records its
    // text.
    frame->ErrorThread(std::runtime_error("x"));
    EXPECT_EQ(errors, std::vector<std::string>{"x"});
}

} // namespace
