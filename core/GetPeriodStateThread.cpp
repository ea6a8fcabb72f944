/*
 * Asks the server for the period and then for the session on each wake-up, and publishes both
 * together. work() runs on the worker thread and keeps its records in FLast, while the lambda
 * given to the base class writes the shared records on the user-interface thread.
 */
#include "core/GetPeriodStateThread.h"

#include "server/TradingCodes.h"

// With begin 1000, length 600 and server clock 1200, an active period has 1000 + 600 - 1200 = 400
// left. Paused at 1150, it has 600 - (1150 - 1000) = 450, whatever the clock says.
void DeriveRemainingTime(TPeriodData& p) {
    if (p.per_ID_State == trading::PeriodState::Active)
        p.per_Time_Remaind = p.per_Time_Begin + p.per_Time_Length - p.per_Cur_Time;
    else if (p.per_ID_State == trading::PeriodState::Pause && p.per_Time_Pause > 0)
        p.per_Time_Remaind = p.per_Time_Length - (p.per_Time_Pause - p.per_Time_Begin);
}

namespace {
vemlo::PollingWorker::Options periodStateOptions(vemlo::Clock* clock) {
    vemlo::PollingWorker::Options o;
    o.retryTransport = true;
    o.retryErrCode37 = true;
    o.clock = clock;
    return o;
}
} // namespace

TGetPeriodStateThread::TGetPeriodStateThread(const TAppSettings& settings, const TTraderHeader& soapHeader,
                                             TPeriodData& periodData, TSessionData& sessionData,
                                             TCallBackSendPeriodDataProcedure sendPeriodData,
                                             TCallBackThreadIsRunningProcedure threadIsRunning,
                                             TCallBackErrorThreadProcedure errorThread, vemlo::Clock* clock,
                                             TCallBackErrorThreadProcedure transportRetry)
    : TypedWorker({},
                  [&periodData, &sessionData, send = std::move(sendPeriodData)](TPeriodStateResult&& r) {
                      // Both records are written before the notification, so the receiver sees a
                      // matching pair.
                      periodData = std::move(r.Period);
                      sessionData = std::move(r.Session);
                      if (send)
                          send();
                  },
                  settings, soapHeader, periodStateOptions(clock)) {
    setRunningCallback(std::move(threadIsRunning));
    setErrorCallback(std::move(errorThread));
    setTransportRetryCallback(std::move(transportRetry));
    start();
}

TGetPeriodStateThread::~TGetPeriodStateThread() { stop(); }

TPeriodStateResult TGetPeriodStateThread::work(const vemlo::NoInput&) {
    // A reference, so the answers stay in FLast and go out with the next cycle's calls. The return
    // makes a copy, and moving from that result leaves FLast intact.
    TPeriodStateResult& r = FLast;
    std::string errMsg;
    int errCode = 0;
    server().GetPeriodState(r.Period, errMsg, errCode);
    checkError(errCode, errMsg);
    DeriveRemainingTime(r.Period);

    errMsg.clear();
    errCode = 0;
    server().GetSessionState(r.Session, errMsg, errCode);
    checkError(errCode, errMsg);
    return r;
}
