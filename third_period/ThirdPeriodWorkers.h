#pragma once
// The four workers of the third period. Each is the demands' counterpart with the third period's rules:
// the same readers and tables (demands/), the input flags that mark the differences, and the retry rules
// of its own (the list retries transport failures, the others report every failure at once).
//
// Threading contract: as every worker (core/TypedWorker.h): inputs and the header are copied on the
// user-interface thread, the calls and the parsing run on the worker thread, the result is handed over whole.
#include "demands/GetAlterDemandsThread.h"
#include "demands/GetDemandInfoThread.h"
#include "demands/GetDemandsThread.h"

// One page of the demand list (TDemandsInput::ThirdPeriod is set by the worker: no countdown, and the own
// demands of any direction but the seller's through the buyers' operation).
class TGetDemandsThirdThread final : public vemlo::TypedServerWorker<TDemandsInput, TDemandsPage> {
public:
    TGetDemandsThirdThread(const TAppSettings& settings, const TTraderHeader& header, InputSource input,
                           ResultSink result, RunningCallback running, ErrorCallback error,
                           vemlo::Clock* clock = nullptr);
    ~TGetDemandsThirdThread() override;

protected:
    TDemandsPage work(const TDemandsInput& input) override;
};

// One demand with its goods, currencies, payment condition and delivery period (ThirdPeriod set).
class TGetDemandThirdInfoThread final : public vemlo::TypedServerWorker<TDemandInfoInput, TDemandInfoResult> {
public:
    TGetDemandThirdInfoThread(const TAppSettings& settings, const TTraderHeader& header, int typeSession,
                              InputSource input, ResultSink result, RunningCallback running, ErrorCallback error,
                              vemlo::Clock* clock = nullptr);
    ~TGetDemandThirdInfoThread() override;

protected:
    TDemandInfoResult work(const TDemandInfoInput& input) override;

private:
    const int FTypeSession;
};

// The counter-demands placed against a lot.
class TGetAlterDemandsThirdThread final : public vemlo::TypedServerWorker<TAlterDemandsInput, vemlo::MemTable> {
public:
    TGetAlterDemandsThirdThread(const TAppSettings& settings, const TTraderHeader& header, InputSource input,
                                ResultSink result, RunningCallback running, ErrorCallback error,
                                vemlo::Clock* clock = nullptr);
    ~TGetAlterDemandsThirdThread() override;

protected:
    vemlo::MemTable work(const TAlterDemandsInput& input) override;
};

// One counter-demand's goods, payment condition and delivery period. An empty goods answer hands over
// the goods of the request before again (the worker keeps its table between requests).
class TGetAlterDemandThirdInfoThread final
    : public vemlo::TypedServerWorker<TAlterDemandInfoInput, TAlterDemandInfoResult> {
public:
    TGetAlterDemandThirdInfoThread(const TAppSettings& settings, const TTraderHeader& header, InputSource input,
                                   ResultSink result, RunningCallback running, ErrorCallback error,
                                   vemlo::Clock* clock = nullptr);
    ~TGetAlterDemandThirdInfoThread() override;

protected:
    TAlterDemandInfoResult work(const TAlterDemandInfoInput& input) override;

private:
    vemlo::MemTable FLastGoods; // worker thread only
};
