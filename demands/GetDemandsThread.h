#pragma once
// The demand-list worker: one page of the demands of periods 1 and 2, read by one of the three list
// operations and turned into the page table and the countdown table.
//
// Threading contract: created and destroyed on the user-interface thread (the destructor joins); the
// filter, the period values and the session globals are copied there at the start of every cycle, the
// call and the parsing run on the worker thread, the page is handed over whole on the UI thread.
#include "core/ServerWorker.h"
#include "demands/GetDemandInfoThread.h"
#include "data/MemTable.h"
#include "server/ColumnLayout.h"

#include <functional>
#include <string>
#include <string_view>

namespace demands {

// The list's response layout: the plain columns of a demand row. The derived columns (the name of a
// single good, the sort of a combined lot, the remaining time, the state image) are made after it.
extern const textlayout::Column kDemandsLayout[25];
// Fields a demand row must have (column 31, the premium, is the last one read).
constexpr int kDemandsRowFields = 32;

// Demands with counter-demands and no bid yet; the trader's own bid leads; another trader's bid leads.
namespace image {
constexpr int AlterQueued = 4;
constexpr int OwnBidLeads = 0;
constexpr int OtherBidLeads = 2;
} // namespace image

// The server's "-" in the VAT column.
QString noVatText(); // "Без НДС"

// A date-time of a text table: "dd.MM.yyyy hh:mm:ss" (or a date alone) as a day count; 0 when the text is
// none of these.
double readDateTime(std::string_view text);

// The remaining-time text of a demand: bids + "/" + the remaining span as a time of day, never negative.
QString remainingTimeText(qint64 buyCount, double remainingDays);

} // namespace demands

// The filter and paging of the list, copied whole from the data model at the start of every request.
struct TDemandsFilter {
    int DemandsType = 0;     // 0 all, 1 own sale demands, 2 own purchase demands, 4 paid from state funds
    int FrameNum = 1;        // page, from 1
    int IdTrader = 0;        // 0: all demands; otherwise the trader whose own demands are wanted
    int FilterNumLot = 0;    // 0: any lot
    std::string FilterNameGood = "%%";
    std::string FilterSort = "%%";
    std::string FilterUslPost = "%%";
    std::string FilterUnit = "%%";
    std::string FilterCurrency = "%%";
    double FilterLotValue = 0; // 0: any
    double FilterPrice = 0;    // 0: any
    int FilterOrderBy = 0;     // 0 lot number, 1 name, 2 price without VAT, 3 quantity
    bool operator==(const TDemandsFilter&) const = default;

    // The search fields applied: back to the first page, each text a LIKE pattern "%text%".
    void SetSearch(int filterNumLot, const QString& filterNameGood, const QString& filterSort,
                   const QString& filterUslPost, const QString& filterUnit, const QString& filterCurrency,
                   double filterLotValue, double filterPrice, int filterOrderBy);
    // After a page that counted `demandsCount` demands over all pages: a page past the last one becomes
    // the last (the first when there are none), so the next refresh asks for one that exists.
    void CorrectFrameNum(int demandsCount, int pageRowCount);
};

// Everything one request reads, copied on the user-interface thread.
struct TDemandsInput {
    TDemandsFilter Filter;
    int PageRowCount = 1;
    int TradeDirection = 0;
    int SessionType = 0;
    int PeriodState = 0;     // per_ID_State of the shared period record
    double TimeLifeDemand = 0; // per_Sound_Time_Begin: the life time of a demand, in days
    // The third period's list: no remaining time and no countdown rows, and a trader of any direction but
    // the seller's asks for his own through the buyers' operation.
    bool ThirdPeriod = false;
};

// One page: the demands, the rows whose time is counted down and the total count over all pages.
struct TDemandsPage {
    vemlo::MemTable Demands;
    vemlo::MemTable DatePost;
    int DemandsCount = 0;
};

// The page tables and their parser.
class TGetDemandsDataModuleThread {
public:
    TGetDemandsDataModuleThread();

    // Parses one Response into the two tables (emptied first) and sets demandsCount to the total of the
    // last row (0 for an empty Response). idTrader is the logged-in trader (for the state image); idState
    // and timeLifeDemand are the period's state and a demand's life time. A row with too few fields
    // raises soap::GeneralError naming its row, column and field, and the tables and the count are then
    // as they were.
    void GetAllDemands(std::string_view demandsString, int idTrader, int idState, double timeLifeDemand,
                       int& demandsCount);

    vemlo::MemTable cdsDemandsThread;
    vemlo::MemTable cdsDatePostThread;
};

namespace demands {
// One page by the input's list operation, parsed (worker thread); idTrader is the logged-in trader.
TDemandsPage fetchDemandsPage(IBrovServer& server, const CheckCall& check, const TDemandsInput& in, int idTrader);
} // namespace demands

class TGetDemandsThread final : public vemlo::TypedServerWorker<TDemandsInput, TDemandsPage> {
public:
    using TCallBackGetDemandsProcedure = ResultSink;
    using TCallBackGetDemandsIsRunningProcedure = RunningCallback;
    using TCallBackErrorThreadProcedure = ErrorCallback;

    // A polling worker: transport failures are retried quietly (five times, five seconds apart).
    TGetDemandsThread(const TAppSettings& settings, const TTraderHeader& soapHeader, InputSource input,
                      TCallBackGetDemandsProcedure result, TCallBackGetDemandsIsRunningProcedure running,
                      TCallBackErrorThreadProcedure error, vemlo::Clock* clock = nullptr);
    ~TGetDemandsThread() override;

protected:
    TDemandsPage work(const TDemandsInput& input) override;
};
