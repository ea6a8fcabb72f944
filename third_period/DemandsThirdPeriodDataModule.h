#pragma once
// TDemandsThirdPeriodDataModule: the model behind the third-period screen. It holds every table the screen
// shows (with an item model over each, ds* for cds*), owns the four third-period workers, keeps the filter
// and paging state, decides which details to ask for, makes the direct calls (the lot's delivery terms, the
// withdrawal) and carries the price arithmetic, the acceptance of a counter-demand and the correction
// (DemandsThirdPeriodPricing.cpp). It talks to the screen only through six callbacks.
//
// The tables have the fields of the demands screen's tables of the same role (demands/DemandTables.h): the
// workers share the demands' readers, so a hand-over is a plain copy. The third period has no countdown:
// its list has no remaining time and no counted rows.
//
// Threading contract: user-interface thread only. The workers read the module's fields only in their
// input steps (on that thread), so the module writes them without a lock; it never waits for a worker.
#include "data/MemTable.h"
#include "data/MemTableModel.h"
#include "demands/DemandPricing.h"
#include "demands/QuotationConversions.h"
#include "third_period/ThirdPeriodWorkers.h"

#include <QItemSelectionModel>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class TGlobalDataModule;

// The callbacks to the screen, all on the user-interface thread. An empty one is skipped.
struct TDemandsThirdCallbacks {
    // Before every direct server call (empty: the global data module's SendSOAPHeader).
    std::function<void()> SendSOAPHeader;
    // After a page has been taken over, and after ClearAllDataSets.
    std::function<void()> RefreshIntarface;
    // After new details (true) and after a price-relevant change (false).
    std::function<void(double step, const QString& actValue, const QString& currency, bool needRefreshDemandInfo)>
        SetPriceStep;
    // true at the start of a correction; false when its details have arrived or it failed.
    std::function<void(bool lock)> LockInterface;
    // When the counter-demand tables have changed or been emptied (the screen redraws its comparison).
    std::function<void()> GetAlterDemandInfo;
    // When a worker or a direct call fails.
    std::function<void(const std::exception& error)> Error;
};

struct TDemandsThirdOptions {
    vemlo::Clock* clock = nullptr; // the workers' waits; tests pass a TestClock
    // True: the conversions of a premium step are asked together, independent ones at the same time.
    bool prefetchConversions = true;
};

class TDemandsThirdPeriodDataModule {
public:
    TDemandsThirdPeriodDataModule(TGlobalDataModule& global, TDemandsThirdCallbacks callbacks,
                                  TDemandsThirdOptions options = {});
    ~TDemandsThirdPeriodDataModule();
    TDemandsThirdPeriodDataModule(const TDemandsThirdPeriodDataModule&) = delete;
    TDemandsThirdPeriodDataModule& operator=(const TDemandsThirdPeriodDataModule&) = delete;

    // --- tables and their item models ------------------------------------------------------------------
    vemlo::MemTable cdsDemandsThird;              // the page, in the server's order
    vemlo::MemTable cdsDemandThirdInfo;           // one row: the demand of the information panel
    vemlo::MemTable cdsCombinedDemandsThird;      // its goods, by NumLot then IdGood
    vemlo::MemTable cdsAlterDemandsThird;         // counter-demands of the focused lot, by NumLot
    vemlo::MemTable cdsAlterCombinedDemandsThird; // goods of the selected counter-demand, by IdGood
    vemlo::MemTable cdsCurrencyThird;
    vemlo::MemTable cdsUslPostLinkThrid;
    // Every field is a column captioned with its name; the screen captions and hides. Rows change only
    // through reset(); the price operations tell the models of changed values through dataChanged.
    vemlo::MemTableModel dsDemandsThird{&cdsDemandsThird};
    vemlo::MemTableModel dsDemandThirdInfo{&cdsDemandThirdInfo};
    vemlo::MemTableModel dsCombinedDemandsThird{&cdsCombinedDemandsThird};
    vemlo::MemTableModel dsAlterDemandsThird{&cdsAlterDemandsThird};
    vemlo::MemTableModel dsAlterCombinedDemandsThird{&cdsAlterCombinedDemandsThird};
    vemlo::MemTableModel dsCurrencyThird{&cdsCurrencyThird};
    vemlo::MemTableModel dsUslPostLinkThrid{&cdsUslPostLinkThrid};
    // The grids' selections, kept by NumLot across a new page and a new counter-demand list.
    void setSelectionModels(QItemSelectionModel* demands, QItemSelectionModel* alterDemands);

