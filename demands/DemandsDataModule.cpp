/*
 * Feeds the tables behind the demands screen and passes the trader's submissions to the pricing
 * and submission units. For the loading, a method stores what is wanted in the module's fields and
 * wakes one of four workers; the worker fetches that input through a callback and returns its
 * result to an OnGet method, which puts it into the tables. Results lead on to further requests:
 * the counter-demands ask for the current one's goods, and those for the details of the lot. A
 * submission uses the same path, with FIdNewDemand making the next page request the new details
 * and FIdNewGood making their arrival unlock the screen. Places, makers and delivery terms come
 * from direct calls on the main client instead.
 */
#include "demands/DemandsDataModule.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "base/Utility.h"
#include "core/GlobalDataModule.h"
#include "demands/DemandTables.h"
#include "demands/Utf8Text.h"
#include "server/TextTable.h"

#include <QItemSelectionModel>
#include <QSet>

using textlayout::Column;
using textlayout::Read;
using vemlo::FieldType;
using vemlo::MemTable;
using vemlo::MemTableModel;

namespace {

// Places of a lot: an id that does not read is 0.
const Column kLocationLayout[2] = {
    {0, "ID", FieldType::Integer, 0, Read::Lenient, 0},
    {1, "Name", FieldType::String, 255},
};

// The lot number is the key by which a reload finds the selected row again and by which the
// countdown matches its two tables.
const QString kNumLot = QStringLiteral("NumLot");

} // namespace

// The units' messages and questions, handed to the screen's callbacks.
class TDemandsDataModule::Dialogs final : public demands::TDemandDialogs {
public:
    // Keeps a reference to the module's callbacks, not a copy, so it must not be used after they
    // are gone.
    explicit Dialogs(const TDemandsCallbacks& callbacks) : cb_(callbacks) {}
    void information(const QString& caption, const QString& text) override {
        if (cb_.Information)
            cb_.Information(caption, text);
    }
    void error(const QString& caption, const QString& text) override {
        if (cb_.Message)
            cb_.Message(caption, text);
    }
    // Without a Question callback the answer is No, so a question that cannot be put to the trader
    // does not count as consent.
    bool question(const QString& caption, const QString& text) override {
        return cb_.Question && cb_.Question(caption, text);
    }

private:
    const TDemandsCallbacks& cb_;
};

