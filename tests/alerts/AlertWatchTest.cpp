// The main window's alerts: a period's start and end as the period states come (none at start-up, none
// for a pause or a countdown), the link lost when the retry dialog is about to open and back at the next
// period state, every dialog still answered by the window's own dialogs; and in a real main window the
// period state posted by the top frame reaches the watch while the window handles it as before.
#include "startup/AlertWatch.h"

#include "tests/core_ui/FakeScreens.h"
#include "tests/core_ui/Fixture.h"
#include "tests/support/RecordedAlerts.h"

#include "core/GlobalDataModule.h"
#include "core/MainForm.h"
#include "core/WindowMessages.h"
#include "server/TradingCodes.h"
#include "widgets/Alerts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMenuBar>
#include <QTemporaryDir>

namespace vemlo {
namespace {

namespace state = trading::PeriodState;

TPeriodData period(int id, int type, int st, const char* name, double remaining = 100) {
    TPeriodData p;
    p.per_ID_Period = id;
    p.per_ID_Type_Period = type;
    p.per_ID_State = st;
    p.per_Name_Type_Period = name;
    p.per_Time_Remaind = remaining;
    return p;
}

class AlertWatchTest : public testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<TGlobalDataModule> dm = testing_ui::makeDataModule(dir);
    testing_support::RecordedAlerts recorded;
    std::vector<std::pair<AlertEvent, QString>>& raised = recorded.raised;
    Alerts& alerts = Alerts::instance();
};

TEST_F(AlertWatchTest, PeriodStatesRaiseTheStartAndTheEndOfAPeriodOnly) {
    using E = AlertEvent;
    struct Step {
        TPeriodData state;
        std::vector<std::pair<E, QString>> alerts;
    };
    const std::vector<Step> steps{
        {period(1, 1, state::Active, "Период 1"), {}}, // start-up: what runs already is no news
        {period(1, 1, state::Active, "Период 1", 99), {}}, // the countdown
        {period(1, 1, state::Pause, "Период 1"), {}},
        {period(1, 1, state::Active, "Период 1"), {}},
        {period(1, 1, state::Finished, "Период 1"), {{E::PeriodEnded, "Период окончен: Период 1"}}},
        {period(2, 2, state::NotActive, "Период 2"), {}},
        {period(2, 2, state::Active, "Период 2"), {{E::PeriodStarted, "Период начался: Период 2"}}},
        // The next period active at once: one ends, the other starts.
        {period(3, 3, state::Active, "Период 3"),
         {{E::PeriodEnded, "Период окончен: Период 2"}, {E::PeriodStarted, "Период начался: Период 3"}}},
        {period(3, 3, state::Stopped, "Период 3"), {{E::PeriodEnded, "Период окончен: Период 3"}}},
    };
    TAlertWatch watch(*dm, alerts);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        raised.clear();
        watch.periodState(steps[i].state);
        std::vector<std::pair<E, QString>> expected;
        for (const auto& [e, text] : steps[i].alerts) expected.emplace_back(e, text);
        EXPECT_EQ(raised, expected);
    }
}

TEST_F(AlertWatchTest, TheLinkIsLostOnceBeforeTheRetryDialogAndBackAtTheNextPeriodState) {
    testing_ui::CallLog log;
    testing_ui::FakeDialogs inner(log);
    TAlertWatch watch(*dm, alerts, &inner);
    watch.periodState(period(1, 1, state::Active, "Период 1"));
    inner.AnswerRetry = false;
    EXPECT_FALSE(watch.AskRetry(nullptr, QStringLiteral("Окно"), QStringLiteral("Нет связи с сервером")));
    EXPECT_EQ(log.calls, std::vector<std::string>{"retry[Окно] Нет связи с сервером"}) << "the window's own dialog answered";
    inner.AnswerRetry = true;
    EXPECT_TRUE(watch.linkLost());
    watch.AskRetry(nullptr, QStringLiteral("Окно"), QStringLiteral("Нет связи с сервером")); // a second retry
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], (std::pair{AlertEvent::LinkLost, QStringLiteral("Нет связи с сервером")}));
    watch.periodState(period(1, 1, state::Active, "Период 1"));
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].first, AlertEvent::LinkRestored);
    EXPECT_FALSE(watch.linkLost());
    watch.periodState(period(1, 1, state::Active, "Период 1"));
    EXPECT_EQ(raised.size(), 2u);
}

TEST_F(AlertWatchTest, InTheMainWindowThePostedPeriodStateIsSeenAndTheMenuIsThere) {
    testing_ui::CallLog log;
    testing_ui::FakeDialogs inner(log);
    testing_ui::NoWorker worker;
    TAlertWatch watch(*dm, alerts, &inner);
    TMainFormOptions options;
    options.Dialogs = &watch;
    options.WorkerFactory = worker.factory();
    options.LogOff = [] {};
    TMainForm form(*dm, TMainScreens{}, options);
    watch.watch(form);
    bool menu = false;
    for (QAction* a : form.menuBar()->actions()) menu = menu || a->text() == QStringLiteral("&Сигналы");
    EXPECT_TRUE(menu);

    dm->SessionData.s_ID_Stage_Session = trading::SessionStage::Trading;
    dm->PeriodData = period(1, 1, state::NotActive, "Период 1");
    WindowMessageEvent first(WM_REFRESH_DATA, 0), second(WM_REFRESH_DATA, 0);
    QCoreApplication::sendEvent(&form, &first);
    dm->PeriodData = period(1, 1, state::Active, "Период 1");
    QCoreApplication::sendEvent(&form, &second);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].first, AlertEvent::PeriodStarted);
}

} // namespace
} // namespace vemlo