    // --- state -----------------------------------------------------------------------------------------
    int FIdDemand = 0;       // demand whose details are wanted
    int FBtnID = 0;          // mode of the details: 1 correction, 4 information, 5 counter-demand queue
    int FIdGood = 0;         // lot whose counter-demands are wanted
    int FIdAlterDemand = 0;  // counter-demand whose goods are wanted
    int FIdNewDemand = 0, FIdNewGood = 0; // returned by the last correction
    int FDemandsThirdCount = 0;    // demands matching the filter, all pages
    int FGetDemandsThirdCount = 0; // rows on the current page
    TDemandsFilter FFilter;        // FDemandType, FFrameNum, FIdTrader and the filter fields
    demands::TDemandInfoClass FDemandInfoClass; // the snapshot of the editable values
    TPaymentCondition FPaymentConditionThird;
    TDeliveryPeriod FDeliveryPeriodThird;
    TPaymentCondition FAlterPaymentConditionThird;
    TDeliveryPeriod FAlterDeliveryPeriodThird;
    int FDemandsThirdIsRunning = 0, FDemandThirdInfoIsRunning = 0, FAlterDemansThirdIsRunning = 0,
        FAlterDemandThirdInfoIsRunning = 0;
    int FrameNum() const { return FFilter.FrameNum; }

    // --- the list, details and counter-demands ------------------------------------------------------------
    void UpdateDemandsThird(int frameNum);
    void FilterOwnDemands(int idTrader, int type);
    // Strings are patterns: each is stored as "%" + value + "%".
    void FiltringData(int filterNumLot, const QString& filterNameGood, const QString& filterSort,
                      const QString& filterUslPost, const QString& filterUnit, const QString& filterCurrency,
                      double filterLotValue, double filterPrice, int filterOrderBy);
    void SetOrderBy(int orderBy);
    // A period state has arrived: the page is asked for again.
    void PeriodStateArrived() { UpdateDemandsThird(FrameNum()); }
    void UpdateDemandThirdInfo(int btnID);
    void UpdateAlterDemandsThird();
    void UpdateAlterDemandThirdInfo();
    // The lot's delivery terms into cdsUslPostLinkThrid; the server's error (when it has a text) is raised.
    bool GetIncotermDeliveryLinkThrid();
    // Withdraws the focused demand; a failure goes to the error callback; the page is asked for again.
    void DeleteDemand();
    void ClearAllDataSets();
    void ClearDemandInfo();
    void SetDefaultDemandId();

    // --- the workers' hand-overs (public for the tests of the take-over rules) -----------------------------
    void OnGetDemandsThird(TDemandsPage&& page);
    void OnGetDemandThirdInfo(TDemandInfoResult&& info);
    void OnGetAlterDemandsThird(vemlo::MemTable&& alterDemands);
    void OnGetAlterDemandThirdInfo(TAlterDemandInfoResult&& info);

