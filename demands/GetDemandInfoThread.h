#pragma once
// The demand-details worker: everything the information panel shows for one demand (the demand with its
// payment condition and delivery period, the currencies it may be placed in, the buyer's source of
// financing, the countries and makers for the trader's client, the goods of the lot).
//
// Threading contract: as every worker (core/TypedWorker.h): the inputs and the header are copied on the
// user-interface thread, the calls and the parsing run on the worker thread, the result is handed over
// whole on the UI thread. No retries: a failure goes to the error callback at once.
#include "core/ServerWorker.h"
#include "data/MemTable.h"
#include "server/ColumnLayout.h"
#include "server/TradingCodes.h"

#include <functional>
#include <string>
#include <string_view>

namespace demands {

// The goods answer of GetCombDemandInfo, as the lot's goods table reads it (the derived fields follow it).
extern const textlayout::Column kCombinedDemandsLayout[18];
// Fields a goods row must have (column 25, the classification code, is the last one read).
constexpr int kCombinedRowFields = 26;
// Currencies of GetVal; country and maker pairs of GetCountryMaker.
extern const textlayout::Column kCurrencyLayout[3];
extern const textlayout::Column kCountryFirmMadeLayout[2];

// The seller's counter-conditions accepted by the buyer start with this text in the additional information.
QString counterConditionsMarker();

// Country and maker pairs into the table (emptied first); CountryFirmMade is "country - maker". A bad row
// raises soap::GeneralError and leaves the table as it was.
void parseCountryFirmMade(std::string_view response, vemlo::MemTable& table);

} // namespace demands

// The demand wanted and the mode of the panel, copied from the data model.
struct TDemandInfoInput {
    int IdDemand = 0;
    int BtnID = trading::ActionMode::Information;
    int IdClient = 0; // CodeClient of the current row of the trader's client list, as an integer
    // The third period's details: no countries and makers, a fund of 0 for all but a buyer, the seller's
    // client and branch always, and no counter-demand prices laid into the goods.
    bool ThirdPeriod = false;
};

struct TDemandInfoResult {
    vemlo::MemTable DemandInfo;      // one row
    vemlo::MemTable CombinedDemands; // one row per good
    vemlo::MemTable Currency;
    vemlo::MemTable CountryFirmMade;
    TDemandInfo Demand; // the demand record as the server sent it (with the fund of this trader)
    TPaymentCondition PaymentCondition;
    TDeliveryPeriod DeliveryPeriod;
};

// The details tables and their parsers.
class TGetDemandInfoDataModuleThread {
public:
    explicit TGetDemandInfoDataModuleThread(bool thirdPeriod = false);

    // The one demand row from the record (both tables emptied first).
    void GetOwnDemandInfo(int idDemand, int btnID, int napravID, int typeSession, const TDemandInfo& demand);
    // The goods of the lot, then the demand row's sums. A bad row raises soap::GeneralError naming its
    // row, column and field; both tables are then as they were.
    void GetOwnCombinedDemandInfo(int btnID, std::string_view combinedDemandsString);
    void GetOwnCurrency(std::string_view currencyString);
    void GetCountryFirmMade(std::string_view countryString);

    vemlo::MemTable cdsDemandInfoThread;
    vemlo::MemTable cdsCombinedDemandsThread;
    vemlo::MemTable cdsCurrencyThread;
    vemlo::MemTable cdsCountryFirmMadeThread;

private:
    bool FThirdPeriod;
};

namespace demands {
// Raises the server's refusal of a call (the worker's checkError).
using CheckCall = std::function<void(int errCode, const std::string& errMsg)>;
// The details of one demand by the input's rules (worker thread); header is the worker's copy.
TDemandInfoResult fetchDemandInfo(IBrovServer& server, const CheckCall& check, const TDemandInfoInput& in,
                                  const TTraderHeader& header, int typeSession);
} // namespace demands

class TGetDemandInfoThread final : public vemlo::TypedServerWorker<TDemandInfoInput, TDemandInfoResult> {
public:
    using TCallBackGetDemandInfoProcedure = ResultSink;
    using TCallBackGetDemandInfoIsRunningProcedure = RunningCallback;
    using TCallBackErrorThreadProcedure = ErrorCallback;

    // typeSession: the session type when the worker is created.
    TGetDemandInfoThread(const TAppSettings& settings, const TTraderHeader& soapHeader, int typeSession,
                         InputSource input, TCallBackGetDemandInfoProcedure result,
                         TCallBackGetDemandInfoIsRunningProcedure running, TCallBackErrorThreadProcedure error,
                         vemlo::Clock* clock = nullptr);
    ~TGetDemandInfoThread() override;

protected:
    TDemandInfoResult work(const TDemandInfoInput& input) override;

private:
    const int FTypeSession;
};
