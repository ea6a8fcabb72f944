/*
 * The module turns user actions into wake-ups of four background workers and takes their results
 * over into the tables the screen shows. A request stores its parameters in fields and wakes a
 * worker, whose input step reads those fields and whose result comes back through an OnGet method.
 * The results form a chain: a page can lead to a demand's details, these in queue mode to the
 * lot's counter-demands, and these to the goods of the selected one. When a step has nothing to
 * ask for, it empties its tables and tells the screen instead. Delivery terms and withdrawals are
 * direct server calls.
 */
#include "third_period/DemandsThirdPeriodDataModule.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "base/Utility.h"
#include "core/GlobalDataModule.h"
#include "demands/DemandTables.h"
#include "server/TextTable.h"

using vemlo::MemTable;
using vemlo::MemTableModel;

namespace {

// The third period's counter-demands also show the lot's OKRB code (copied from the demand when they are
// compared): a field of their own, which the shared counter-demand table has not.
void addLotCodeField(MemTable& table) {
    // The check lets this be called on a table that already has the field, as it runs in the
    // constructor and again after every copy.
    if (table.findField(QStringLiteral("KODOKRB")) < 0)
        table.addString(QStringLiteral("KODOKRB"));
}

// Besides being an index key, the lot number identifies a selected row when a table is replaced.
const QString kNumLot = QStringLiteral("NumLot");

} // namespace

TDemandsThirdPeriodDataModule::TDemandsThirdPeriodDataModule(TGlobalDataModule& global,
                                                             TDemandsThirdCallbacks callbacks,
                                                             TDemandsThirdOptions options)
    : FGlobal(global), FCallbacks(std::move(callbacks)), FPrefetch(options.prefetchConversions) {
    // Fields come first: the indexes and the models' columns set up below refer to them, so
    // KODOKRB too must be added before the columns are made.
    demands::defineDemands(cdsDemandsThird);
    demands::defineDemandInfo(cdsDemandThirdInfo);
    demands::defineCombinedDemands(cdsCombinedDemandsThird);
    demands::defineAlterDemands(cdsAlterDemandsThird);
    addLotCodeField(cdsAlterDemandsThird);
    demands::defineAlterCombinedDemands(cdsAlterCombinedDemandsThird);
    demands::defineCurrency(cdsCurrencyThird);
    demands::defineUslPostLink(cdsUslPostLinkThrid);
    cdsCombinedDemandsThird.setIndex({{kNumLot}, {QStringLiteral("IdGood")}});
    cdsAlterDemandsThird.setIndex({{kNumLot}});
    cdsAlterCombinedDemandsThird.setIndex({{QStringLiteral("IdGood")}});
    for (MemTableModel* m : {&dsDemandsThird, &dsDemandThirdInfo, &dsCombinedDemandsThird, &dsAlterDemandsThird,
                             &dsAlterCombinedDemandsThird, &dsCurrencyThird, &dsUslPostLinkThrid})
        demands::addAllColumns(*m);
    ClearPaymentCondition(FPaymentConditionThird);
    ClearDeliveryPeriod(FDeliveryPeriodThird);
    ClearPaymentCondition(FAlterPaymentConditionThird);
    ClearDeliveryPeriod(FAlterDeliveryPeriodThird);

    const TAppSettings& settings = *global.AppSettings;
    const TTraderHeader& header = global.SOAPHeader;
    // The conversions send the header through sendHeader as well, so the screen's own callback is
    // honoured for them too.
    FConversions = std::make_unique<demands::TQuotationConversions>(global.HTTPRIOMAIN(), global.SOAPHeader,
                                                                    [this] { sendHeader(); }, FPrefetch);
    auto error = [this](const std::exception& e) { reportError(e); };

    // The input is gathered in the worker's input step and not at wake(), so a request carries the
    // filter, session and period state as they are at that moment.
    FDemandsThread = std::make_unique<TGetDemandsThirdThread>(
        settings, header,
        [this] {
            TDemandsInput in;
            in.Filter = FFilter;
            in.PageRowCount = PageRowCount;
            in.TradeDirection = TradeDirection;
            in.SessionType = CurrentSessionType;
            in.PeriodState = FGlobal.PeriodData.per_ID_State;
            return in;
        },
        [this](TDemandsPage&& page) { OnGetDemandsThird(std::move(page)); },
        [this](int running) { FDemandsThirdIsRunning = running; }, error, options.clock);

    FDemandInfoThread = std::make_unique<TGetDemandThirdInfoThread>(
        settings, header, CurrentSessionType,
        [this] {
            TDemandInfoInput in;
            in.IdDemand = FIdDemand;
            in.BtnID = FBtnID;
            return in;
        },
        [this](TDemandInfoResult&& info) { OnGetDemandThirdInfo(std::move(info)); },
        [this](int running) { FDemandThirdInfoIsRunning = running; },
        [this](const std::exception& e) {
            // The old details go before the error is reported, so the screen does not show another
            // demand's data under the newly chosen row.
            ClearDemandInfo();
            reportError(e);
        },
        options.clock);

    FAlterDemandsThread = std::make_unique<TGetAlterDemandsThirdThread>(
        settings, header, [this] { return TAlterDemandsInput{FIdGood}; },
        [this](MemTable&& t) { OnGetAlterDemandsThird(std::move(t)); },
        [this](int running) { FAlterDemansThirdIsRunning = running; }, error, options.clock);

    FAlterDemandInfoThread = std::make_unique<TGetAlterDemandThirdInfoThread>(
        settings, header, [this] { return TAlterDemandInfoInput{FIdAlterDemand}; },
        [this](TAlterDemandInfoResult&& info) { OnGetAlterDemandThirdInfo(std::move(info)); },
        [this](int running) { FAlterDemandThirdInfoIsRunning = running; }, error, options.clock);
}