// The order of construction matters: fields come before the indexes and model columns that name
// them, the context before the units that hold a reference to it, and the workers last, because
// their callbacks reach into the tables and units.
TDemandsDataModule::TDemandsDataModule(TGlobalDataModule& global, TDemandsCallbacks callbacks,
                                       TDemandsOptions options)
    : FGlobal(global), FCallbacks(std::move(callbacks)), FNow(std::move(options.now)) {
    // Without a clock in the options the time is the exchange's clock plus the settings'
    // correction. Both are read at each call, so a changed correction takes effect at the next
    // countdown.
    if (!FNow)
        FNow = [this] { return ExchangeNow() + FGlobal.AppSettings->DeltaTime(); };
    demands::defineDemands(cdsDemands);
    demands::defineDatePost(cdsDatePost);
    demands::defineDemandInfo(cdsDemandInfo);
    demands::defineCombinedDemands(cdsCombinedDemands);
    demands::defineAlterDemands(cdsAlterDemands);
    demands::defineAlterCombinedDemands(cdsAlterCombinedDemands);
    demands::defineCurrency(cdsCurrency);
    demands::defineCountryFirmMade(cdsCountryFirmMade);
    demands::defineLocation(cdsLocation);
    demands::defineUslPostLink(cdsUslPostLink);
    // The index keys are field names, so these calls have to follow the definitions above. The
    // lot's goods are keyed on the lot number and then on the good.
    cdsCombinedDemands.setIndex({{kNumLot}, {QStringLiteral("IdGood")}});
    cdsAlterDemands.setIndex({{kNumLot}});
    cdsAlterCombinedDemands.setIndex({{QStringLiteral("IdGood")}});
    for (MemTableModel* m : {&dsDemands, &dsDatePost, &dsDemandInfo, &dsCombinedDemands, &dsAlterDemands,
                             &dsAlterCombinedDemands, &dsCurrency, &dsCountryFirmMade, &dsLocation, &dsUslPostLink})
        demands::addAllColumns(*m);
    // Gives the conditions and periods a defined content before the first details arrive, as the
    // pricing and submission units can already reach those of the lot through the context.
    ClearPaymentCondition(FPaymentCondition);
    ClearDeliveryPeriod(FDeliveryPeriod);
    ClearPaymentCondition(FAlterPaymentCondition);
    ClearDeliveryPeriod(FAlterDeliveryPeriod);

    const TAppSettings& settings = *global.AppSettings;
    const TTraderHeader& header = global.SOAPHeader;

    // The pricing and submission units work on these tables and this state; the module refreshes its
    // item models when an operation ends and leads the screen's lock and page refresh.
    FDialogs = std::make_unique<Dialogs>(FCallbacks);
    // The context connects the units to this module's own state. A submission leaves its new
    // demand in FIdNewDemand and FIdNewGood, on which submitted and the OnGet handlers act later.
    // The lambdas read FBtnID and the running count when they are called, so the units see the
    // present mode and loading state, not those at construction.
    FContext.reset(new demands::TDemandContext{
        .settings = settings,
        .server = global.HTTPRIOMAIN(),
        .header = global.SOAPHeader,
        .periodData = global.PeriodData,
        .paymentCondition = FPaymentCondition,
        .deliveryPeriod = FDeliveryPeriod,
        .idNewDemand = FIdNewDemand,
        .idNewGood = FIdNewGood,
        .dialogs = *FDialogs,
        .sendHeader = [this] { sendHeader(); },
        .sessionType = [] { return CurrentSessionType; },
        .actionMode = [this] { return FBtnID; },
        .detailsLoading = [this] { return FDemandInfoIsRunning > 0; },
        .setPriceStep =
            [this](double step, const QString& act, const QString& currency, bool refresh) {
                if (FCallbacks.SetPriceStep)
                    FCallbacks.SetPriceStep(step, act, currency, refresh);
            },
        .lockInterface =
            [this](bool lock) {
                if (FCallbacks.LockInterface)
                    FCallbacks.LockInterface(lock);
            },
        .errorFrame = [this](const std::exception& e) { reportError(e); },
        .updateDemands = [this] { UpdateDemands(FrameNum()); },
        .updateAlterDemands = [this] { UpdateAlterDemands(); },
        .valuesChanged = [this] { priceValuesChanged(); },
    });
    const demands::TDemandTables tables{cdsDemandInfo, cdsCombinedDemands, cdsCurrency,           cdsCountryFirmMade,
                                        cdsDemands,    cdsAlterDemands,    cdsAlterCombinedDemands};
    // Pricing has to exist before submission, which keeps a reference to it. Both receive the same
    // tables, so what one writes the other reads.
    FPricing = std::make_unique<demands::TDemandPricing>(tables, *FContext);
    FSubmission = std::make_unique<demands::TDemandSubmission>(*FPricing, tables, *FContext);
    auto error = [this](const std::exception& e) { reportError(e); };

    // The input is collected by a callback, so UpdateDemands only has to store the filter and wake
    // the worker. The period's state and times come from the global data along with it.
    FDemandsThread = std::make_unique<TGetDemandsThread>(
        settings, header,
        [this] {
            const TPeriodData& period = FGlobal.PeriodData;
            return TDemandsInput{FFilter,        PageRowCount,          TradeDirection, CurrentSessionType,
                                 period.per_ID_State, period.per_Sound_Time_Begin};
        },
        [this](TDemandsPage&& page) { OnGetDemands(std::move(page)); },
        [this](int running) { FDemandsIsRunning = running; }, error, options.clock);

    FDemandInfoThread = std::make_unique<TGetDemandInfoThread>(
        settings, header, CurrentSessionType,
        [this] {
            // The client chosen in the trader's client list, as an integer (0 when none or not a number).
            int client = 0;
            // The client table is not defined by this module, so the field is looked up with
            // findField and a negative index leaves the client at 0. As text, " 17 " gives 17 and
            // "A17" gives 0.
            const MemTable& clients = FGlobal.cdsTraderClients;
            const int f = clients.findField(QStringLiteral("CodeClient"));
            if (f >= 0 && clients.hasCurrent())
                client = clients.asString(f).trimmed().toInt();
            return TDemandInfoInput{FIdDemand, FBtnID, client};
        },
        [this](TDemandInfoResult&& info) { OnGetDemandInfo(std::move(info)); },
        [this](int running) { FDemandInfoIsRunning = running; },
        [this](const std::exception& e) {
            // The old details go before the error is reported, so the panel does not keep showing
            // a demand other than the one asked for. This empties the counter-demands too.
            ClearDemandInfo();
            reportError(e);
        },
        options.clock);

    // FIdGood is set by UpdateAlterDemands before it wakes this worker; FIdAlterDemand plays the
    // same part for the next one, set by UpdateAlterDemandInfo.
    FAlterDemandsThread = std::make_unique<TGetAlterDemandsThread>(
        settings, header, [this] { return TAlterDemandsInput{FIdGood}; },
        [this](MemTable&& t) { OnGetAlterDemands(std::move(t)); },
        [this](int running) { FAlterDemansIsRunning = running; }, error, options.clock);

    FAlterDemandInfoThread = std::make_unique<TGetAlterDemandInfoThread>(
        settings, header, CurrentSessionType, [this] { return TAlterDemandInfoInput{FIdAlterDemand}; },
        [this](TAlterDemandInfoResult&& info) { OnGetAlterDemandInfo(std::move(info)); },
        [this](int running) { FAlterDemandInfoIsRunning = running; }, error, options.clock);
}