    // --- price arithmetic, acceptance and correction (DemandsThirdPeriodPricing.cpp) -----------------------
    void RecalcPrices(const QString& AActValue);
    // The current good's CurPrice and the demand's PriceOffer := the server's conversion.
    void ConveetVal(const QString& val_in, const QString& val_out, double price, double p_Percent);
    // Every good repriced from the quotation with its own premium (ARatio has no effect).
    void ChangeCurPriceInCombinedLot(int ARatio);
    // The premium row's step (d = -1 down, +1 up): the current good's premium, every good repriced, the
    // lot's totals with AActValue. The step's conversions are asked together before the arithmetic.
    void StepPremium(int d, const QString& AActValue);
    void SetCurPriceAlter();
    void ApplyAlterDemand();
    void SetNewPrice();
    double GetLotValue() const;
    void SetNewLotValue();
    void SetPaymentCondition();
    void SetDeliveryPeriod();
    void SaveInfoDemand();
    bool CheckDemandBeforAdd() const;
    bool CheckLotValueByGoods(QString& AErrorMsg) const;
    bool ChechDemandOnNull() const;
    // The checks before a correction, in the screen's order: the first failure's text (shown in an error box
    // titled "Ошибка", nothing sent), empty when the correction may go. periodState: per_ID_State.
    QString CorrectionRefusal(int periodState) const;
    // Sends the correction; false when the server refused it (the error callback has been told).
    bool UpdateEditDemand(const QString& AActValue);
    TDemandInfo BuildEditDemand(const QString& AActValue) const;
    QString CurrencyIdByName(const QString& AName) const;
    // "Валюта заявки" chosen: nothing when the demand is in that currency already. Otherwise the demand's
    // currency becomes it (and the currency list's current row, which
    // the later conversions convert into), the current good is converted from the quotation into it at its
    // own premium, the lot's totals follow with AActValue, and LastCurrencyName (base/Globals.h, shared with
    // the demands screen) := the name. A name missing
    // from the lot's currency list, or a failed conversion, leaves the demand as it was and is raised.
    // True when the demand changed.
    bool ChangeCurrency(const QString& name, const QString& AActValue);

    // Field handlers, and the editors' writes that start them while attached.
    void cdsDemandThirdInfoLotValueChange();
    void cdsCombinedDemandsThirdLotValueChange();
    void cdsCombinedDemandsThirdPremiumChange();
    void cdsCombinedDemandsThirdCurPriceChange();
    void SetDemandLotValue(double value);        // cdsDemandThirdInfo.LotValue
    void SetGoodLotValue(double value);          // cdsCombinedDemandsThird.LotValue of the current good
    void SetGoodPremium(const QString& value);   // cdsCombinedDemandsThird.Premium of the current good
    void SetGoodCurPrice(double value);          // cdsCombinedDemandsThird.CurPrice of the current good
    bool CurPriceHandlerAttached() const { return FHandlers.curPrice; }

    // Conversions asked of the server (round trips and calls) since the module was made.
    int ConversionWaves() const { return FConversions->waves(); }
    int ConversionCalls() const { return FConversions->calls(); }

    TGetDemandsThirdThread& demandsWorker() { return *FDemandsThread; }
    TGetDemandThirdInfoThread& demandInfoWorker() { return *FDemandInfoThread; }

private:
    struct Handlers {
        bool demandLotValue = true;
        bool goodsLotValue = true;
        bool premium = true;
        bool curPrice = false; // attached when a repricing or an acceptance finishes
    };
    class Operation;  // one outermost price operation: its conversions, the item models told at its end
    class Detached;   // a handler detached for a scope
    void sendHeader();
    IBrovServer& MainClient();
    void reportError(const std::exception& error);
    void alterChanged();
    void priceStepChanged();
    void writeGoodCurPrice(double value);
    demands::TConversion conversionFor(double premium) const;
    QString Currency() const;

    TGlobalDataModule& FGlobal;
    TDemandsThirdCallbacks FCallbacks;
    bool FPrefetch;
    Handlers FHandlers;
    int FOperationDepth = 0;
    QPointer<QItemSelectionModel> FDemandsSelection;
    QPointer<QItemSelectionModel> FAlterSelection;
    std::unique_ptr<demands::TQuotationConversions> FConversions;
    // Declared last: destroyed (stopped and joined) before anything they read.
    std::unique_ptr<TGetDemandsThirdThread> FDemandsThread;
    std::unique_ptr<TGetDemandThirdInfoThread> FDemandInfoThread;
    std::unique_ptr<TGetAlterDemandsThirdThread> FAlterDemandsThread;
    std::unique_ptr<TGetAlterDemandThirdInfoThread> FAlterDemandInfoThread;
};