TDemandsThirdPeriodDataModule::~TDemandsThirdPeriodDataModule() {
    // Stopped (and joined) before the tables they hand over to go.
    FDemandsThread.reset();
    FDemandInfoThread.reset();
    FAlterDemandsThread.reset();
    FAlterDemandInfoThread.reset();
}

void TDemandsThirdPeriodDataModule::setSelectionModels(QItemSelectionModel* demands,
                                                       QItemSelectionModel* alterDemands) {
    // Both are held as QPointer and not owned: they become null by themselves when the grids'
    // selection models are destroyed.
    FDemandsSelection = demands;
    FAlterSelection = alterDemands;
}

void TDemandsThirdPeriodDataModule::sendHeader() {
    if (FCallbacks.SendSOAPHeader)
        FCallbacks.SendSOAPHeader();
    else
        FGlobal.SendSOAPHeader();
}

// Each direct call fetches the client through here, because this is what sends the header first. A
// reference kept for a second call would skip it.
IBrovServer& TDemandsThirdPeriodDataModule::MainClient() {
    sendHeader();
    return FGlobal.HTTPRIOMAIN();
}

// Without an Error callback the failure is dropped silently.
void TDemandsThirdPeriodDataModule::reportError(const std::exception& error) {
    if (FCallbacks.Error)
        FCallbacks.Error(error);
}

void TDemandsThirdPeriodDataModule::alterChanged() {
    if (FCallbacks.GetAlterDemandInfo)
        FCallbacks.GetAlterDemandInfo();
}

// --- the list ------------------------------------------------------------------------------------------

void TDemandsThirdPeriodDataModule::UpdateDemandsThird(int frameNum) {
    // The page number must be in the filter before the wake, as the worker takes it from there.
    FFilter.FrameNum = frameNum;
    FDemandsThread->wake();
}

// Another trader or kind of demand makes another list, so it starts from page 1.
void TDemandsThirdPeriodDataModule::FilterOwnDemands(int idTrader, int type) {
    FFilter.IdTrader = idTrader;
    FFilter.DemandsType = type;
    FFilter.FrameNum = 1;
    UpdateDemandsThird(1);
}

