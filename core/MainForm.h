#pragma once
// The trading floor: the top frame, five tabs of screens and a status line. Paces the polling of the
// period state, shows the tabs of the current period, refreshes the visible screen, and reacts to the
// session stage, demand outcomes, new messages and connection errors. User-interface thread only.
#include "core/MainFormDialogs.h"
#include "core/PeriodDispatch.h"
#include "core/PollingPace.h"
#include "core/Screen.h"
#include "core/TopFrame.h"

#include <QMainWindow>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QStackedWidget;
class QTabWidget;
class QTimer;
class TGlobalDataModule;

// The screens on the tabs, by tab index (demands, third period, deals, deposit, messages); a missing
// screen leaves its tab an empty page.
using TMainScreens = std::array<vemlo::TScreen*, vemlo::MainTabCount>;

struct TMainFormOptions {
    vemlo::TMainFormDialogs* Dialogs = nullptr;             // not owned; the real boxes when unset
    vemlo::TRandomSource Random;                            // the timer's randomness; QRandomGenerator when unset
    std::optional<TTopFrame::TWorkerFactory> WorkerFactory; // the period-state worker; the server's when unset
    std::function<void()> LogOff;                           // the data module's log-off when unset
    vemlo::Clock* Clock = nullptr; // the period-state worker's waits and the data's age; steady when unset
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm(TGlobalDataModule& dataModule, const TMainScreens& screens, TMainFormOptions options = {},
              QWidget* parent = nullptr);
    ~TMainForm() override;

    TTopFrame* TopFrame() const { return FTopFrame; }
    int Interval() const { return FPace.Interval(); }
    void SetInterval(int interval) {
        FPace.SetInterval(interval);
        paceChanged();
    }
    bool ErrorStop() const { return FErrorStop; }
    bool CanRefreshFrames() const { return FCanRefreshFrames; }

    // Error handlers: of the period-state worker (through the top frame) and of the screens.
    void TopFrameError(const std::exception& error);
    void ScreenError(const std::exception& error);

    // Writes the diagnostics archive to `path`: logs, settings without secrets, version, platform, the
    // recent server calls' timings. The error text, or nothing when saved.
    std::optional<QString> SaveDiagnostics(const QString& path);

    // One tick of the poll timer.
    void GlobalTimerTimer();
    void TimerMessageTimer();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildWindow();
    void refreshData();
    void serverFault();
    void demandResult(qintptr code);
    void newMessages(qintptr count);
    void tabChanged(int index);
    void openRetryDialog(const QString& errorText);
    void updatePageRowCount();
    void refreshScreen(int tab, qintptr wParam = 0);
    void clearScreen(int tab);
    int activeTab() const;
    void logOff();
    void paceChanged();
    void saveDiagnosticsAsked();
    void showLink(const vemlo::TLinkView& view);

    TGlobalDataModule& FDataModule;
    TMainScreens FScreens;
    vemlo::TMainFormDialogs FDefaultDialogs;
    vemlo::TMainFormDialogs* FDialogs;
    vemlo::TRandomSource FRandom;
    std::function<void()> FLogOff;

    vemlo::TPollingPace FPace;
    int FIDTypePeriod = 0;
    bool FErrorStop = false;
    bool FCanRefreshFrames = false;
    bool FPollingStopped = false; // a server fault stopped polling for good
    bool FSessionEnded = false;
    bool FRetryOpen = false;
    int FTabGuard = 0; // tab changes made by the window itself are not the trader's

    TTopFrame* FTopFrame = nullptr;
    QStackedWidget* pnlClient = nullptr;
    QLabel* lblNoPeriod = nullptr;
    QTabWidget* pcMain = nullptr;
    std::array<QWidget*, vemlo::MainTabCount> FPages{};
    QLabel* lblCurrentState = nullptr;
    QLabel* lblCurrentInfo = nullptr;
    QLabel* lblLinkState = nullptr;
    std::vector<std::function<void(bool)>> FStaleListeners;
    bool FShownStale = false;
    QTimer* GlobalTimer = nullptr;
    QTimer* TimerMessage = nullptr;
};
