#pragma once
// The reference-lists worker: one pass at start-up that reads the trader's clients and branches, the
// delivery terms, the sources of financing, the VAT rates, the price steps and the five texts of the
// payment and delivery-period building blocks, and hands everything over in one callback. Any failure
// ends the pass without a result: the receiver never sees a partial set.
//
// Threading contract: created and destroyed on the user-interface thread (the destructor joins); the
// calls and the parsing run on the worker thread, the header copy and both callbacks on the UI thread.
#include "core/ServerWorker.h"
#include "data/MemTable.h"

#include <functional>
#include <string>
#include <string_view>

namespace vemlo {

// Field layouts shared by the worker's tables and the global reference tables.
namespace reftables {
void defineTraderClients(MemTable& t); // CodeClient
void defineClientBranches(MemTable& t); // CodeClient, BranchID, BranchName
void defineUslPost(MemTable& t);       // IdUslPost, IdEng
void defineFunds(MemTable& t);         // IdF, NameF
void defineAct(MemTable& t);           // ID, Value, StrValue
void definePriceStep(MemTable& t);     // Value
void defineLocation(MemTable& t);      // ID, Name
} // namespace reftables

} // namespace vemlo

// The worker's own tables and the parsers that fill them from the server's text tables. A parser
// raises soap::GeneralError on a row with too few fields and on a funds id that is not an integer.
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

class TGetIncotermsThread final : public vemlo::ServerWorker {
public:
    // The tables are the worker's own, valid during the call only (the receiver copies them).
    using TCallBackGetIncotermsProcedure = std::function<void(
        const vemlo::MemTable& TraderClientsData, const vemlo::MemTable& ClientBranchesData, const vemlo::MemTable& UslPostData,
        const vemlo::MemTable& FundsData, const vemlo::MemTable& ActData, const vemlo::MemTable& PriceStepData,
        const vemlo::MemTable& LocationData, const std::string& PaymentVolumes, const std::string& PaymentMoments,
        const std::string& PaymentConditions, const std::string& DeliveryPeriodMethods,
        const std::string& DeliveryPeriodTerms)>;
    using TCallBackErrorGetIncoterms = ErrorCallback;

    // Starts the pass at once. currentSessionID is the chosen session (asked for the funds).
    TGetIncotermsThread(const TAppSettings& settings, const TTraderHeader& soapHeader, int currentSessionID,
                        TCallBackGetIncotermsProcedure result, TCallBackErrorGetIncoterms error);
    ~TGetIncotermsThread() override;

protected:
    void runCycle() override;

private:
    // Calls one Response-returning operation with the local header and checks its ErrCode.
    template <class Call>
    std::string fetch(Call call);

    const int FCurrentSessionID;
    TCallBackGetIncotermsProcedure FCallBackGetIncotermsProcedure;
    TGetIncotermsDataModuleThread FDataModule;
    std::string FVolumesString;
    std::string FMomentsString;
    std::string FConditionsString;
    std::string FDeliveryMethodsString;
    std::string FDeliveryTermsString;
};

