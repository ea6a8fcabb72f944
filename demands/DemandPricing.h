#pragma once
// The price arithmetic of the demand shown in the information panel: quotations converted by the
// trading server, premiums and discounts, VAT, costs, the ceiling of a reversed-session bid, the step
// operations, the snapshot and the checks before sending. Works on the demands data module's tables
// (cdsDemandInfo, one row; cdsCombinedDemands, its goods) through references; the module owns the tables
// and forwards its operations here one to one.
//
// User-interface thread only. Server calls block it; independent quotation conversions of one
// repricing run at the same time, each on its own client (a client is one per thread).
//
// Field handlers: the tables have no change notifications of their own, so the editors write the four
// watched fields through the Set... operations below, which run the handler when it is attached. The
// unit's own writes of those fields never start a handler (they are detached while it writes them).
#include "demands/QuotationConversions.h"
#include "server/BrovServerIntf.h"

#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

class TAppSettings;
namespace vemlo {
class MemTable;
}

namespace demands {

// The tables the unit works on, owned by the data module.
struct TDemandTables {
    vemlo::MemTable& cdsDemandInfo;           // the demand (one row)
    vemlo::MemTable& cdsCombinedDemands;      // its goods; the current row is the current good
    vemlo::MemTable& cdsCurrency;             // currencies allowed; the current row is the chosen one
    vemlo::MemTable& cdsCountryFirmMade;      // the current row is the chosen country and maker
    vemlo::MemTable& cdsDemands;              // the page of the list; the current row is the focused lot
    vemlo::MemTable& cdsAlterDemands;         // counter-demands of the lot; the current row is selected
    vemlo::MemTable& cdsAlterCombinedDemands; // goods of the selected counter-demand
};

// Messages and questions put to the trader (the screen installs message boxes, tests a recorder).
class TDemandDialogs {
public:
    virtual ~TDemandDialogs() = default;
    // Information box, system-modal.
    virtual void information(const QString& caption, const QString& text) = 0;
    // Error box, system-modal.
    virtual void error(const QString& caption, const QString& text) = 0;
    // Yes/No question, No the default, information icon, system-modal; true for Yes.
    virtual bool question(const QString& caption, const QString& text) = 0;
};

// What the unit needs from the data module and the screen besides the tables.
struct TDemandContext {
    const TAppSettings& settings;  // AppCaption for the information boxes
    IBrovServer& server;           // the main client (user-interface thread)
    TTraderHeader& header;         // the global trader header, also given to the conversion clients
    TPeriodData& periodData;       // the shared period record (the bid reads the state into a scratch copy)
    TPaymentCondition& paymentCondition; // FPaymentCondition of the demand shown
    TDeliveryPeriod& deliveryPeriod;     // FDeliveryPeriod of the demand shown
    int& idNewDemand;              // FIdNewDemand
    int& idNewGood;                // FIdNewGood
    TDemandDialogs& dialogs;
    std::function<void()> sendHeader;   // loads the header into `server` before a direct call
    std::function<int()> sessionType;   // CurrentSessionType
    std::function<int()> actionMode;    // FBtnID (trading::ActionMode)
    std::function<bool()> detailsLoading; // the details worker is running (FDemandInfoIsRunning > 0)
    // TCallBackSetPriceStepProcedure(AStep, AActValue, ACurrency, ANeedRefreshDemandInfo).
    std::function<void(double, const QString&, const QString&, bool)> setPriceStep;
    std::function<void(bool)> lockInterface;            // TCallBackLockInterfaceProcedure
    std::function<void(const std::exception&)> errorFrame; // TCallBackErrorDemandsFrameProcedure
    std::function<void()> updateDemands;      // UpdateDemands(FFrameNum) of the module
    std::function<void()> updateAlterDemands; // UpdateAlterDemands of the module
    // Once at the end of each operation that may have written cdsDemandInfo, cdsCombinedDemands or
    // cdsAlterDemands (the owner tells its item models; may be empty).
    std::function<void()> valuesChanged;
    // True: the conversions of one repricing are asked together, independent ones at the same time.
    // False: each where the arithmetic needs it, one after another (the plain order, kept to compare).
    bool prefetchConversions = true;
};

// FDemandInfoClass: the editable values of the demand as its details arrived.
struct TDemandInfoClass {
    double LotValue = 0;
    QString IdClient;
    double PriceOffer = 0;
    QString IdUslPost;
    QString DeliveryCondition;
    QString UslOpl;
    QString DeliveryPeriod;
    double Price = 0;
    double Cost = 0;
    qint64 FundID = 0;
    qint64 Act = 0;
    double PriceStep = 0;
    QString Valuta;
    QString Location;
};

class TDemandPricing {
public:
    TDemandPricing(TDemandTables tables, TDemandContext& context);
    ~TDemandPricing();
    TDemandPricing(const TDemandPricing&) = delete;
    TDemandPricing& operator=(const TDemandPricing&) = delete;

