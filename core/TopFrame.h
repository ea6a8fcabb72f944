#pragma once
// The band across the top of the main window: version, session, direction, period and its state, the
// exchange clock and the countdown. It owns the period-state worker, receives its results and tells
// the main window (WM_REFRESH_DATA) that a new period state has arrived. User-interface thread only.
#include "core/LinkState.h"

#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class TAppSettings;
struct TPeriodData;
struct TSessionData;
struct TTraderHeader;

class TTopFrame : public QWidget {
    Q_OBJECT
public:
    using TErrorProcedure = std::function<void(const std::exception&)>;

    // What the worker reports back; the frame hands these to whoever starts the worker.
    struct TWorkerCallbacks {
        std::function<void()> SendPeriodData;
        std::function<void(int)> ThreadIsRunning;
        std::function<void(const std::exception&)> ErrorThread;
        std::function<void(const std::exception&)> TransportRetry; // a quiet retry after a transport failure
    };
    // The period-state worker as the frame sees it: something to wake for a poll; destroying it stops it.
    class TPoller {
    public:
        virtual ~TPoller() = default;
        virtual void Wake() = 0;
    };
    // Starts the period-state worker; the default one talks to the trading server. Tests install their
    // own and drive the frame's callbacks by hand.
    using TWorkerFactory = std::function<std::unique_ptr<TPoller>(TAppSettings&, TTraderHeader&, TPeriodData&,
                                                                  TSessionData&, const TWorkerCallbacks&)>;
    // Runs `action` after `ms` milliseconds; each call is independent of the others.
    using TScheduler = std::function<void(int ms, std::function<void()> action)>;

    explicit TTopFrame(QWidget* parent = nullptr);
    ~TTopFrame() override;

    void SetWorkerFactory(TWorkerFactory factory) { FWorkerFactory = std::move(factory); }
    void SetScheduler(TScheduler scheduler) { FScheduler = std::move(scheduler); }
    // The time source of the worker's retry waits and of the data's age; the steady clock when unset.
    // Set before InitialisationFrame.
    void SetClock(vemlo::Clock* clock) { FClock = clock ? clock : &vemlo::Clock::steady(); }
    vemlo::Clock& clock() const { return *FClock; }

    // The link and the age of the data, as last shown; LinkChanged tells of every change.
    const vemlo::TLinkView& LinkView() const { return FLinkView; }
    // The main window's polling interval (ms): the data counts as stale once older than twice it.
    void SetPollInterval(int ms);
    // Works the link state out anew, marks the clock and the countdown, and tells of a change; runs
    // every second by itself, from the frame's creation.
    void RefreshLink();

    void InitialisationFrame(TAppSettings* AAppSettings, TTraderHeader* ASOAPHeader, TPeriodData* APeriodData,
                             TSessionData* ASessionData, TErrorProcedure AErrorProcedure);

    int PeriodIsRunning() const { return FPeriodIsRunning; }
    QString ExchangeTimeText() const;
    void SetIntervalText(const QString& text);

    // Wakes the worker: a poll of the period state starts now.
    void RequestPeriodState();

    // Worker callbacks, run on the user-interface thread.
    void SendPeriodData();
    void ThreadIsRunning(int APeriodIsRunning);
    void ErrorThread(const std::exception& error);
    void TransportRetry(const std::exception& error);

    // One tick of the clock (the one-second timer).
    void TimeTimeTimer();

Q_SIGNALS:
    void LinkChanged(const vemlo::TLinkView& view);

protected:
    bool event(QEvent* e) override;

private:
    void buildLabels();

    TAppSettings* FOwnAppSettings = nullptr;
    TTraderHeader* FOwnSOAPHeader = nullptr;
    TPeriodData* FOwnPeriodData = nullptr;
    TSessionData* FOwnSessionData = nullptr;
    TErrorProcedure FErrorProcedure;
    std::unique_ptr<TPoller> FGetPeriodStateThread; // owns its wake-up event
    int FPeriodIsRunning = 0;
    double FTimeRemaind = 0; // days
    TWorkerFactory FWorkerFactory;
    TScheduler FScheduler;
    vemlo::Clock* FClock = &vemlo::Clock::steady();
    vemlo::TLinkMonitor FLink;
    vemlo::TLinkView FLinkView;

    QLabel* imgLogo;
    QLabel* lblLogo;
    QLabel* lblVersion;
    QLabel* lblSessionName;
    QLabel* lblNameNaprav;
    QLabel* lblNamePeriod;
    QLabel* lblPeriodState;
    QLabel* lblNameExchangeTime;
    QLabel* lblExchangeTime;
    QLabel* lblRemainder;
    QLabel* lblRemaindTime;
    QLabel* lblInterval;
    QTimer* TimeTime;
    QTimer* LinkTimer;
};