TDemandsDataModule::~TDemandsDataModule() {
    // Stopped (and joined) before the tables they hand over to go.
    FDemandsThread.reset();
    FDemandInfoThread.reset();
    FAlterDemandsThread.reset();
    FAlterDemandInfoThread.reset();
}

// The selections let a reload bring the chosen row back by its lot number. They are not owned here
// and must stay valid for as long as pages and counter-demands can arrive.
void TDemandsDataModule::setSelectionModels(QItemSelectionModel* demands, QItemSelectionModel* alterDemands) {
    FDemandsSelection = demands;
    FAlterSelection = alterDemands;
}

// The screen's callback replaces the global sending; the two are not done together.
void TDemandsDataModule::sendHeader() {
    if (FCallbacks.SendSOAPHeader)
        FCallbacks.SendSOAPHeader();
    else
        FGlobal.SendSOAPHeader();
}

// Sends the header before giving out the client, so direct calls should take the client from here
// and not from HTTPRIOMAIN.
IBrovServer& TDemandsDataModule::MainClient() {
    sendHeader();
    return FGlobal.HTTPRIOMAIN();
}

void TDemandsDataModule::reportError(const std::exception& error) {
    if (FCallbacks.Error)
        FCallbacks.Error(error);
}

// The units write straight into the tables, and the models learn of it only here. The details
// table shows one demand, hence row 0. No reset is made, since rows were neither added nor
// removed.
void TDemandsDataModule::priceValuesChanged() {
    dsDemandInfo.rowChanged(0);
    dsCombinedDemands.valuesChanged();
    dsAlterDemands.valuesChanged(); // FillAlterPrices writes the chosen counter-demand's prices
}

// --- submissions ----------------------------------------------------------------------------------------

demands::TSubmitOutcome TDemandsDataModule::submitted(demands::TSubmitOutcome outcome) {
    // The details of the demand on the page unlock the screen when they arrive; when none will be asked
    // for (nothing sent, or a refusal with no demand to show) the screen is unlocked now and no later
    // details are taken for those of a submission.
    if (outcome == demands::TSubmitOutcome::NotSent || FIdNewDemand <= 0) {
        FIdNewGood = 0;
        if (FCallbacks.LockInterface)
            FCallbacks.LockInterface(false);
    }
    return outcome;
}

// The unit finishes first, because submitted then reads the FIdNewDemand it left behind. With
// outcome Sent and 512 in that field, the lock stays until the page has arrived and the details of
// 512 after it; with 0 the screen is unlocked at once.
demands::TSubmitOutcome TDemandsDataModule::UpdateEditDemand(const QString& AActValue) {
    return submitted(FSubmission->UpdateEditDemand(AActValue));
}

demands::TSubmitOutcome TDemandsDataModule::UpdateAddDemand(const QString& AActValue) {
    return submitted(FSubmission->UpdateAddDemand(AActValue));
}

demands::TSubmitOutcome TDemandsDataModule::UpdateAddAlterDemand(const QString& AActValue) {
    return submitted(FSubmission->UpdateAddAlterDemand(AActValue));
}

// --- the list ------------------------------------------------------------------------------------------

