#pragma once
// TDemandsDataModule: the model behind the demands screen of periods 1 and 2. It holds every table the
// screen shows (with an item model over each, ds* for cds*), owns the four workers that fill them, keeps
// the filter and paging state, counts down the remaining time of the demands on the page and makes the
// direct calls for the lot-level lists. It knows nothing of controls: it talks to the screen through
// six callbacks.
//
// Threading contract: user-interface thread only. The workers read the module's fields only in their
// input steps (on that thread), so the module writes them without a lock; it never waits for a worker.
#include "data/MemTable.h"
#include "data/MemTableModel.h"
#include "demands/DemandSubmission.h"
#include "demands/GetAlterDemandsThread.h"
#include "demands/GetDemandInfoThread.h"
#include "demands/GetDemandsThread.h"

#include <QItemSelectionModel>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class TGlobalDataModule;

// The callbacks to the screen, all called on the user-interface thread. An empty one is skipped.
struct TDemandsCallbacks {
    // Before every direct call: the screen loads the current trader header into the main client (empty:
    // the global data module's SendSOAPHeader).
    std::function<void()> SendSOAPHeader;
    // After a new page has been taken over, and after ClearAllDataSets.
    std::function<void()> RefreshInterface;
    // After new details (their PriceStep, ActValue, Valuta and true) and after a price-relevant change
    // (false).
    std::function<void(double step, const QString& actValue, const QString& currency, bool needRefreshDemandInfo)>
        SetPriceStep;
    // true at the start of a submission; false when the details of the submitted demand have arrived.
    std::function<void(bool lock)> LockInterface;
    // When the counter-demand tables have been emptied (the screen redraws its comparison).
    std::function<void()> GetAlterDemandInfo;
    // When a worker, a price operation or a submission fails.
    std::function<void(const std::exception& error)> Error;
    // Messages and questions of the price operations and the submissions (the screen shows message
    // boxes). An empty Information or Message is skipped; an empty Question answers No.
    std::function<void(const QString& caption, const QString& text)> Information;
    std::function<void(const QString& caption, const QString& text)> Message; // an error box
    std::function<bool(const QString& caption, const QString& text)> Question; // Yes/No, No the default
};

struct TDemandsOptions {
    vemlo::Clock* clock = nullptr; // the workers' waits; tests pass a TestClock
    // The exchange clock of the countdown; empty: ExchangeNow() + the settings' DeltaTime.
    std::function<double()> now;
};

class TDemandsDataModule {
public:
    TDemandsDataModule(TGlobalDataModule& global, TDemandsCallbacks callbacks, TDemandsOptions options = {});
    ~TDemandsDataModule();
    TDemandsDataModule(const TDemandsDataModule&) = delete;
    TDemandsDataModule& operator=(const TDemandsDataModule&) = delete;

    // --- tables and their item models ------------------------------------------------------------------
    vemlo::MemTable cdsDemands;              // the page, in the server's order
    vemlo::MemTable cdsDatePost;             // the demands counted down
    vemlo::MemTable cdsDemandInfo;           // one row: the demand of the information panel
    vemlo::MemTable cdsCombinedDemands;      // its goods, by NumLot then IdGood
    vemlo::MemTable cdsAlterDemands;         // counter-demands of the focused lot, by NumLot
    vemlo::MemTable cdsAlterCombinedDemands; // goods of the selected counter-demand, by IdGood
    vemlo::MemTable cdsCurrency;
    vemlo::MemTable cdsCountryFirmMade;
    vemlo::MemTable cdsLocation;
    vemlo::MemTable cdsUslPostLink;

    // Every field of its table is a column, captioned with the field's name; the screen sets captions and
    // hides what it does not show. The rows change only through reset(); the countdown changes the Time
    // column of dsDemands through dataChanged alone.
    vemlo::MemTableModel dsDemands{&cdsDemands};
    vemlo::MemTableModel dsDatePost{&cdsDatePost};
    vemlo::MemTableModel dsDemandInfo{&cdsDemandInfo};
    vemlo::MemTableModel dsCombinedDemands{&cdsCombinedDemands};
    vemlo::MemTableModel dsAlterDemands{&cdsAlterDemands};
    vemlo::MemTableModel dsAlterCombinedDemands{&cdsAlterCombinedDemands};
    vemlo::MemTableModel dsCurrency{&cdsCurrency};
    vemlo::MemTableModel dsCountryFirmMade{&cdsCountryFirmMade};
    vemlo::MemTableModel dsLocation{&cdsLocation};
    vemlo::MemTableModel dsUslPostLink{&cdsUslPostLink};