    // --- quotation -----------------------------------------------------------------------------------
    // The current good's PriceOffer and CurPrice and the demand's PriceOffer := the server's conversion
    // of price (in val_in) to val_out with the premium p_Percent. A server error is raised.
    void ConveetVal(const QString& val_in, const QString& val_out, double price, double p_Percent);
    // ConveetVal with the demand's quotation and the current good's premium.
    void ReplaceKotirovka();

    // --- arithmetic ----------------------------------------------------------------------------------
    void RecalcPrices(bool AEdit, const QString& AActValue);
    void ChangeCurPriceInCombinedLot(int ARatio);
    void ChangePriceOfferInCombinedLot(int ARatio, bool ACheckMaxCost, double Price);
    // Lowers the goods' offers by whole price steps until the lot's cost with AActValue fits MaxCost;
    // the lot is left as it will be sent (CurPrice = the lowered offer).
    void SetMaxCost(const QString& AActValue);
    void SetMaxCurPrice();
    void SaveMaxCurPrice();
    void SetNewPrice();
    void SetNewCost();
    void SetNewPriceOffer();
    double GetLotValue();
    void SetNewLotValue();
    void SetPaymentCondition();
    void SetDeliveryPeriod();
    void FillAlterPrices();

    // --- step operations (spin buttons and Up/Down keys; d = -1 or +1) ---------------------------------
    // The premium row of a correction.
    void StepPremium(int d, const QString& panelActValue);
    // The offer row of a purchase bid or a counter-demand.
    void StepOffer(int d, const QString& panelActValue);

    // --- snapshot and checks ---------------------------------------------------------------------------
    void SaveInfoDemand();
    bool CheckDemandBeforAdd(int AButton);
    bool CheckLotValueByGoods(const QString& APriceField, const QString& AFieldCaption, QString& AErrorMsg);
    bool ChechDemandOnNull();
    const TDemandInfoClass& DemandInfoClass() const { return FDemandInfoClass; }

    // --- field handlers and the edits that start them ---------------------------------------------------
    void cdsDemandInfoKotirovkaChange();
    void cdsCombinedDemandsPremiumChange();
    void cdsCombinedDemandsLotValueChange();
    void cdsDemandInfoLotValueChange();
    void SetKotirovka(const QString& value);   // cdsDemandInfo.Kotirovka
    void SetGoodPremium(const QString& value); // cdsCombinedDemands.Premium of the current good
    void SetGoodLotValue(double value);        // cdsCombinedDemands.LotValue of the current good
    void SetDemandLotValue(double value);      // cdsDemandInfo.LotValue
    // The goods premium handler is attached by the screen in the correction and counter-demand modes
    // only; the others are attached from the start.
    void AttachPremiumHandler(bool attached) { handlers_.premium = attached; }
    bool PremiumHandlerAttached() const { return handlers_.premium; }

    // --- conversions --------------------------------------------------------------------------------
    // Round trips to the server for conversions since the unit was made (waves of concurrent calls).
    int ConversionWaves() const { return conversions_.waves(); }
    int ConversionCalls() const { return conversions_.calls(); }

    // The lot's currency (Valuta of the demand).
    QString Currency() const;

private:
    friend class TDemandSubmission;
    class Operation;
    struct Handlers {
        bool kotirovka = true;
        bool demandLotValue = true;
        bool goodsLotValue = true;
        bool premium = false;
    };

    double convert(const TConversion& c);
    // Asks every conversion not yet known in this repricing, at the same time.
    void prefetch(const std::vector<TConversion>& wanted);
    TConversion conversionFor(double price, double percent) const;
    QString chosenCurrencyId() const;
    void setGoodCosts(int priceField, const QString& act, const QString& currency);
    QString lotVatText(long double sum, const QString& act, const QString& currency) const;
    void postDemand();
    void reselectGood(qint64 numLot, qint64 idGood);
    QString caption() const;

    TDemandTables t_;
    TDemandContext& ctx_;
    TDemandInfoClass FDemandInfoClass;
    Handlers handlers_;
    int operationDepth_ = 0;
    TQuotationConversions conversions_; // of the running operation
};

// Numbers in the tables' texts (quotation, premium): the system format with blanks removed, the C
// form also accepted; 0 and false in *ok when it is none.
double TextNumber(const QString& text, bool* ok = nullptr);
// True when the VAT rate text is a number (otherwise a text such as "Без НДС").
bool VatIsNumber(const QString& act);

// Every good's `to` field set to its `from` field, one edit per good; the current good stays current.
void CopyGoodsField(vemlo::MemTable& goods, const QString& from, const QString& to);

// The counter-demand's prices and quantities copied onto the lot's goods (CurPriceAlter, LotValueAlter,
// matched by IdGood; 0 for a good it lacks), the goods' current row kept. Gives the counter-demand's cost
// with VAT and its VAT amount at the rate and currency given.
struct TAlterTotals {
    double cost = 0;
    long double vat = 0;
};
TAlterTotals CopyAlterPrices(vemlo::MemTable& goods, const vemlo::MemTable& alterGoods, const QString& vat,
                             const QString& currency);

} // namespace demands
