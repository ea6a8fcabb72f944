#pragma once
// The two counter-demand workers: the counter-demands of a lot (TGetAlterDemandsThread) and the goods
// of one counter-demand (TGetAlterDemandInfoThread). No retries: a failure goes to the error callback.
//
// Threading contract: as every worker (core/TypedWorker.h).
#include "core/ServerWorker.h"
#include "demands/GetDemandInfoThread.h"
#include "data/MemTable.h"
#include "server/ColumnLayout.h"

#include <string_view>

namespace demands {

// The counter-demand answer of GetBuyerDemands (the derived fields follow it).
extern const textlayout::Column kAlterDemandsLayout[32];
// Fields a counter-demand row must have (column 37, the number of counter-demands, is the last one read).
constexpr int kAlterRowFields = 38;
// The goods of a counter-demand from the GetCombDemandInfo answer.
extern const textlayout::Column kAlterCombinedLayout[3];

} // namespace demands

struct TAlterDemandsInput {
    int IdGood = 0; // the lot's good
};

struct TAlterDemandInfoInput {
    int IdAlterDemand = 0;
};

class TGetAlterDemandsDataModuleThread {
public:
    TGetAlterDemandsDataModuleThread();
    // One row per counter-demand, numbered in the order received. A bad row raises soap::GeneralError
    // naming its row, column and field; the table is then as it was.
    void GetAlterDemands(std::string_view alterDemandsString);
    vemlo::MemTable cdsAlterDemandsThread;
};

class TGetAlterDemandInfoDataModuleThread {
public:
    TGetAlterDemandInfoDataModuleThread();
    void GetAlterCombinedDemandInfo(std::string_view alterCombinedDemandsString);
    vemlo::MemTable cdsAlterCombinedDemandsThread;
};

// The result: the goods table, and the counter-demand's payment condition and delivery period.
struct TAlterDemandInfoResult {
    vemlo::MemTable AlterCombinedDemands;
    TDemandInfo Demand;
    TPaymentCondition PaymentCondition;
    TDeliveryPeriod DeliveryPeriod;
};

namespace demands {
// The counter-demands of a lot (GetBuyerDemands), parsed (worker thread).
vemlo::MemTable fetchAlterDemands(IBrovServer& server, const CheckCall& check, int idGood);
// One counter-demand with its goods (GetDemandInfo, GetCombDemandInfo), parsed (worker thread).
TAlterDemandInfoResult fetchAlterDemandInfo(IBrovServer& server, const CheckCall& check, int idAlterDemand);
} // namespace demands

class TGetAlterDemandsThread final : public vemlo::TypedServerWorker<TAlterDemandsInput, vemlo::MemTable> {
public:
    using TCallBackGetAlterDemandsProcedure = ResultSink;
    TGetAlterDemandsThread(const TAppSettings& settings, const TTraderHeader& soapHeader, InputSource input,
                           TCallBackGetAlterDemandsProcedure result, RunningCallback running, ErrorCallback error,
                           vemlo::Clock* clock = nullptr);
    ~TGetAlterDemandsThread() override;

protected:
    vemlo::MemTable work(const TAlterDemandsInput& input) override;
};


class TGetAlterDemandInfoThread final
    : public vemlo::TypedServerWorker<TAlterDemandInfoInput, TAlterDemandInfoResult> {
public:
    using TCallBackGetAlterDemandInfoProcedure = ResultSink;
    // typeSession: the session type when the worker is created.
    TGetAlterDemandInfoThread(const TAppSettings& settings, const TTraderHeader& soapHeader, int typeSession,
                              InputSource input, TCallBackGetAlterDemandInfoProcedure result,
                              RunningCallback running, ErrorCallback error, vemlo::Clock* clock = nullptr);
    ~TGetAlterDemandInfoThread() override;

    int typeSession() const { return FTypeSession; }

protected:
    TAlterDemandInfoResult work(const TAlterDemandInfoInput& input) override;

private:
    const int FTypeSession;
};
