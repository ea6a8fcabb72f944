/*
 * Runs four background requests, for a page of demands, one demand, the counter-demands and one
 * counter-demand, each on a worker built in polling mode. Each constructor passes the input source
 * and result sink to the base, installs the two callbacks and only then starts the worker; each
 * destructor stops it. In between, work() turns one input into one result through a demands::
 * reader, which gets the server and a lambda leading to checkError. The two demand workers also
 * force ThirdPeriod on, and the last worker carries goods over from one request to the next.
 */
#include "third_period/ThirdPeriodWorkers.h"

namespace {
using Mode = vemlo::PollingWorker::Mode;
using Options = vemlo::PollingWorker::Options;
} // namespace

TGetDemandsThirdThread::TGetDemandsThirdThread(const TAppSettings& settings, const TTraderHeader& header,
                                               InputSource input, ResultSink result, RunningCallback running,
                                               ErrorCallback error, vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, header,
                  Options{Mode::Polling, /*retryTransport*/ true, /*retryErrCode37*/ false, clock}) {
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    // Starting comes last because the worker thread may need the callbacks at once, and work() is
    // virtual, so the object has to be complete up to this class.
    start();
}

// Stopping here rather than leaving it to the base keeps work() from running on an object whose
// derived part is already destroyed.
TGetDemandsThirdThread::~TGetDemandsThirdThread() { stop(); }

TDemandsPage TGetDemandsThirdThread::work(const TDemandsInput& input) {
    // The input is const, so the flag is set on a local copy; whatever value the input source gave
    // it is overridden.
    TDemandsInput in = input;
    in.ThirdPeriod = true;
    return demands::fetchDemandsPage(server(), [this](int code, const std::string& msg) { checkError(code, msg); }, in, FLocalHeader.ID_Trader);
}

TGetDemandThirdInfoThread::TGetDemandThirdInfoThread(const TAppSettings& settings, const TTraderHeader& header,
                                                     int typeSession, InputSource input, ResultSink result,
                                                     RunningCallback running, ErrorCallback error,
                                                     vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, header,
                  Options{Mode::Polling, /*retryTransport*/ false, /*retryErrCode37*/ false, clock}),
      FTypeSession(typeSession) {
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    // FTypeSession is already set by the initializer list, and being const it can be read from the
    // worker thread without a lock.
    start();
}

TGetDemandThirdInfoThread::~TGetDemandThirdInfoThread() { stop(); }

TDemandInfoResult TGetDemandThirdInfoThread::work(const TDemandInfoInput& input) {
    TDemandInfoInput in = input;
    in.ThirdPeriod = true;
    return demands::fetchDemandInfo(server(), [this](int code, const std::string& msg) { checkError(code, msg); }, in, FLocalHeader, FTypeSession);
}

TGetAlterDemandsThirdThread::TGetAlterDemandsThirdThread(const TAppSettings& settings, const TTraderHeader& header,
                                                         InputSource input, ResultSink result,
                                                         RunningCallback running, ErrorCallback error,
                                                         vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, header,
                  Options{Mode::Polling, /*retryTransport*/ false, /*retryErrCode37*/ false, clock}) {
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    start();
}

TGetAlterDemandsThirdThread::~TGetAlterDemandsThirdThread() { stop(); }

vemlo::MemTable TGetAlterDemandsThirdThread::work(const TAlterDemandsInput& in) {
    return demands::fetchAlterDemands(server(), [this](int code, const std::string& msg) { checkError(code, msg); }, in.IdGood);
}

TGetAlterDemandThirdInfoThread::TGetAlterDemandThirdInfoThread(const TAppSettings& settings,
                                                               const TTraderHeader& header, InputSource input,
                                                               ResultSink result, RunningCallback running,
                                                               ErrorCallback error, vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, header,
                  Options{Mode::Polling, /*retryTransport*/ false, /*retryErrCode37*/ false, clock}) {
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    start();
}

// FLastGoods is destroyed right after this body, so the worker has to be stopped before then.
TGetAlterDemandThirdInfoThread::~TGetAlterDemandThirdInfoThread() { stop(); }

TAlterDemandInfoResult TGetAlterDemandThirdInfoThread::work(const TAlterDemandInfoInput& in) {
    TAlterDemandInfoResult out = demands::fetchAlterDemandInfo(server(), [this](int code, const std::string& msg) { checkError(code, msg); }, in.IdAlterDemand);
    // The test on fieldCount() asks whether a table with columns was ever stored. Say the first
    // answer has 3 goods rows: they are stored. A second answer with 0 rows is given those 3, and
    // so is a third, since this branch leaves FLastGoods alone. If the very first answer is empty,
    // it passes through unchanged. Only the goods are replaced; the rest of the result stays as
    // fetched.
    if (out.AlterCombinedDemands.rowCount() == 0 && FLastGoods.fieldCount() > 0)
        out.AlterCombinedDemands = FLastGoods;
    else
        FLastGoods = out.AlterCombinedDemands;
    return out;
}