void TDemandsDataModule::UpdateDemands(int frameNum) {
    // The number stays in the filter, which is where the worker's input takes the page from.
    FFilter.FrameNum = frameNum;
    FDemandsThread->wake();
}

// Another owner or type makes a different list, in which the former page number means nothing, so
// it starts at page 1.
void TDemandsDataModule::FilterOwnDemands(int idTrader, int type) {
    FFilter.IdTrader = idTrader;
    FFilter.DemandsType = type;
    FFilter.FrameNum = 1;
    UpdateDemands(1);
}

// The page asked for is the one the filter holds after SetSearch, so whether a new search returns
// to the first page is decided there and not here.
void TDemandsDataModule::FiltringData(int filterNumLot, const QString& filterNameGood, const QString& filterSort,
                                      const QString& filterUslPost, const QString& filterUnit,
                                      const QString& filterCurrency, double filterLotValue, double filterPrice,
                                      int filterOrderBy) {
    FFilter.SetSearch(filterNumLot, filterNameGood, filterSort, filterUslPost, filterUnit, filterCurrency,
                      filterLotValue, filterPrice, filterOrderBy);
    UpdateDemands(FFilter.FrameNum);
}

void TDemandsDataModule::SetOrderBy(int orderBy) {
    FFilter.FilterOrderBy = orderBy;
    UpdateDemands(1);
}

// The steps build on each other: the count corrects the page number, the tables are replaced, a
// submitted demand's details are requested, and only then is the screen refreshed from the
// finished state.
void TDemandsDataModule::OnGetDemands(TDemandsPage&& page) {
    FDemandsCount = page.DemandsCount;
    // The page on display is not asked for again: the next refresh asks for the corrected number.
    FFilter.CorrectFrameNum(FDemandsCount, PageRowCount);

    dsDatePost.reset([&] { cdsDatePost.copyFrom(page.DatePost); });
    // A lot may stand in another row on the new page, so the selection is restored by lot number
    // and not by position.
    dsDemands.resetKeepingSelection(FDemandsSelection, {kNumLot}, [&] {
        cdsDemands.copyFrom(page.Demands);
        cdsDemands.first();
    });
    // Has to come before FIdNewDemand is zeroed. A correction can keep the id already on display,
    // say 512 again, and UpdateDemandInfo would return early for it as a repetition if
    // FIdNewDemand were no longer above 0. The zero afterwards stops later pages from asking
    // again.
    if (FIdNewDemand > 0)
        UpdateDemandInfo(FIdNewDemand, FBtnID);
    FIdNewDemand = 0;

    // This counts the rows of the page received, whereas FDemandsCount is the number reported with
    // the page and used for the paging.
    FGetDemandsCount = cdsDemands.rowCount();
    if (FCallbacks.RefreshInterface)
        FCallbacks.RefreshInterface();
}

// Run for each tick of the countdown. It does nothing unless the period is active and there are
// demands to count down.
void TDemandsDataModule::UpdateTimeInDemands() {
    if (cdsDatePost.isEmpty() || FGlobal.PeriodData.per_ID_State != trading::PeriodState::Active)
        return;
    const double now = FNow();
    const double life = FGlobal.PeriodData.per_Sound_Time_Begin;

    // Collected once as a set, so that the test for each demand does not scan the countdown table
    // again.
    QSet<qint64> counted;
    const int dNumLot = cdsDatePost.fieldIndex(kNumLot);
    counted.reserve(cdsDatePost.rowCount());
    for (int r = 0; r < cdsDatePost.rowCount(); ++r)
        counted.insert(cdsDatePost.rowAt(r).asInteger(dNumLot));

    const int fNumLot = cdsDemands.fieldIndex(kNumLot);
    const int fPosted = cdsDemands.fieldIndex(QStringLiteral("DatePost"));
    const int fBuy = cdsDemands.fieldIndex(QStringLiteral("BuyCount"));
    const int fTime = cdsDemands.fieldIndex(QStringLiteral("Time"));
    // The loop moves the table's current row to write into it. Other methods take the focused lot
    // from that row, so the position is remembered and restored.
    const int current = cdsDemands.recNo();
    for (int r = 0; r < cdsDemands.rowCount(); ++r) {
        const vemlo::RowView row = cdsDemands.rowAt(r);
        if (!counted.contains(row.asInteger(fNumLot)))
            continue;
        // The second argument is the time left: with a life of 10 minutes and a demand posted 4
        // minutes ago, 10 - 4 gives 6 minutes. After 12 minutes it is -2, passed on as a negative
        // value, so remainingTimeText has to deal with it.
        const QString time =
            demands::remainingTimeText(row.asInteger(fBuy), life - (now - row.asDateTime(fPosted)));
        // An unchanged text is skipped, which spares the row an edit and a post.
        if (time == row.asString(fTime))
            continue;
        cdsDemands.moveTo(r);
        cdsDemands.edit();
        cdsDemands.setValue(fTime, time);
        cdsDemands.post();
    }
    if (current >= 0)
        cdsDemands.moveTo(current); // the rows neither moved nor changed in number
    // One notice for the whole column after the loop, in place of one for each row written.
    dsDemands.columnChanged(QStringLiteral("Time"));
}

