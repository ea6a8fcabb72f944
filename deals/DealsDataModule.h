#pragma once
// TDealsDataModule: everything the deals screen shows (the session's deals, their units, number and
// totals, the details and goods of one deal), its two workers, and the deal notices written for the
// listed deals. Qt Core only; user-interface thread only (the workers hand over through UI steps).
#include "data/MemTable.h"
#include "data/MemTableModel.h"
#include "deals/DealNotice.h"
#include "deals/GetDealInfoThread.h"
#include "deals/GetDealsThread.h"

#include <QDate>
#include <QItemSelectionModel>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class TGlobalDataModule;
class IBrovServer;

struct TDealsCallbacks {
    std::function<void()> SendSOAPHeader;   // empty: the global module's
    std::function<void()> RefreshInterface; // the list, the units or the totals changed
    std::function<void()> RefreshDealInfo;  // the details changed
    std::function<void(const std::exception& error)> Error; // a worker's failure
    // A notice that could not be saved (the screen shows kDealNoticeSaveErrorText); the loop goes on.
    std::function<void(const deals::DealNoticeResult& result)> NoticeNotSaved;
    deals::FileOpener OpenFile; // the desktop's program for a saved notice (platform::openUrl)
};

struct TDealsOptions {
    vemlo::Clock* clock = nullptr;   // the workers' waits; tests pass a TestClock
    std::function<QDate()> today;    // the notices' date; empty: today
};

class TDealsDataModule {
public:
    TDealsDataModule(TGlobalDataModule& global, TDealsCallbacks callbacks, TDealsOptions options = {});
    ~TDealsDataModule();
    TDealsDataModule(const TDealsDataModule&) = delete;
    TDealsDataModule& operator=(const TDealsDataModule&) = delete;

    vemlo::MemTable cdsDeals;         // ordered by NumLot, then IdDeal
    vemlo::MemTable cdsDealUnits;
    vemlo::MemTable cdsDealInfo;      // one row: the deal of the information panel
    vemlo::MemTable cdsCombinedDeals; // its goods

    // The grids' models; the screen adds their columns.
    vemlo::MemTableModel dsDeals{&cdsDeals};
    vemlo::MemTableModel dsDealUnits{&cdsDealUnits};
    vemlo::MemTableModel dsDealInfo{&cdsDealInfo};
    vemlo::MemTableModel dsCombinedDeals{&cdsCombinedDeals};

    // The deals grid's selection: its current row is the current deal, kept by NumLot and IdDeal across
    // a new list.
    void setSelectionModel(QItemSelectionModel* deals) { FDealsSelection = deals; }

    int FDealsType = deals::DealsType::Own;
    QString FDealsCurrency; // numeric code of the currency of the value total
    QString FDealsUnit;     // UnitID of the unit of the quantity total; empty when none
    int FDealsCount = 0;
    double FSumLotValue = 0, FSumDeal = 0;
    int FIdDeal = 0;
    int FDealsIsRunning = 0, FDealInfoIsRunning = 0;

    // AUnit: the unit's name as the screen shows it (UnitName), possibly empty.
    void UpdateDeals(int AType, const QString& ACurrency, const QString& AUnit);
    // The details of the current deal; on an empty list the details are emptied and nothing is asked.
    void UpdateDealInfo();
    // Notices of the rows ABeginRow..ALastRow (from 1): from the first row when AAllDeals, else the current
    // deal. A deal of the other side is skipped without a call. A refusal of the server raises (the
    // notices written stay); a notice that cannot be saved goes to NoticeNotSaved and the loop goes on.
    void PrepareDealAccountList(int ABeginRow, int ALastRow, bool AOpenExcel, bool AAllDeals);
    void ClearAllDataSets();

    void OnGetDeals(TDealsResult&& result);
    void OnGetDealInfo(TDealInfoResult&& result);

private:
    void sendHeader();
    void syncCursor(); // the table's cursor to the selection's current row
    IBrovServer& mainClient();
    void emptyDetails();

    TGlobalDataModule& FGlobal;
    TDealsCallbacks FCallbacks;
    std::function<QDate()> FToday;
    QPointer<QItemSelectionModel> FDealsSelection;
    std::unique_ptr<TGetDealsThread> FGetDealsThread;
    std::unique_ptr<TGetDealInfoThread> FGetDealInfoThread;
};
