#pragma once
// The deal-details worker: one deal's record and the goods of its lot, with the goods' VAT amounts and
// costs and the lot's totals computed here.
//
// Threading contract: as every worker (core/TypedWorker.h). No retries: a failure goes to the error
// callback at once.
#include "core/ServerWorker.h"
#include "data/MemTable.h"
#include "server/BrovServerClasses.h"
#include "server/ColumnLayout.h"

#include <optional>
#include <string_view>

namespace deals {

// The goods answer of GetCombDemandInfo as the deal's goods table reads it (the rest is made after it).
extern const textlayout::Column kCombinedDealsLayout[8];
constexpr int kCombinedDealsRowFields = 20; // column 19, the name, is the last one required

void defineDealInfo(vemlo::MemTable& table);      // cdsDealInfo: one row
void defineCombinedDeals(vemlo::MemTable& table); // cdsCombinedDeals: one row per good

} // namespace deals

struct TDealInfoInput {
    int IdDeal = 0; // 0: nothing is asked
};

struct TDealInfoResult {
    vemlo::MemTable DealInfo;
    vemlo::MemTable CombinedDeals;
};

// The details tables and their parsers.
class TGetDealInfoDataModuleThread {
public:
    TGetDealInfoDataModuleThread();

    // Both tables emptied, then the deal's row from the record.
    void GetDealInfo(const TDealInfo& dealInfo);
    // The goods of the lot, then the deal row's totals. Nothing for an empty Response. A bad row raises
    // soap::GeneralError naming its row, column and field; both tables are then as they were. price and
    // priceStep are not used.
    void GetCombinedDeals(std::string_view combinedDeals, double price, double priceStep);

    vemlo::MemTable cdsDealInfoThread;
    vemlo::MemTable cdsCombinedDealsThread;
};

// Empty when no deal was wanted (IdDeal 0): then nothing was asked.
using TDealInfoOutcome = std::optional<TDealInfoResult>;

class TGetDealInfoThread final : public vemlo::TypedServerWorker<TDealInfoInput, TDealInfoOutcome> {
public:
    using TCallBackGetDealInfoProcedure = ResultSink;
    using TCallBackGetDealInfoIsRunningProcedure = RunningCallback;
    using TCallBackErrorThreadProcedure = ErrorCallback;

    TGetDealInfoThread(const TAppSettings& settings, const TTraderHeader& soapHeader, InputSource input,
                       TCallBackGetDealInfoProcedure result, TCallBackGetDealInfoIsRunningProcedure running,
                       TCallBackErrorThreadProcedure error, vemlo::Clock* clock = nullptr);
    ~TGetDealInfoThread() override;

protected:
    TDealInfoOutcome work(const TDealInfoInput& input) override;

private:
    TDealInfo FDealInfo; // reused by every request
};