// --- details ---------------------------------------------------------------------------------------------

void TDemandsDataModule::UpdateDemandInfo(int idDemand, int btnID) {
    // Nothing is shown and nothing is wanted. If demand 7 is shown and 0 is asked for, the method
    // goes on, and outside the counter-demand queue it empties the panel.
    if (FIdDemand <= 0 && idDemand <= 0)
        return;
    if (idDemand == FIdDemand && FIdNewDemand <= 0 && btnID == FBtnID)
        return; // these details are shown already
    // Stored before the wake, because the worker's input callback reads both fields.
    FIdDemand = idDemand;
    FBtnID = btnID;
    const bool queue = btnID == trading::ActionMode::CounterDemandQueue;
    // In the queue the chosen counter-demand decides, not the id: details are requested even for
    // idDemand 0 as long as cdsAlterDemands has a current row, and without one the tables are
    // emptied even for a positive id.
    if ((idDemand > 0 && !queue) || (queue && cdsAlterDemands.hasCurrent())) {
        FDemandInfoThread->wake();
    } else {
        demands::emptyTable(cdsDemandInfo, dsDemandInfo);
        demands::emptyTable(cdsCombinedDemands, dsCombinedDemands);
    }
}

// Unlike UpdateDemandInfo it loads or empties by the id alone, in the counter-demand queue as
// well. There a positive id loads the details even when no counter-demand is current.
void TDemandsDataModule::UpdateDemandInfoForBtn(int idDemand, int btnID) {
    if (FIdDemand <= 0 && idDemand <= 0)
        return;
    // The counter-demand queue shows the lot beside the counter-demand chosen: never a repetition.
    if (btnID != trading::ActionMode::CounterDemandQueue && idDemand == FIdDemand && FIdNewDemand <= 0 &&
        btnID == FBtnID)
        return;
    FIdDemand = idDemand;
    FBtnID = btnID;
    if (idDemand > 0) {
        FDemandInfoThread->wake();
    } else {
        demands::emptyTable(cdsDemandInfo, dsDemandInfo);
        demands::emptyTable(cdsCombinedDemands, dsCombinedDemands);
    }
}

// Only notes the id and loads nothing. A following UpdateDemandInfo with this id and the mode
// unchanged counts as a repetition, unless a submission is pending.
void TDemandsDataModule::UpdateDemandInfoForAddDemand(int idDemand) { FIdDemand = idDemand; }

// With the id back at 0, the next request for a positive id cannot be mistaken for a repetition.
// The tables keep their contents.
void TDemandsDataModule::SetDefaultDemandId() {
    FIdDemand = 0;
    FBtnID = trading::ActionMode::Information;
}

// The tables and conditions are replaced first, since the counter-demand's prices and the price
// step are then worked out from the new rows.
void TDemandsDataModule::OnGetDemandInfo(TDemandInfoResult&& info) {
    demands::replaceTable(cdsDemandInfo, dsDemandInfo, info.DemandInfo);
    demands::replaceTable(cdsCombinedDemands, dsCombinedDemands, info.CombinedDemands);
    demands::replaceTable(cdsCurrency, dsCurrency, info.Currency);
    demands::replaceTable(cdsCountryFirmMade, dsCountryFirmMade, info.CountryFirmMade);
    FPaymentCondition = info.PaymentCondition;
    FDeliveryPeriod = info.DeliveryPeriod;
    FDemandRecord = std::move(info.Demand);

    // In the counter-demand queue the chosen counter-demand's prices are laid beside the lot's (and its
    // real VAT amount replaces the list's zero).
    if (FBtnID == trading::ActionMode::CounterDemandQueue)
        FPricing->FillAlterPrices();

    if (FCallbacks.SetPriceStep) {
        FCallbacks.SetPriceStep(cdsDemandInfo.asFloat(QStringLiteral("PriceStep")),
                                cdsDemandInfo.asString(QStringLiteral("ActValue")),
                                cdsDemandInfo.asString(QStringLiteral("Valuta")), true);
    }
    // A non-zero FIdNewGood marks a submission still waiting for its details. Details requested by
    // mere browsing find 0 here and leave the lock as it is.
    if (FIdNewGood != 0 && FCallbacks.LockInterface)
        FCallbacks.LockInterface(false); // the details of the demand just submitted
    FIdNewGood = 0;
}

