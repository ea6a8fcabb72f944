#pragma once
// The period-state worker: on each wake-up reads the current period and the session from the trading
// server, derives the remaining time, and hands both records to the user-interface thread.
//
// Threading contract: created, woken, stopped and destroyed on the user-interface thread; the shared
// records are written and the callbacks run only on the user-interface thread, in synchronous steps.
#include "core/ServerWorker.h"

#include <functional>

// The remaining time of the period: for an active period, begin + length - server clock; for a paused
// one with a pause moment, length - (pause - begin); otherwise the server's value stays.
void DeriveRemainingTime(TPeriodData& period);

// One cycle's result: both records as the server gave them (the remaining time derived).
struct TPeriodStateResult {
    TPeriodData Period;
    TSessionData Session;
};

class TGetPeriodStateThread final : public vemlo::TypedServerWorker<vemlo::NoInput, TPeriodStateResult> {
public:
    using TCallBackSendPeriodDataProcedure = std::function<void()>;
    using TCallBackThreadIsRunningProcedure = RunningCallback;
    using TCallBackErrorThreadProcedure = ErrorCallback;

    // periodData and sessionData are the shared records this worker refreshes (not owned); after both
    // are written, sendPeriodData runs. Transport failures and ErrCode 37 are retried as for every
    // polling worker; transportRetry hears of each quiet retry. The worker starts at once and waits for
    // wake().
    TGetPeriodStateThread(const TAppSettings& settings, const TTraderHeader& soapHeader, TPeriodData& periodData,
                          TSessionData& sessionData, TCallBackSendPeriodDataProcedure sendPeriodData,
                          TCallBackThreadIsRunningProcedure threadIsRunning,
                          TCallBackErrorThreadProcedure errorThread, vemlo::Clock* clock = nullptr,
                          TCallBackErrorThreadProcedure transportRetry = {});
    ~TGetPeriodStateThread() override;

protected:
    TPeriodStateResult work(const vemlo::NoInput&) override;

private:
    // The records sent with the calls (in-out): the previous cycle's answers, as the server last gave them.
    TPeriodStateResult FLast;
};
