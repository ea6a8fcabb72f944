/*
 * Keeps the deals screen's tables, totals and details up to date from two background workers, and
 * writes notices for listed deals. A request stores its parameters in members and wakes a worker,
 * which reads them back through an input callback; the result replaces the tables in OnGetDeals or
 * OnGetDealInfo, and a callback then tells the screen. The grid's selection decides the current
 * deal, so the table's own cursor is brought to it before it is read. Notices bypass the workers:
 * they call the server directly, one deal at a time, while the caller waits.
 */
#include "deals/DealsDataModule.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "base/Utility.h"
#include "core/GlobalDataModule.h"
#include "server/TradingCodes.h"

using vemlo::MemTable;

namespace {
const QString kNumLot = QStringLiteral("NumLot");
const QString kIdDeal = QStringLiteral("IdDeal");
} // namespace

TDealsDataModule::TDealsDataModule(TGlobalDataModule& global, TDealsCallbacks callbacks, TDealsOptions options)
    : FGlobal(global), FCallbacks(std::move(callbacks)), FToday(std::move(options.today)) {
    if (!FToday)
        FToday = [] { return QDate::currentDate(); };
    // Fields are defined before the workers exist, since results and lookups find columns by name.
    deals::defineDeals(cdsDeals);
    deals::defineDealUnits(cdsDealUnits);
    deals::defineDealInfo(cdsDealInfo);
    deals::defineCombinedDeals(cdsCombinedDeals);
    // CurrencyList holds four strings per currency with the code first: national index 2 reads
    // entry 8. A negative index leaves the currency empty.
    FDealsCurrency = NationalCurrencyIndex() >= 0 ? CurrencyList.value(NationalCurrencyIndex() * 4) : QString();

    const TAppSettings& settings = *global.AppSettings;
    const TTraderHeader& header = global.SOAPHeader;
    auto error = [this](const std::exception& e) {
        if (FCallbacks.Error)
            FCallbacks.Error(e);
    };
    FGetDealsThread = std::make_unique<TGetDealsThread>(
        settings, header,
        [this] {
            // Read from the members when the worker calls this, so a request has to set them
            // before it wakes the worker.
            return TDealsInput{FDealsType, FDealsCount, FDealsCurrency.toStdString(), FDealsUnit.toStdString()};
        },
        [this](TDealsResult&& r) { OnGetDeals(std::move(r)); }, [this](int running) { FDealsIsRunning = running; },
        error, options.clock);
    FGetDealInfoThread = std::make_unique<TGetDealInfoThread>(
        settings, header, [this] { return TDealInfoInput{FIdDeal}; },
        [this](TDealInfoOutcome&& r) {
            // Without a value the tables stay as they were and the screen is not told.
            if (r)
                OnGetDealInfo(std::move(*r));
        },
        [this](int running) { FDealInfoIsRunning = running; }, error, options.clock);
}

TDealsDataModule::~TDealsDataModule() {
    // Stopped (and joined) before the tables they hand over to go.
    FGetDealsThread.reset();
    FGetDealInfoThread.reset();
}

void TDealsDataModule::sendHeader() {
    if (FCallbacks.SendSOAPHeader)
        FCallbacks.SendSOAPHeader();
    else
        FGlobal.SendSOAPHeader();
}

// Sends the header before handing out the client, so each server call should fetch the client here
// afresh instead of keeping the reference.
IBrovServer& TDealsDataModule::mainClient() {
    sendHeader();
    return FGlobal.HTTPRIOMAIN();
}

void TDealsDataModule::syncCursor() {
    if (!FDealsSelection)
        return;
    const QModelIndex current = FDealsSelection->currentIndex();
    // The view's row is used as the table's row, which holds only for an index of dsDeals itself.
    if (current.isValid() && current.model() == &dsDeals)
        cdsDeals.moveTo(current.row());
}

// Turns the unit's shown name into its UnitID, ignoring case. A name that is not listed leaves the
// unit empty, and OnGetDeals then picks the first one.
void TDealsDataModule::UpdateDeals(int AType, const QString& ACurrency, const QString& AUnit) {
    FDealsType = AType;
    FDealsCurrency = ACurrency;
    FDealsUnit.clear();
    const int name = cdsDealUnits.fieldIndex(QStringLiteral("UnitName"));
    const int id = cdsDealUnits.fieldIndex(QStringLiteral("UnitID"));
    for (int r = 0; r < cdsDealUnits.rowCount(); ++r) {
        const vemlo::RowView u = cdsDealUnits.rowAt(r);
        if (u.asString(name).compare(AUnit, Qt::CaseInsensitive) == 0) {
            FDealsUnit = u.asString(id);
            break;
        }
    }
    FGetDealsThread->wake();
}

