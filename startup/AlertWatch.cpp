/*
 * Turns the main window's period updates and retry prompts into alerts without changing how either
 * is handled. The event filter passes the data module's current period to periodState, which
 * compares it with the last one kept and raises alerts for the difference. A retry prompt marks
 * the link as lost, and the next period state clears that mark. Dialog calls go on to the inner
 * dialogs, or to the base class when there are none.
 */
#include "startup/AlertWatch.h"

#include "core/GlobalDataModule.h"
#include "core/WindowMessages.h"
#include "server/TradingCodes.h"
#include "widgets/AlertSettingsDialog.h"
#include "widgets/Alerts.h"

#include <QMainWindow>
#include <QMenuBar>

namespace vemlo {

namespace {

// A paused period is still under way: the pause neither ends nor starts it.
bool running(int state) { return state == trading::PeriodState::Active || state == trading::PeriodState::Pause; }

} // namespace

// Nothing here is owned: the data module, the alerts and a non-null inner must outlive this
// object.
TAlertWatch::TAlertWatch(TGlobalDataModule& dataModule, Alerts& alerts, TMainFormDialogs* inner)
    : FDataModule(dataModule), FAlerts(alerts), FInner(inner) {}

void TAlertWatch::watch(QMainWindow& window) {
    window.installEventFilter(this);
    TAlertSettingsDialog::addMenu(window.menuBar(), FAlerts);
}

bool TAlertWatch::eventFilter(QObject* watched, QEvent* event) {
    // Only looked at, never taken: the window handles the message as before.
    if (WindowMessageEvent::isWindowMessage(event) &&
        static_cast<WindowMessageEvent*>(event)->message() == WM_REFRESH_DATA)
        periodState(FDataModule.PeriodData);
    return QObject::eventFilter(watched, event);
}

void TAlertWatch::periodState(const TPeriodData& period) {
    if (FLost) {
        FLost = false;
        FAlerts.raise(AlertEvent::LinkRestored, Alerts::caption(AlertEvent::LinkRestored),
                      QStringLiteral("Данные торгов снова поступают с сервера"));
    }
    const Seen now{period.per_ID_Period, period.per_ID_Type_Period, period.per_ID_State,
                   QString::fromStdString(period.per_Name_Type_Period)};
    if (FSeen) {
        // Active to Pause within one period raises nothing. Active period 1 straight to active
        // period 2 raises an end with the old name, then a start with the new one.
        const bool samePeriod = FSeen->period == now.period && FSeen->type == now.type;
        const bool wasRunning = running(FSeen->state), isRunning = running(now.state);
        if (wasRunning && (!isRunning || !samePeriod))
            FAlerts.raise(AlertEvent::PeriodEnded, Alerts::caption(AlertEvent::PeriodEnded),
                          QStringLiteral("Период окончен: %1").arg(FSeen->name));
        if (isRunning && (!wasRunning || !samePeriod))
            FAlerts.raise(AlertEvent::PeriodStarted, Alerts::caption(AlertEvent::PeriodStarted),
                          QStringLiteral("Период начался: %1").arg(now.name));
    }
    // Stored last, since the comparison and the end alert need the previous state.
    FSeen = now;
}

void TAlertWatch::ShowError(QWidget* parent, const QString& caption, const QString& text) {
    // The qualified name calls the base version directly; a plain ShowError would come back here
    // without end.
    FInner ? FInner->ShowError(parent, caption, text) : TMainFormDialogs::ShowError(parent, caption, text);
}

void TAlertWatch::ShowInformation(QWidget* parent, const QString& caption, const QString& text) {
    FInner ? FInner->ShowInformation(parent, caption, text) : TMainFormDialogs::ShowInformation(parent, caption, text);
}

bool TAlertWatch::AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
    return FInner ? FInner->AskYesNo(parent, caption, text) : TMainFormDialogs::AskYesNo(parent, caption, text);
}

bool TAlertWatch::AskRetry(QWidget* parent, const QString& caption, const QString& errorText) {
    // Raised before the dialog: the notification reaches a trader who looks at another window.
    if (!FLost) {
        // Stays set until periodState clears it, so repeated prompts in one outage raise a single
        // alert.
        FLost = true;
        FAlerts.raise(AlertEvent::LinkLost, Alerts::caption(AlertEvent::LinkLost), errorText);
    }
    return FInner ? FInner->AskRetry(parent, caption, errorText) : TMainFormDialogs::AskRetry(parent, caption, errorText);
}

} // namespace vemlo
