#pragma once
// The reference-lists worker: one pass at start-up that reads the trader's clients and branches, the
// delivery terms, the sources of financing, the VAT rates, the price steps and the five texts of the
// payment and delivery-period building blocks, and hands everything over as one record. Any failure
// ends the pass without a result: the receiver never sees a partial set.
//
// Threading contract: created and destroyed on the user-interface thread (the destructor joins); the
// calls and the parsing run on the worker thread, the header copy and both callbacks on the UI thread.
#include "core/ServerWorker.h"
#include "data/MemTable.h"
#include "server/ColumnLayout.h"

#include <functional>
#include <string>
#include <string_view>

namespace vemlo {

// The response layouts of the reference lists; the worker's tables and the global reference tables
// are defined by them (textlayout::defineFields).
namespace reftables {
extern const textlayout::Column kTraderClients[1]; // CodeClient
extern const textlayout::Column kClientBranches[3]; // CodeClient, BranchID, BranchName
extern const textlayout::Column kUslPost[2];        // IdUslPost, IdEng
extern const textlayout::Column kFunds[2];          // IdF, NameF
extern const textlayout::Column kAct[3];            // ID, Value, StrValue
extern const textlayout::Column kPriceStep[1];      // Value (read in the settings' number format)
extern const textlayout::Column kLocation[2];       // ID, Name (filled per lot, never by this worker)
} // namespace reftables

} // namespace vemlo

// The worker's own tables and the parsers that fill them from the server's text tables. A parser
// raises soap::GeneralError naming the row, column and field on a row with too few fields and on a
// funds id that is not an integer; the table then keeps what it had.
class TGetIncotermsDataModuleThread {
public:
    TGetIncotermsDataModuleThread() { CreateDataSet(); }

    void CreateDataSet();
    void CloseDataSet();

    void GetOwnClients(std::string_view clientsString);
    void GetOwnClientBranches(std::string_view branchesString);
    void GetOwnUslPost(std::string_view uslPostString);
    void GetOwnFunds(std::string_view fundsString);
    void GetAllAct(std::string_view actString);
    void GetAllPriceStep(std::string_view priceStepString, const TAppSettings& settings);

    vemlo::MemTable cdsTraderClientsThread;
    vemlo::MemTable cdsClientBranchesThread;
    vemlo::MemTable cdsUslPostThread;
    vemlo::MemTable cdsFundsThread;
    vemlo::MemTable cdsActThread;
    vemlo::MemTable cdsPriceStepThread;
    vemlo::MemTable cdsLocationThread; // never filled: places are read per lot
};

// What one pass hands over: the seven tables and the five texts as the server sent them.
struct TReferenceData {
    vemlo::MemTable TraderClients;
    vemlo::MemTable ClientBranches;
    vemlo::MemTable UslPost;
    vemlo::MemTable Funds;
    vemlo::MemTable Act;
    vemlo::MemTable PriceStep;
    vemlo::MemTable Location;
    std::string PaymentVolumes;
    std::string PaymentMoments;
    std::string PaymentConditions;
    std::string DeliveryPeriodMethods;
    std::string DeliveryPeriodTerms;
};

// The chosen session, asked for the funds.
struct TReferenceInput {
    int SessionID = 0;
};

class TGetIncotermsThread final : public vemlo::TypedServerWorker<TReferenceInput, TReferenceData> {
public:
    // The record is the receiver's to keep.
    using TCallBackGetIncotermsProcedure = ResultSink;
    using TCallBackErrorGetIncoterms = ErrorCallback;

    // Starts the pass at once. currentSessionID is the chosen session (asked for the funds).
    TGetIncotermsThread(const TAppSettings& settings, const TTraderHeader& soapHeader, int currentSessionID,
                        TCallBackGetIncotermsProcedure result, TCallBackErrorGetIncoterms error);
    ~TGetIncotermsThread() override;

protected:
    TReferenceData work(const TReferenceInput& input) override;

private:
    // Calls one Response-returning operation with the local header and checks its ErrCode.
    template <class Call>
    std::string fetch(Call call);
};