void TDealsDataModule::OnGetDeals(TDealsResult&& result) {
    FSumLotValue = result.SumLotValue;
    FSumDeal = result.SumDeal;
    FDealsCount = result.DealsCount;

    dsDealUnits.reset([&] {
        cdsDealUnits.copyFrom(result.DealUnits);
        cdsDealUnits.first();
    });
    const int id = cdsDealUnits.fieldIndex(QStringLiteral("UnitID"));
    bool found = false;
    for (int r = 0; r < cdsDealUnits.rowCount() && !found; ++r)
        found = cdsDealUnits.rowAt(r).asString(id).compare(FDealsUnit, Qt::CaseInsensitive) == 0;
    // A unit that is not among the deals' units gives way to the first one; its total is asked at once, so
    // the screen does not show that unit beside a total of none until the next refresh.
    const QString asked = FDealsUnit;
    if (!found)
        FDealsUnit = cdsDealUnits.isEmpty() ? QString() : cdsDealUnits.rowAt(0).asString(id);
    // Example: unit 5 was asked and the result lists 7 and 9, so 7 takes over and the worker is
    // woken again. That answer finds 7 if it is still listed, which ends the repeats. With a
    // single unit no second request is made.
    if (FDealsUnit != asked && !FDealsUnit.isEmpty() && cdsDealUnits.rowCount() > 1)
        FGetDealsThread->wake();

    // The deal the trader was looking at stays current; the first one when it is gone.
    syncCursor();
    const bool kept = dsDeals.resetKeepingSelection(FDealsSelection, {kNumLot, kIdDeal}, [&] {
        cdsDeals.copyFrom(result.Deals);
        cdsDeals.first();
    });
    if (!kept) {
        if (FDealsSelection && !cdsDeals.isEmpty())
            dsDeals.selectRow(FDealsSelection, 0);
        else
            cdsDeals.first();
    }
    if (FCallbacks.RefreshInterface)
        FCallbacks.RefreshInterface();
}

void TDealsDataModule::OnGetDealInfo(TDealInfoResult&& result) {
    dsDealInfo.reset([&] {
        cdsDealInfo.copyFrom(result.DealInfo);
        cdsDealInfo.first();
    });
    dsCombinedDeals.reset([&] {
        cdsCombinedDeals.copyFrom(result.CombinedDeals);
        cdsCombinedDeals.first();
    });
    if (FCallbacks.RefreshDealInfo)
        FCallbacks.RefreshDealInfo();
}

void TDealsDataModule::emptyDetails() {
    dsDealInfo.reset([&] { cdsDealInfo.clear(); });
    dsCombinedDeals.reset([&] { cdsCombinedDeals.clear(); });
}

// The id is stored before the wake because the worker's input reads it. An id of 0, as an empty
// list gives, or below asks nothing.
void TDealsDataModule::UpdateDealInfo() {
    syncCursor();
    FIdDeal = cdsDeals.isEmpty() ? 0 : int(cdsDeals.asInteger(kIdDeal));
    if (FIdDeal > 0)
        FGetDealInfoThread->wake();
    else
        emptyDetails();
}

// The units table and the chosen currency and unit stay, so the next request can still use them.
void TDealsDataModule::ClearAllDataSets() {
    dsDeals.reset([&] { cdsDeals.clear(); });
    emptyDetails();
    FDealsCount = 0;
    FSumLotValue = 0;
    FSumDeal = 0;
    if (FCallbacks.RefreshInterface)
        FCallbacks.RefreshInterface();
}

void TDealsDataModule::PrepareDealAccountList(int ABeginRow, int ALastRow, bool AOpenExcel, bool AAllDeals) {
    const TTraderHeader& header = FGlobal.SOAPHeader;
    syncCursor();
    if (AAllDeals)
        cdsDeals.first();
    const int fId = cdsDeals.fieldIndex(kIdDeal);
    const int fBuyer = cdsDeals.fieldIndex(QStringLiteral("IdTraderBuy"));
    const int fSeller = cdsDeals.fieldIndex(QStringLiteral("IdTraderSale"));
    TDealInfo deal; // one record for every deal of the loop
    // n only counts the passes; the cursor chooses the row. With three deals and the second of the
    // other side, passes 1 and 3 write notices and pass 2 just moves on.
    for (int n = ABeginRow; n <= ALastRow && !cdsDeals.isEmpty(); ++n) {
        const vemlo::RowView row = cdsDeals.current();
        // A notice only for a deal on the trader's own side.
        const bool otherSide =
            (header.ID_Naprav == trading::Direction::Buyer && row.asInteger(fBuyer) != header.ID_Trader) ||
            (header.ID_Naprav == trading::Direction::Seller && row.asInteger(fSeller) != header.ID_Trader);
        if (otherSide) {
            cdsDeals.next(); // also for the current deal alone
            if (cdsDeals.eof())
                break;
            continue;
        }
        const int idDeal = int(row.asInteger(fId));
        std::string firms, traders, errMsg;
        int errCode = 0;
        mainClient().GetFirmsParamsByDeal(idDeal, firms, errMsg, errCode);
        CheckError(errCode, errMsg);
        errMsg.clear();
        errCode = 0;
        mainClient().GetTradersParamsByDeal(idDeal, traders, errMsg, errCode);
        CheckError(errCode, errMsg);
        // The record is reused, so it is emptied first: a field the reply leaves out must not
        // carry the previous deal's value into this notice.
        deal = TDealInfo{};
        deal.p_ID_Deal = idDeal;
        errMsg.clear();
        errCode = 0;
        mainClient().GetDealParamsByID(idDeal, deal, errMsg, errCode);
        CheckError(errCode, errMsg);

        const deals::DealNoticeInput input{firms, traders, deal, header.Session_ID};
        const deals::DealNoticeResult saved = deals::writeDealNotice(input, AOpenExcel, FCallbacks.OpenFile, FToday());
        if (!saved.saved && FCallbacks.NoticeNotSaved)
            FCallbacks.NoticeNotSaved(saved);
        if (AAllDeals) {
            cdsDeals.next();
            if (cdsDeals.eof())
                break; // the last row was written
        }
    }
}