void TDemandsThirdPeriodDataModule::FiltringData(int filterNumLot, const QString& filterNameGood,
                                                 const QString& filterSort, const QString& filterUslPost,
                                                 const QString& filterUnit, const QString& filterCurrency,
                                                 double filterLotValue, double filterPrice, int filterOrderBy) {
    FFilter.SetSearch(filterNumLot, filterNameGood, filterSort, filterUslPost, filterUnit, filterCurrency,
                      filterLotValue, filterPrice, filterOrderBy);
    // The page is read after SetSearch, so whatever number the filter holds by then is the one
    // asked for.
    UpdateDemandsThird(FFilter.FrameNum);
}

void TDemandsThirdPeriodDataModule::SetOrderBy(int orderBy) {
    FFilter.FilterOrderBy = orderBy;
    UpdateDemandsThird(1);
}

void TDemandsThirdPeriodDataModule::OnGetDemandsThird(TDemandsPage&& page) {
    // The new total must be stored first, as the correction of the page number is worked out from
    // it.
    FDemandsThirdCount = page.DemandsCount;
    // The page on display is not asked for again: the next refresh asks for the corrected number.
    FFilter.CorrectFrameNum(FDemandsThirdCount, PageRowCount);
    // The copy runs inside the model's reset, so the view does not meet a half-replaced table.
    // Selected rows are found again by NumLot, even if they now stand at another position.
    dsDemandsThird.resetKeepingSelection(FDemandsSelection, {kNumLot}, [&] {
        cdsDemandsThird.copyFrom(page.Demands);
        cdsDemandsThird.first();
    });
    // After a correction the details are asked for again in the same mode. FIdNewDemand must still
    // be set during this call, as it is what gets past the "shown already" test there, and is
    // cleared only afterwards.
    if (FIdNewDemand > 0)
        UpdateDemandThirdInfo(FBtnID);
    FIdNewDemand = 0;
    FGetDemandsThirdCount = cdsDemandsThird.rowCount();
    // Called last, so the screen reads the new total and row count.
    if (FCallbacks.RefreshIntarface)
        FCallbacks.RefreshIntarface();
}

// --- details ---------------------------------------------------------------------------------------------

void TDemandsThirdPeriodDataModule::UpdateDemandThirdInfo(int btnID) {
    const int idDemand = cdsDemandsThird.hasCurrent() ? int(cdsDemandsThird.asInteger(QStringLiteral("IdDemand"))) : 0;
    // Nothing was shown and nothing is focused. If details were shown and the list is now empty,
    // the method goes on and clears them.
    if (FIdDemand <= 0 && idDemand <= 0)
        return;
    // With demand 12 shown in the same mode and no correction pending, the call ends here. A new
    // demand from a correction goes on although the row and mode are the same, because its details
    // have changed.
    if (idDemand == FIdDemand && FIdNewDemand <= 0 && btnID == FBtnID &&
        btnID != trading::ActionMode::CounterDemandQueue)
        return; // these details are shown already; the queue is always asked again
    // The worker's input step reads both fields, so they are set before it is woken.
    FIdDemand = idDemand;
    FBtnID = btnID;
    if (idDemand > 0) {
        FDemandInfoThread->wake();
        return;
    }
    demands::emptyTable(cdsDemandThirdInfo, dsDemandThirdInfo);
    demands::emptyTable(cdsCombinedDemandsThird, dsCombinedDemandsThird);
    // A correction whose lot has left the list (an accepted counter-demand closed it) brings no details
    // that would unlock the screen: it is unlocked here.
    if (FIdNewGood > 0) {
        // Cleared before the callback, so the same correction cannot unlock the screen twice.
        FIdNewGood = 0;
        if (FCallbacks.LockInterface)
            FCallbacks.LockInterface(false);
    }
    alterChanged();
}