    // The grids' selections, kept by NumLot across a new page and a new counter-demand list (null: the
    // tables' cursors alone).
    void setSelectionModels(QItemSelectionModel* demands, QItemSelectionModel* alterDemands);

    // --- state -----------------------------------------------------------------------------------------
    int FIdDemand = 0;                               // demand whose details are wanted
    int FBtnID = trading::ActionMode::Information;   // action mode of the details
    int FIdAlterDemand = 0;                          // counter-demand whose goods are wanted
    int FIdGood = 0;                                 // lot whose counter-demands are wanted
    int FIdNewDemand = 0, FIdNewGood = 0;            // returned by the last submission
    int FDemandsCount = 0;                           // demands matching the filter, all pages
    int FGetDemandsCount = 0;                        // rows on the current page
    TDemandsFilter FFilter;                          // filter and paging, with FFilter.FrameNum
    TPaymentCondition FPaymentCondition;             // of the demand shown
    TDeliveryPeriod FDeliveryPeriod;
    TDemandInfo FDemandRecord;                       // the demand shown, as the server sent it
    TPaymentCondition FAlterPaymentCondition;        // of the selected counter-demand
    TDeliveryPeriod FAlterDeliveryPeriod;
    TDemandInfo FAlterDemandRecord;
    int FDemandsIsRunning = 0, FDemandInfoIsRunning = 0, FAlterDemansIsRunning = 0, FAlterDemandInfoIsRunning = 0;

    int FrameNum() const { return FFilter.FrameNum; }
    int DemandsCount() const { return FDemandsCount; }
    int GetDemandsCount() const { return FGetDemandsCount; }
    const TPaymentCondition& PaymentCondition() const { return FPaymentCondition; }
    const TDeliveryPeriod& DeliveryPeriod() const { return FDeliveryPeriod; }

    // --- the list ---------------------------------------------------------------------------------------
    void UpdateDemands(int frameNum);
    void FilterOwnDemands(int idTrader, int type);
    // Strings are patterns: each is stored as "%" + value + "%".
    void FiltringData(int filterNumLot, const QString& filterNameGood, const QString& filterSort,
                      const QString& filterUslPost, const QString& filterUnit, const QString& filterCurrency,
                      double filterLotValue, double filterPrice, int filterOrderBy);
    void SetOrderBy(int orderBy);
    // One tick of the countdown (only while the period is active; a paused period keeps its times).
    void UpdateTimeInDemands();

    // --- details ------------------------------------------------------------------------------------------
    void UpdateDemandInfo(int idDemand, int btnID);
    void UpdateDemandInfoForBtn(int idDemand, int btnID);
    void UpdateDemandInfoForAddDemand(int idDemand);
    void SetDefaultDemandId();

    // --- counter-demands ---------------------------------------------------------------------------------
    void UpdateAlterDemands();
    void UpdateAlterDemandInfo(int idAlterDemand);
    void UpdateDemandInfoForAlter();

    // --- direct calls (raise the server's error; a malformed answer raises and changes nothing) ----------
    void GetAllLocation(int idSession, int numLot);     // GetLocationListLot -> cdsLocation
    void GetCountryFirmMadeToclient();                   // GetCountryMaker for the panel's client
    void GetCountryFirmMade(std::string_view countryString);
    void GetIncotermDeliveryLink();                      // for the focused lot -> cdsUslPostLink

    void ClearAllDataSets();
    void ClearDemandInfo();

    // --- the workers' hand-overs (public for the tests of the take-over rules) -----------------------------
    void OnGetDemands(TDemandsPage&& page);
    void OnGetDemandInfo(TDemandInfoResult&& info);
    void OnGetAlterDemands(vemlo::MemTable&& alterDemands);
    void OnGetAlterDemandInfo(TAlterDemandInfoResult&& info);

    // For the price and submission operations: the screen's callbacks (SetPriceStep with false after a
    // price-relevant change, LockInterface(true) when a submission starts), and the main client with the
    // current header attached (SendSOAPHeader first), for one call at a time on this thread.
    const TDemandsCallbacks& callbacks() const { return FCallbacks; }
    IBrovServer& MainClient();

    // --- price operations and submissions (the pricing and submission units over these tables) -----------
    // The operations below are the units' own, forwarded one to one; the units are reachable for the
    // rest (field handlers, the snapshot, the conversion counters). Each price operation tells the item
    // models dsDemandInfo and dsCombinedDemands (and dsAlterDemands) when it ends.
    demands::TDemandPricing& pricing() { return *FPricing; }
    demands::TDemandSubmission& submission() { return *FSubmission; }