// --- counter-demands ---------------------------------------------------------------------------------------

void TDemandsDataModule::UpdateAlterDemands() {
    // The good comes from the focused row of the demand list. The server is asked only if that row
    // also has AlterDemand above 0; otherwise the counter-demands, the details and both goods
    // tables are emptied.
    FIdGood = int(cdsDemands.asInteger(QStringLiteral("IdGood")));
    if (FIdGood > 0 && cdsDemands.asInteger(QStringLiteral("AlterDemand")) > 0) {
        FAlterDemandsThread->wake();
        return;
    }
    demands::emptyTable(cdsAlterDemands, dsAlterDemands);
    demands::emptyTable(cdsDemandInfo, dsDemandInfo);
    demands::emptyTable(cdsCombinedDemands, dsCombinedDemands);
    demands::emptyTable(cdsAlterCombinedDemands, dsAlterCombinedDemands);
    // No worker's answer follows on this path, so the screen is told directly.
    if (FCallbacks.GetAlterDemandInfo)
        FCallbacks.GetAlterDemandInfo();
}

void TDemandsDataModule::OnGetAlterDemands(MemTable&& alterDemands) {
    // The selection is kept by lot number as in the demand list, and the current counter-demand's
    // goods are then requested at once.
    dsAlterDemands.resetKeepingSelection(FAlterSelection, {kNumLot}, [&] {
        cdsAlterDemands.copyFrom(alterDemands);
        cdsAlterDemands.first();
    });
    UpdateAlterDemandInfo(int(cdsAlterDemands.asInteger(QStringLiteral("IdDemand"))));
}

// An id of 0 or less means that no counter-demand is chosen: the details and both goods tables are
// emptied, while the list of counter-demands stays.
void TDemandsDataModule::UpdateAlterDemandInfo(int idAlterDemand) {
    FIdAlterDemand = idAlterDemand;
    if (FIdAlterDemand > 0) {
        FAlterDemandInfoThread->wake();
        return;
    }
    demands::emptyTable(cdsDemandInfo, dsDemandInfo);
    demands::emptyTable(cdsCombinedDemands, dsCombinedDemands);
    demands::emptyTable(cdsAlterCombinedDemands, dsAlterCombinedDemands);
    if (FCallbacks.GetAlterDemandInfo)
        FCallbacks.GetAlterDemandInfo();
}

// The counter-demand's goods and conditions are stored before the lot's details are requested, so
// they are in place when OnGetDemandInfo has FillAlterPrices lay the two side by side.
void TDemandsDataModule::OnGetAlterDemandInfo(TAlterDemandInfoResult&& info) {
    demands::replaceTable(cdsAlterCombinedDemands, dsAlterCombinedDemands, info.AlterCombinedDemands);
    FAlterPaymentCondition = info.PaymentCondition;
    FAlterDeliveryPeriod = info.DeliveryPeriod;
    FAlterDemandRecord = std::move(info.Demand);
    UpdateDemandInfoForAlter();
}

// Passes the IdDemand of the lot, not that of the counter-demand, since the panel shows the lot
// with the counter-demand beside it. The form for buttons is used because it does not take a
// request in this mode for a repetition.
void TDemandsDataModule::UpdateDemandInfoForAlter() {
    if (cdsAlterDemands.hasCurrent()) {
        UpdateDemandInfoForBtn(int(cdsDemands.asInteger(QStringLiteral("IdDemand"))),
                               trading::ActionMode::CounterDemandQueue);
        return;
    }
    demands::emptyTable(cdsDemandInfo, dsDemandInfo);
    demands::emptyTable(cdsCombinedDemands, dsCombinedDemands);
}