// With the id at 0, the next UpdateDemandThirdInfo sees any focused demand as a new one and asks
// for its details.
void TDemandsThirdPeriodDataModule::SetDefaultDemandId() {
    FIdDemand = 0;
    FBtnID = trading::ActionMode::Information;
}

void TDemandsThirdPeriodDataModule::OnGetDemandThirdInfo(TDemandInfoResult&& info) {
    demands::replaceTable(cdsDemandThirdInfo, dsDemandThirdInfo, info.DemandInfo);
    demands::replaceTable(cdsCombinedDemandsThird, dsCombinedDemandsThird, info.CombinedDemands);
    demands::replaceTable(cdsCurrencyThird, dsCurrencyThird, info.Currency);
    // The conversions convert into the currency list's current row: the demand's own currency.
    {
        const int fValue = cdsCurrencyThird.fieldIndex(QStringLiteral("Value"));
        const QString valuta = cdsDemandThirdInfo.hasCurrent() ? cdsDemandThirdInfo.asString(QStringLiteral("Valuta")) : QString();
        // The name is compared without regard to case. If none matches, the current row stays
        // where the replacement of the table left it.
        for (int i = 0; i < cdsCurrencyThird.rowCount(); ++i)
            if (cdsCurrencyThird.rowAt(i).asString(fValue).compare(valuta, Qt::CaseInsensitive) == 0) {
                cdsCurrencyThird.moveTo(i);
                break;
            }
    }
    FPaymentConditionThird = info.PaymentCondition;
    FDeliveryPeriodThird = info.DeliveryPeriod;
    // FBtnID is the mode wanted now. Only the queue needs the counter-demands, and the lot they
    // belong to is read from the focused row of the list.
    if (FBtnID == trading::ActionMode::CounterDemandQueue)
        UpdateAlterDemandsThird();
    if (FIdNewGood > 0 && FCallbacks.LockInterface)
        FCallbacks.LockInterface(false); // the details of the demand just corrected
    FIdNewGood = 0;
    // The price step is read from the details table, so this must follow its replacement above.
    if (FCallbacks.SetPriceStep) {
        FCallbacks.SetPriceStep(cdsDemandThirdInfo.asFloat(QStringLiteral("PriceStep")),
                                cdsDemandThirdInfo.asString(QStringLiteral("ActValue")),
                                cdsDemandThirdInfo.asString(QStringLiteral("Valuta")), true);
    }
}

// --- counter-demands ---------------------------------------------------------------------------------------

void TDemandsThirdPeriodDataModule::UpdateAlterDemandsThird() {
    // Unlike the demands screen, the lot's count of counter-demands is not consulted.
    FIdGood = cdsDemandsThird.hasCurrent() ? int(cdsDemandsThird.asInteger(QStringLiteral("IdGood"))) : 0;
    // Without a lot the worker is not woken. The old counter-demands are removed here and the
    // screen is told, since no result will arrive to do it.
    if (FIdGood > 0) {
        FAlterDemandsThread->wake();
        return;
    }
    demands::emptyTable(cdsAlterDemandsThird, dsAlterDemandsThird);
    alterChanged();
}

void TDemandsThirdPeriodDataModule::OnGetAlterDemandsThird(MemTable&& alterDemands) {
    dsAlterDemandsThird.resetKeepingSelection(FAlterSelection, {kNumLot}, [&] {
        cdsAlterDemandsThird.copyFrom(alterDemands);
        // The copied table comes from the shared reader and has no KODOKRB, so the field is added
        // again, still within the model's reset.
        addLotCodeField(cdsAlterDemandsThird);
        cdsAlterDemandsThird.first();
    });
    // Goes on to the goods of the counter-demand that is current after the take-over.
    UpdateAlterDemandThirdInfo();
}