    void ConveetVal(const QString& val_in, const QString& val_out, double price, double p_Percent) {
        FPricing->ConveetVal(val_in, val_out, price, p_Percent);
    }
    void ReplaceKotirovka() { FPricing->ReplaceKotirovka(); }
    void RecalcPrices(bool AEdit, const QString& AActValue) { FPricing->RecalcPrices(AEdit, AActValue); }
    void ChangeCurPriceInCombinedLot(int ARatio) { FPricing->ChangeCurPriceInCombinedLot(ARatio); }
    void ChangePriceOfferInCombinedLot(int ARatio, bool ACheckMaxCost, double Price) {
        FPricing->ChangePriceOfferInCombinedLot(ARatio, ACheckMaxCost, Price);
    }
    void SetMaxCost(const QString& AActValue) { FPricing->SetMaxCost(AActValue); }
    void SetMaxCurPrice() { FPricing->SetMaxCurPrice(); }
    void SaveMaxCurPrice() { FPricing->SaveMaxCurPrice(); }
    void SetNewPrice() { FPricing->SetNewPrice(); }
    void SetNewCost() { FPricing->SetNewCost(); }
    void SetNewPriceOffer() { FPricing->SetNewPriceOffer(); }
    double GetLotValue() { return FPricing->GetLotValue(); }
    void SetNewLotValue() { FPricing->SetNewLotValue(); }
    void SetPaymentCondition() { FPricing->SetPaymentCondition(); }
    void SetDeliveryPeriod() { FPricing->SetDeliveryPeriod(); }
    void FillAlterPrices() { FPricing->FillAlterPrices(); }
    void StepPremium(int d, const QString& panelActValue) { FPricing->StepPremium(d, panelActValue); }
    void StepOffer(int d, const QString& panelActValue) { FPricing->StepOffer(d, panelActValue); }
    void SaveInfoDemand() { FPricing->SaveInfoDemand(); }
    bool CheckDemandBeforAdd(int AButton) { return FPricing->CheckDemandBeforAdd(AButton); }
    bool CheckLotValueByGoods(const QString& APriceField, const QString& AFieldCaption, QString& AErrorMsg) {
        return FPricing->CheckLotValueByGoods(APriceField, AFieldCaption, AErrorMsg);
    }
    bool ChechDemandOnNull() { return FPricing->ChechDemandOnNull(); }

    // The submissions lock the screen (LockInterface(true)), send on the main client and ask for the page
    // again; the details of the submitted demand then unlock it. One that ends without a demand whose
    // details will come (not sent, or refused with no demand to show) unlocks the screen here.
    demands::TSubmitOutcome UpdateEditDemand(const QString& AActValue);
    demands::TSubmitOutcome UpdateAddDemand(const QString& AActValue);
    demands::TSubmitOutcome UpdateAddAlterDemand(const QString& AActValue);
    // Withdraws the selected counter-demand, then asks for the page and the counter-demands again; a
    // server error is raised to the caller.
    void DelAlterDemand() { FSubmission->DelAlterDemand(); }

    TGetDemandsThread& demandsWorker() { return *FDemandsThread; }
    TGetDemandInfoThread& demandInfoWorker() { return *FDemandInfoThread; }
    TGetAlterDemandsThread& alterDemandsWorker() { return *FAlterDemandsThread; }
    TGetAlterDemandInfoThread& alterDemandInfoWorker() { return *FAlterDemandInfoThread; }

private:
    void sendHeader();
    void reportError(const std::exception& error);
    void priceValuesChanged();
    demands::TSubmitOutcome submitted(demands::TSubmitOutcome outcome);
    class Dialogs;

    TGlobalDataModule& FGlobal;
    TDemandsCallbacks FCallbacks;
    std::function<double()> FNow;
    QPointer<QItemSelectionModel> FDemandsSelection; // a grid that goes first leaves them null
    QPointer<QItemSelectionModel> FAlterSelection;

    std::unique_ptr<Dialogs> FDialogs;
    std::unique_ptr<demands::TDemandContext> FContext;
    std::unique_ptr<demands::TDemandPricing> FPricing;
    std::unique_ptr<demands::TDemandSubmission> FSubmission;

    // Declared last: destroyed (stopped and joined) before anything they read.
    std::unique_ptr<TGetDemandsThread> FDemandsThread;
    std::unique_ptr<TGetDemandInfoThread> FDemandInfoThread;
    std::unique_ptr<TGetAlterDemandsThread> FAlterDemandsThread;
    std::unique_ptr<TGetAlterDemandInfoThread> FAlterDemandInfoThread;
};
