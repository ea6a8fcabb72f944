#include "core/GetPeriodStateThread.h"

void DeriveRemainingTime(TPeriodData& p) {
    if (p.per_ID_State == 3)
        p.per_Time_Remaind = p.per_Time_Begin + p.per_Time_Length - p.per_Cur_Time;
    else if (p.per_ID_State == 2 && p.per_Time_Pause > 0)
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
                                             TCallBackErrorThreadProcedure errorThread, vemlo::Clock* clock)
    : ServerWorker(settings, soapHeader, periodStateOptions(clock)), FPeriodData(periodData),
      FSessionData(sessionData), FCallBackSendPeriodDataProcedure(std::move(sendPeriodData)) {
    setRunningCallback(std::move(threadIsRunning));
    setErrorCallback(std::move(errorThread));
    start();
}

TGetPeriodStateThread::~TGetPeriodStateThread() { stop(); }

void TGetPeriodStateThread::runCycle() {
    copyHeader();

    std::string errMsg;
    int errCode = 0;
    server().GetPeriodState(FLocalPeriod, errMsg, errCode);
    checkError(errCode, errMsg);
    DeriveRemainingTime(FLocalPeriod);

    errMsg.clear();
    errCode = 0;
    server().GetSessionState(FLocalSession, errMsg, errCode);
    checkError(errCode, errMsg);

    runOnUi([this] {
        FPeriodData = FLocalPeriod;
        FSessionData = FLocalSession;
        if (FCallBackSendPeriodDataProcedure)
            FCallBackSendPeriodDataProcedure();
    });
}