void TDemandsThirdPeriodDataModule::UpdateAlterDemandThirdInfo() {
    FIdAlterDemand =
        cdsAlterDemandsThird.hasCurrent() ? int(cdsAlterDemandsThird.asInteger(QStringLiteral("IdDemand"))) : 0;
    // As with the lots, only a real id is asked for. Otherwise the goods of the previous
    // counter-demand are removed at once.
    if (FIdAlterDemand > 0) {
        FAlterDemandInfoThread->wake();
        return;
    }
    demands::emptyTable(cdsAlterCombinedDemandsThird, dsAlterCombinedDemandsThird);
    alterChanged();
}

void TDemandsThirdPeriodDataModule::OnGetAlterDemandThirdInfo(TAlterDemandInfoResult&& info) {
    demands::replaceTable(cdsAlterCombinedDemandsThird, dsAlterCombinedDemandsThird, info.AlterCombinedDemands);
    FAlterPaymentConditionThird = info.PaymentCondition;
    FAlterDeliveryPeriodThird = info.DeliveryPeriod;
    // Runs last, when the goods and both terms of the counter-demand are in place.
    SetCurPriceAlter();
}

// --- direct calls --------------------------------------------------------------------------------------------

bool TDemandsThirdPeriodDataModule::GetIncotermDeliveryLinkThrid() {
    std::string response, errMsg;
    int errCode = 0;
    const int idGood = cdsDemandsThird.hasCurrent() ? int(cdsDemandsThird.asInteger(QStringLiteral("IdGood"))) : 0;
    MainClient().GetIncotermDeliveryLink(idGood, response, errMsg, errCode);
    // Only an error with a text is raised here, a code alone is passed over. DeleteDemand hands
    // both to CheckError in every case.
    if (!errMsg.empty())
        CheckError(errCode, errMsg);
    // Filled apart from the table on display: if reading the response throws, the terms shown so
    // far stay as they were.
    MemTable built;
    demands::defineUslPostLink(built);
    textlayout::applyLayout(TextTable(response), demands::kUslPostLinkLayout, built);
    demands::replaceTable(cdsUslPostLinkThrid, dsUslPostLinkThrid, built);
    return false;
}

void TDemandsThirdPeriodDataModule::DeleteDemand() {
    const int idDemand = cdsDemandsThird.hasCurrent() ? int(cdsDemandsThird.asInteger(QStringLiteral("IdDemand"))) : 0;
    // CheckError's exception and a failed call end in the same place, the error callback, and do
    // not leave this method.
    try {
        std::string errMsg;
        int errCode = 0;
        MainClient().WithdrawDemand(idDemand, errMsg, errCode);
        CheckError(errCode, errMsg);
    } catch (const std::exception& e) {
        reportError(e);
    }
    // Stands outside the try block, so the page is asked for again after a failure too and shows
    // what the server really holds.
    UpdateDemandsThird(FrameNum());
}

void TDemandsThirdPeriodDataModule::ClearAllDataSets() {
    demands::emptyTable(cdsDemandsThird, dsDemandsThird);
    demands::emptyTable(cdsDemandThirdInfo, dsDemandThirdInfo);
    demands::emptyTable(cdsAlterDemandsThird, dsAlterDemandsThird);
    demands::emptyTable(cdsCombinedDemandsThird, dsCombinedDemandsThird);
    // Page and counts are reset before the callback, so the screen redraws its paging from the
    // cleared state.
    FFilter.FrameNum = 0;
    FGetDemandsThirdCount = 0;
    FDemandsThirdCount = 0;
    if (FCallbacks.RefreshIntarface)
        FCallbacks.RefreshIntarface();
}

// Clears the details and counter-demands but leaves the list, its counts and the page number, so a
// failed request for details does not cost the user the page.
void TDemandsThirdPeriodDataModule::ClearDemandInfo() {
    demands::emptyTable(cdsDemandThirdInfo, dsDemandThirdInfo);
    demands::emptyTable(cdsAlterDemandsThird, dsAlterDemandsThird);
    demands::emptyTable(cdsCombinedDemandsThird, dsCombinedDemandsThird);
}