// --- direct calls --------------------------------------------------------------------------------------------

void TDemandsDataModule::GetAllLocation(int idSession, int numLot) {
    // The call runs on the calling thread. The answer is checked and read into a table of its own
    // before the shown one is replaced, so an exception on the way leaves the former places in
    // view.
    std::string response, errMsg;
    int errCode = 0;
    MainClient().GetLocationListLot(idSession, numLot, response, errMsg, errCode);
    CheckError(errCode, errMsg);
    MemTable built;
    demands::defineLocation(built);
    textlayout::applyLayout(TextTable(response), kLocationLayout, built);
    demands::replaceTable(cdsLocation, dsLocation, built);
}

void TDemandsDataModule::GetCountryFirmMadeToclient() {
    const TTraderHeader& h = FGlobal.SOAPHeader;
    std::string response, errMsg;
    int errCode = 0; // a refusal leaves the list to whatever came back
    // IdClient is text in the details table; anything that is not a number is sent as 0.
    MainClient().GetCountryMaker(h.Session_ID, int(cdsDemandInfo.asInteger(QStringLiteral("IdDemand"))),
                                 int(cdsDemandInfo.asInteger(QStringLiteral("IdGood"))), h.ID_Trader,
                                 cdsDemandInfo.asString(QStringLiteral("IdClient")).trimmed().toInt(),
                                 response, errMsg, errCode);
    // The maker entered in the panel was chosen from the former list, so it is cleared before the
    // new pairs are loaded.
    if (cdsDemandInfo.hasCurrent()) {
        const int row = cdsDemandInfo.recNo();
        cdsDemandInfo.edit();
        cdsDemandInfo.setValue(QStringLiteral("CountryFirmMade"), QString());
        cdsDemandInfo.post();
        dsDemandInfo.rowChanged(row);
    }
    GetCountryFirmMade(response);
}

// Replaces the pairs from an answer text already at hand, without calling the server.
void TDemandsDataModule::GetCountryFirmMade(std::string_view countryString) {
    MemTable built;
    demands::defineCountryFirmMade(built);
    demands::parseCountryFirmMade(countryString, built);
    demands::replaceTable(cdsCountryFirmMade, dsCountryFirmMade, built);
}

void TDemandsDataModule::GetIncotermDeliveryLink() {
    std::string response, errMsg;
    int errCode = 0;
    MainClient().GetIncotermDeliveryLink(int(cdsDemands.asInteger(QStringLiteral("IdGood"))), response,
                                         errMsg, errCode);
    // Unlike GetAllLocation, this checks the code only if a message came with it. A code without a
    // text is passed over, and the terms are loaded from whatever the response holds.
    if (!errMsg.empty())
        CheckError(errCode, errMsg);
    MemTable built;
    demands::defineUslPostLink(built);
    textlayout::applyLayout(TextTable(response), demands::kUslPostLinkLayout, built);
    demands::replaceTable(cdsUslPostLink, dsUslPostLink, built);
}

// The goods of the counter-demand, the currencies, makers, places and delivery terms stay.
// FIdDemand and FBtnID are not touched either; SetDefaultDemandId resets those.
void TDemandsDataModule::ClearAllDataSets() {
    demands::emptyTable(cdsDemands, dsDemands);
    demands::emptyTable(cdsDemandInfo, dsDemandInfo);
    demands::emptyTable(cdsAlterDemands, dsAlterDemands);
    demands::emptyTable(cdsCombinedDemands, dsCombinedDemands);
    demands::emptyTable(cdsDatePost, dsDatePost);
    // The counts and the page number go to 0 before the refresh, so that the screen does not draw
    // paging for a list that is gone.
    FDemandsCount = 0;
    FGetDemandsCount = 0;
    FFilter.FrameNum = 0;
    if (FCallbacks.RefreshInterface)
        FCallbacks.RefreshInterface();
}

// Empties the details, the lot's goods and the counter-demands but leaves the demand list and its
// countdown alone; the details worker's error handler relies on that to keep the page usable.
void TDemandsDataModule::ClearDemandInfo() {
    demands::emptyTable(cdsDemandInfo, dsDemandInfo);
    demands::emptyTable(cdsAlterDemands, dsAlterDemands);
    demands::emptyTable(cdsCombinedDemands, dsCombinedDemands);
}
