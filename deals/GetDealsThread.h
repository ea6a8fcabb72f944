#pragma once
// The deals-list worker: the units of the session's deals, their number and totals, and (when the number
// changed) the list itself.
//
// Threading contract: as every worker (core/TypedWorker.h): the four inputs and the header are copied on
// the user-interface thread at the start of a cycle, the calls and the parsing run on the worker thread,
// the result is handed over whole on the UI thread. Transport failures are retried quietly (five times,
// five seconds apart); anything else is reported at once.
#include "core/ServerWorker.h"
#include "data/MemTable.h"
#include "server/ColumnLayout.h"

#include <string>
#include <string_view>

namespace deals {

// The kinds of deals of p_Own_Sign: the trader's own, or those paid from state funds.
namespace DealsType {
constexpr int Own = 1;
constexpr int StateFunds = 4;
} // namespace DealsType

// The list's response layout: the plain columns of a deal row (the name of a single good and the sort are
// made after it). A row must reach column 21, the premium.
extern const textlayout::Column kDealsLayout[16];
constexpr int kDealsRowFields = 22;
extern const textlayout::Column kDealUnitsLayout[2];

void defineDeals(vemlo::MemTable& table);     // cdsDeals: kept ordered by NumLot, then IdDeal
void defineDealUnits(vemlo::MemTable& table); // cdsDealUnits

} // namespace deals

// What one request asks, copied from the data model.
struct TDealsInput {
    int DealsType = deals::DealsType::Own;
    int DealsCount = 0;        // deals the model holds now: the list is read again only when the server's differs
    std::string DealsCurrency; // numeric code of the currency of the value total, as decimal text
    std::string DealsUnit;     // UnitID of the unit of the quantity total; empty: none chosen
};

struct TDealsResult {
    vemlo::MemTable Deals;     // the last list read (also when this request did not read it)
    vemlo::MemTable DealUnits;
    int DealsCount = 0;        // as the server counted them in this request
    double SumLotValue = 0, SumDeal = 0;
};

// The list tables and their parsers.
class TGetDealsDataModuleThread {
public:
    TGetDealsDataModuleThread();

    // The deals of a Response (the table emptied first). A row too short raises soap::GeneralError naming
    // its row, column and field, and the table is then as it was.
    void GetAllDeals(std::string_view dealsString);
    void GetDealUnits(std::string_view dealUnitsString);

    vemlo::MemTable cdsDealsThread;
    vemlo::MemTable cdsDealUnitsThread;
};

class TGetDealsThread final : public vemlo::TypedServerWorker<TDealsInput, TDealsResult> {
public:
    using TCallBackGetDealsProcedure = ResultSink;
    using TCallBackGetDealsIsRunningProcedure = RunningCallback;
    using TCallBackErrorThreadProcedure = ErrorCallback;

    TGetDealsThread(const TAppSettings& settings, const TTraderHeader& soapHeader, InputSource input,
                    TCallBackGetDealsProcedure result, TCallBackGetDealsIsRunningProcedure running,
                    TCallBackErrorThreadProcedure error, vemlo::Clock* clock = nullptr);
    ~TGetDealsThread() override;

protected:
    TDealsResult work(const TDealsInput& input) override;

private:
    TGetDealsDataModuleThread FTables; // worker thread only: the list survives a request that does not read it
};
