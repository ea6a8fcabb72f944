// The broker's side of the stand-in's trading server: the periods and the stage of the live sessions moved by
// hand (they move the session clock itself, so a trainer can run a session from any SOAP tool), the deal
// operations, the look-ups that name the parties, and the section's own lists. The meanings are those of
// docs/stand-in-exchange.md. The administrative and deal operations and the look-ups that name parties are
// the broker's: a trader is refused with ErrCode 1.
#include "exchange/Administration.h"

#include "exchange/SessionClock.h"
#include "exchange/Store.h"
#include "exchange/TextRows.h"
#include "exchange/TradingService.h"

#include "soap/Errors.h"

#include <cmath>

namespace exchange {

namespace {

using namespace trading;
using I = std::int64_t;

// GetActiveTradersList refuses a larger page instead of cutting it down.
constexpr int kMaxPageRows = 500;

// Returns true so that an operation can end with one return statement. The message is cleared
// because the caller's string may hold an older text. ErrCode::Ok still finds the list of codes
// although the parameter has the same name, since a lookup before :: ignores variables.
bool ok(int& ErrCode, std::string& ErrMsg) {
    ErrCode = ErrCode::Ok;
    ErrMsg.clear();
    return true;
}

// The counterpart of ok(): fills both outputs and returns false, so a failed check is a single
// return.
bool refuse(int& ErrCode, std::string& ErrMsg, std::string text) {
    ErrCode = kErrRefused;
    ErrMsg = std::move(text);
    return false;
}

std::string no(int n) { return "№ " + std::to_string(n); }

bool isBrokerSide(int role) { return role == Role::Broker || role == Role::BrokerAssistant; }

// The header's session when the clock runs it; otherwise the refusal is set.
std::optional<SessionRow> liveSession(Store& store, int sessionId, int& ErrCode, std::string& ErrMsg) {
    auto s = store.session(sessionId);
    // The comma operator runs refuse() for its outputs, drops its false and returns an empty
    // optional.
    if (!s) return refuse(ErrCode, ErrMsg, "Торговая сессия " + no(sessionId) + " не найдена"), std::nullopt;
    if (s->stage)
        return refuse(ErrCode, ErrMsg,
                      "Сессия " + no(sessionId) + " не ведётся по часам биржи: её периоды и стадия не меняются"),
               std::nullopt;
    return s;
}

// "Ковалёв Андрей Николаевич (ОАО «ДМЗ»), клиент ДМЗ-01": a party as the broker's look-ups name it.
std::string partyText(Database& db, int traderId, const std::string& clientCode) {
    const auto r = db.queryOne("SELECT t.full_name, f.name_sh FROM traders t JOIN firms f ON f.id = t.firm_id "
                               "WHERE t.id = ?",
                               {I(traderId)});
    // The join yields no row when the trader or the trader's firm is missing; the party is then an
    // empty text, not an error.
    if (!r) return {};
    std::string text = r->text(0) + " (" + r->text(1) + ")";
    if (!clientCode.empty()) text += ", клиент " + clientCode;
    return text;
}

std::string branchName(Database& db, int branchId) {
    const auto r = db.queryOne("SELECT name FROM branches WHERE id = ?", {I(branchId)});
    return r ? r->text(0) : std::string();
}

// The pause after the second period already counts as over, and a finished stage counts whatever
// the period is. So the second period while active gives false, the second in pause gives true,
// and the third gives true in any state.
bool periodTwoOver(const ClockReading& r) {
    if (r.stage == SessionStage::Finished || r.periodType > PeriodType::Second) return true;
    return r.periodType == PeriodType::Second &&
           (r.periodState == PeriodState::Pause || r.periodState == PeriodState::Finished);
}

// Zero does not have to pass here: SetSessionStage handles it before asking.
bool validStage(int stage) {
    switch (stage) {
    case SessionStage::Formed:
    case SessionStage::Registration:
    case SessionStage::Finished:
    case SessionStage::Trading:
    case SessionStage::Summing: return true;
    default: return false;
    }
}

// Relies on the period types being consecutive. The limits matter beyond the message, because a
// type less one is used as an index into the configured lengths.
bool validPeriod(const TPeriodData& p) {
    return p.per_ID_Type_Period >= PeriodType::First && p.per_ID_Type_Period <= PeriodType::Fourth;
}
bool validState(int state) { return state >= PeriodState::NotActive && state <= PeriodState::Finished; }

const char* const kUnknownPeriod = "Торговый период должен быть от 1 до 4";
const char* const kUnknownState =
    "Состояние периода должно быть от 0 до 4 (не активен, остановлен, пауза, активен, завершён)";

} // namespace

// Can be repeated on an existing database. Both primary keys carry rules used below: one row per
// session is what the upsert in SetControlActiveSession conflicts on, and one fixing per deal is
// what lets FixedDeals skip deals already fixed.
void createAdministrationTables(Database& db) {
    db.script(R"sql(
CREATE TABLE IF NOT EXISTS session_admission(session_id INTEGER PRIMARY KEY, violation INTEGER NOT NULL,
                                             deposit INTEGER NOT NULL);
-- A deal the broker fixed (confirmed): it cannot be deleted until the fixing is undone.
CREATE TABLE IF NOT EXISTS deal_fixing(deal_id INTEGER PRIMARY KEY REFERENCES deals(id), fixed REAL NOT NULL,
                                       trader_id INTEGER NOT NULL);
)sql");
}

AdmissionControl admissionControl(Database& db, int sessionId) {
    const auto r = db.queryOne("SELECT violation, deposit FROM session_admission WHERE session_id = ?", {I(sessionId)});
    // A row exists only once the broker has set the flags; until then the session has the default
    // values of AdmissionControl.
    return r ? AdmissionControl{r->i32(0), r->i32(1)} : AdmissionControl{};
}

// The role can be checked only after authorize() has filled in the trader. On failure the code and
// message are already set, so callers just return false.
bool TradingService::authorizeBroker(const Context& ctx, Trader& trader, int& ErrCode, std::string& ErrMsg) {
    if (!authorize(ctx, trader, ErrCode, ErrMsg)) return false;
    if (!isBrokerSide(trader.role)) return refuse(ErrCode, ErrMsg, "Операция доступна только маклеру биржи");
    return true;
}

// --- periods and stages ---

bool TradingService::GetPeriods(Context& ctx, int id_type_market, std::string& Response, std::string& ErrMsg,
                                int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        // One reading serves all rows, so the periods of different sessions agree even if the
        // clock moves on meanwhile.
        const auto r = clock_.read();
        const auto& cfg = clock_.config();
        // The distance from one period's start to the next, as a fraction of a day, because the
        // times here are counted in days. A period of 3600 s with a pause of 600 s gives 4200 /
        // 86400, about 0.0486. Types start at 1 and the arrays at 0.
        auto span = [&](int type) {
            return (cfg.periodSeconds[std::size_t(type - 1)] + cfg.pauseSeconds[std::size_t(type - 1)]) / 86400.0;
        };
        for (const auto& s : store_.sessions()) {
            // A market type of 0 asks for the sessions of all markets.
            if (id_type_market != 0 && s.typeMarket != id_type_market) continue;
            for (int type = PeriodType::First; type <= PeriodType::Fourth; ++type) {
                int state = PeriodState::NotActive;
                double begin = 0;
                if (!s.stage) {
                    // As things stand: the periods before the current one are over, the later ones to come.
                    state = type < r.periodType ? PeriodState::Finished
                                                : type == r.periodType ? r.periodState : PeriodState::NotActive;
                    // The current period's start is the anchor, and at most one of the two loops
                    // runs. With period 2 current, type 4 adds the spans of 2 and 3, while type 1
                    // subtracts the span of 1. Configured lengths are used, so the other starts
                    // are calculated, not recorded.
                    begin = r.timeBegin;
                    for (int t = r.periodType; t < type; ++t) begin += span(t);
                    for (int t = type; t < r.periodType; ++t) begin -= span(t);
                } else {
                    // A session of another day keeps its day: 10:00 on, the periods one after another.
                    if (*s.stage == SessionStage::Finished) state = PeriodState::Finished;
                    // The configured lead comes on top of ten o'clock: with a lead of 600 s the
                    // first period begins at 10:10. The seconds are divided by 86400 to be added
                    // to a date in days.
                    begin = r.sessionDate + s.dayOffset + (10.0 * 3600 + cfg.leadSeconds) / 86400.0;
                    for (int t = PeriodType::First; t < type; ++t) begin += span(t);
                }
                const bool current = !s.stage && type == r.periodType;
                // The row's own number joins session and period: session 7, period 3 gives 73. It
                // stays unique because a type is a single digit.
                rows.field(s.id * 10 + type).field(s.id).field(type).field(periodName(type)).field(state)
                    .field(formatDateTime(begin)).field(cfg.periodSeconds[std::size_t(type - 1)])
                    .field(cfg.pauseSeconds[std::size_t(type - 1)]).field(current ? 1 : 0).endRow();
            }
        }
    });
}

bool TradingService::SetPeriod(Context& ctx, const TSessionData&, const TPeriodData& PeriodData,
                               std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    // The session is taken from the header; the session data passed as a parameter is not read.
    if (!liveSession(store_, ctx.header->Session_ID, ErrCode, ErrMsg)) return false;
    if (!validPeriod(PeriodData)) return refuse(ErrCode, ErrMsg, kUnknownPeriod);
    if (!validState(PeriodData.per_ID_State)) return refuse(ErrCode, ErrMsg, kUnknownState);
    // The clock takes no session number, so the change applies to every session that runs by it,
    // not just to the one in the header. All checks therefore come before this line.
    clock_.setPeriodState(PeriodData.per_ID_Type_Period, PeriodData.per_ID_State);
    // Each of the four operations that move the clock makes this call after the change and before
    // it answers.
    settleEndedPeriods();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::SetPeriodState(Context& ctx, const TPeriodData& PeriodData, const TSessionData&,
                                    std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    if (!liveSession(store_, ctx.header->Session_ID, ErrCode, ErrMsg)) return false;
    if (!validState(PeriodData.per_ID_State)) return refuse(ErrCode, ErrMsg, kUnknownState);
    // Period 0 in the request means the current one. With period 2 running, 0 and 2 are accepted
    // and 3 is refused.
    const auto r = clock_.read();
    // Only the current period's state: moving to another period is SetPeriod.
    if (PeriodData.per_ID_Type_Period != 0 && PeriodData.per_ID_Type_Period != r.periodType)
        return refuse(ErrCode, ErrMsg,
                      "Сейчас идёт " + std::string(periodName(r.periodType)) +
                          ": состояние меняется только у текущего периода");
    // The type comes from the reading and not from the request, which may hold 0.
    clock_.setPeriodState(r.periodType, PeriodData.per_ID_State);
    settleEndedPeriods();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::SetSessionStage(Context& ctx, TPeriodData& PeriodData, TSessionData& SessionData,
                                     std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    if (!liveSession(store_, ctx.header->Session_ID, ErrCode, ErrMsg)) return false;
    // SessionData is both request and answer: the wanted stage has to be taken out before
    // GetSessionState fills the structure at the end.
    const int stage = SessionData.s_ID_Stage_Session;
    // 0 gives the stage back to the clock's timeline.
    if (stage != 0 && !validStage(stage))
        return refuse(ErrCode, ErrMsg, "Неизвестная стадия торговой сессии: " + std::to_string(stage));
    clock_.setStage(stage == 0 ? std::nullopt : std::optional<int>(stage));
    settleEndedPeriods();
    // The answer shows the state after the change. If the first call fails, the second is skipped,
    // so the first one's code and message are kept.
    return GetPeriodState(ctx, PeriodData, ErrMsg, ErrCode) && GetSessionState(ctx, SessionData, ErrMsg, ErrCode);
}

bool TradingService::SetTraderTime(Context& ctx, TPeriodData& PeriodData, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    if (!liveSession(store_, ctx.header->Session_ID, ErrCode, ErrMsg)) return false;
    const auto r = clock_.read();
    const int length = clock_.config().periodSeconds[std::size_t(r.periodType - 1)];
    // The remaining time arrives as a fraction of a day. Rounding to whole seconds removes the
    // conversion error: 0.0069444 gives 599.996 and so 600.
    const double seconds = std::round(PeriodData.per_Time_Remaind * 86400.0);
    // Written as a negated range so that a value that is not a number is refused too, since every
    // comparison with it is false.
    if (!(seconds >= 0 && seconds <= length))
        return refuse(ErrCode, ErrMsg,
                      "Оставшееся время периода должно быть от 0 до " + std::to_string(length) + " с");
    // The clock itself may decline; the operation then stops before anything is settled.
    if (!clock_.setRemaining(seconds))
        return refuse(ErrCode, ErrMsg, "Время можно изменить только у идущего торгового периода");
    settleEndedPeriods();
    return GetPeriodState(ctx, PeriodData, ErrMsg, ErrCode);
}

bool TradingService::SetControlActiveSession(Context& ctx, int AAdmViolation, int AAdmDeposit, std::string& ErrMsg,
                                             int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    // Looks the session up directly and not through liveSession(), because these flags do not
    // depend on the clock and may be set for a session of another day as well.
    const auto s = store_.session(ctx.header->Session_ID);
    if (!s) return refuse(ErrCode, ErrMsg, "Торговая сессия " + no(ctx.header->Session_ID) + " не найдена");
    if ((AAdmViolation != 0 && AAdmViolation != 1) || (AAdmDeposit != 0 && AAdmDeposit != 1))
        return refuse(ErrCode, ErrMsg, "Признаки контроля допуска принимают значения 0 или 1");
    // The first call for a session inserts its row and later ones overwrite both flags, so no
    // history is kept.
    store_.db().exec("INSERT INTO session_admission(session_id, violation, deposit) VALUES(?, ?, ?) "
                     "ON CONFLICT(session_id) DO UPDATE SET violation = excluded.violation, deposit = excluded.deposit",
                     {I(s->id), I(AAdmViolation), I(AAdmDeposit)});
    return ok(ErrCode, ErrMsg);
}

// --- deals ---

bool TradingService::FixedDeals(Context& ctx, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    const int session = ctx.header->Session_ID;
    auto& db = store_.db();
    return db.transaction([&] {
        // COUNT gives a row even when nothing matches, so the result can be used without a test. A
        // session without deals is refused instead of reporting a fixing of nothing.
        if (db.queryOne("SELECT COUNT(*) FROM deals WHERE session_id = ?", {I(session)})->i32(0) == 0)
            return refuse(ErrCode, ErrMsg, "В торговой сессии " + no(session) + " нет сделок");
        // Deals already fixed are ignored and keep their first time and trader. With 5 deals of
        // which 3 are fixed, a second call adds 2 rows.
        db.exec("INSERT OR IGNORE INTO deal_fixing(deal_id, fixed, trader_id) SELECT id, ?, ? FROM deals "
                "WHERE session_id = ?",
                {clock_.read().curTime, I(t.id), I(session)});
        return ok(ErrCode, ErrMsg);
    });
}

bool TradingService::NoFixedDeals(Context& ctx, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    // Finding nothing to undo is also a success. The session is reached through the deals, as a
    // fixing does not store it.
    store_.db().exec("DELETE FROM deal_fixing WHERE deal_id IN (SELECT id FROM deals WHERE session_id = ?)",
                     {I(ctx.header->Session_ID)});
    return ok(ErrCode, ErrMsg);
}

bool TradingService::CheckDeals(Context& ctx) {
    // No ErrCode to answer with: a refusal is a fault.
    Trader t;
    int code = 0;
    std::string msg;
    if (!authorizeBroker(ctx, t, code, msg)) throw soap::RemoteError("SOAP-ENV:Client", msg);
    // True means at least one deal of the session is still not fixed. A session without deals
    // gives false, the same as one with all deals fixed.
    return store_.db()
               .queryOne("SELECT COUNT(*) FROM deals d WHERE d.session_id = ? AND NOT EXISTS("
                         "SELECT 1 FROM deal_fixing f WHERE f.deal_id = d.id)",
                         {I(ctx.header->Session_ID)})
               ->i32(0) > 0;
}

bool TradingService::Del_Deal(Context& ctx, int p_ID_Deal, int WithStartPrice, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    if (WithStartPrice != 0 && WithStartPrice != 1)
        return refuse(ErrCode, ErrMsg, "Признак возврата к начальной цене принимает значения 0 или 1");
    auto& db = store_.db();
    return db.transaction([&] {
        // Everything needed later is read in one row, including whether a fixing exists, because
        // the deal itself is deleted before its bid and lot are updated.
        const auto d = db.queryOne("SELECT d.lot_id, d.demand_id, d.reg_number, d.session_id, "
                                   "EXISTS(SELECT 1 FROM deal_fixing f WHERE f.deal_id = d.id) FROM deals d "
                                   "WHERE d.id = ?",
                                   {I(p_ID_Deal)});
        if (!d) return refuse(ErrCode, ErrMsg, "Сделка " + no(p_ID_Deal) + " не найдена");
        if (d->i32(3) != ctx.header->Session_ID)
            return refuse(ErrCode, ErrMsg, "Сделка " + d->text(2) + " не относится к выбранной торговой сессии");
        if (d->i32(4))
            return refuse(ErrCode, ErrMsg, "Сделка " + d->text(2) + " зафиксирована: отмените фиксацию, чтобы её удалить");
        const I lot = d->i64(0);
        // The goods go before the deal, so that no row is left pointing at a deleted one.
        db.exec("DELETE FROM deal_goods WHERE deal_id = ?", {I(p_ID_Deal)});
        db.exec("DELETE FROM deals WHERE id = ?", {I(p_ID_Deal)});
        // The deal's bid is withdrawn; from the start price, every other bid too.
        db.exec("UPDATE demands SET status = ? WHERE id = ?", {I(DemandStatus::Withdrawn), d->i64(1)});
        // Suppose bids A and B still stand beside the deal's bid C. With 0 only C is withdrawn and
        // A and B remain; with 1 they are withdrawn too. Counter-demands are left alone in both
        // cases.
        if (WithStartPrice)
            db.exec("UPDATE demands SET status = ? WHERE lot_id = ? AND kind = ? AND status = ?",
                    {I(DemandStatus::Withdrawn), lot, I(DemandKind::Bid), I(DemandStatus::Standing)});
        // The lot returns to trading, so the period of its deal is cleared together with the sold
        // state.
        db.exec("UPDATE lots SET state = ?, deal_period = NULL WHERE id = ?", {I(LotState::Open), lot});
        // Comes last, when the bids and the lot's state are already in their new form.
        market_.refreshLot(int(lot));
        return ok(ErrCode, ErrMsg);
    });
}

bool TradingService::NoDemandForDeal(Context& ctx, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    if (!liveSession(store_, ctx.header->Session_ID, ErrCode, ErrMsg)) return false;
    if (!periodTwoOver(clock_.read()))
        return refuse(ErrCode, ErrMsg, "Снять лоты без спроса можно только после окончания второго торгового периода");
    // Both counters must be zero, so a lot with only counter-demands stays open, and sold lots are
    // not touched. Having no such lot is still a success.
    store_.db().exec("UPDATE lots SET state = ? WHERE session_id = ? AND state = ? AND bid_count = 0 AND "
                     "alter_count = 0",
                     {I(LotState::Closed), I(ctx.header->Session_ID), I(LotState::Open)});
    return ok(ErrCode, ErrMsg);
}

bool TradingService::DelLastBuyDemandById(Context& ctx, int p_ID_Demand, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    auto& db = store_.db();
    return db.transaction([&] {
        // The number may be that of a bid or of the lot's own demand. A counter-demand is answered
        // as not found, because this operation withdraws bids only.
        const auto d = market_.demand(p_ID_Demand);
        if (!d || d->kind == DemandKind::Counter)
            return refuse(ErrCode, ErrMsg, "Заявка " + no(p_ID_Demand) + " не найдена");
        const auto l = market_.lot(d->lotId);
        if (!l) return refuse(ErrCode, ErrMsg, "Заявка " + no(p_ID_Demand) + " не найдена");
        if (l->sessionId != ctx.header->Session_ID)
            return refuse(ErrCode, ErrMsg, "Лот " + no(l->numLot) + " не относится к выбранной торговой сессии");
        // A sold lot's bid belongs to its deal, so the deal has to be deleted first; Del_Deal
        // withdraws that bid itself.
        if (l->state == LotState::Sold)
            return refuse(ErrCode, ErrMsg, "По лоту " + no(l->numLot) + " уже заключена сделка: сначала удалите сделку");
        // The last bid is the standing one with the highest number; withdrawn bids do not count.
        const auto last = db.queryOne("SELECT id FROM demands WHERE lot_id = ? AND kind = ? AND status = ? "
                                      "ORDER BY id DESC LIMIT 1",
                                      {I(l->id), I(DemandKind::Bid), I(DemandStatus::Standing)});
        if (!last) return refuse(ErrCode, ErrMsg, "По лоту " + no(l->numLot) + " нет заявок");
        // The lot's own demand names its last bid; a bid must be that last one.
        if (d->kind == DemandKind::Bid && last->i32(0) != d->id)
            return refuse(ErrCode, ErrMsg,
                          "Заявка " + no(d->id) + " не последняя по лоту " + no(l->numLot) + ": удалить можно только последнюю");
        // Withdraws the bid that was found and not the demand that was passed, which may be the
        // lot's own and must stay. With bids 41 and 45 standing, the lot's demand or 45 withdraws
        // 45, while 41 is refused until 45 is gone.
        db.exec("UPDATE demands SET status = ? WHERE id = ?", {I(DemandStatus::Withdrawn), last->i64(0)});
        market_.refreshLot(l->id);
        return ok(ErrCode, ErrMsg);
    });
}

// --- the broker's look-ups ---

bool TradingService::GetDopDemandInfoForMacler(Context& ctx, int p_ID_Good, std::string& p_BUYER,
                                               std::string& p_BUYER_BRANCH, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    auto& db = store_.db();
    // A counter-demand's own good names its author; a lot or one of its goods the lot's leading bidder.
    std::optional<DemandRow> d = market_.demandByAltGood(p_ID_Good);
    if (!d) {
        // The number is tried as a lot before it is tried as a good, so the lot wins if both
        // exist.
        auto l = market_.lot(p_ID_Good);
        if (!l) {
            const auto g = db.queryOne("SELECT lot_id FROM goods WHERE id = ?", {I(p_ID_Good)});
            if (g) l = market_.lot(g->i32(0));
        }
        if (!l) return refuse(ErrCode, ErrMsg, "Товар " + no(p_ID_Good) + " не найден");
        // A lead of 0 means that nobody has bid. The demand then stays empty, and the operation
        // succeeds with two empty texts.
        if (l->leadDemandId) d = market_.demand(l->leadDemandId);
    }
    p_BUYER = d ? partyText(db, d->traderId, d->clientCode) : std::string();
    p_BUYER_BRANCH = d ? branchName(db, d->branchId) : std::string();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetDopDealInfoForMacler(Context& ctx, int p_ID_Deal, std::string& p_SALER, std::string& p_BUYER,
                                             std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    auto& db = store_.db();
    // Both parties and their client codes are taken from the deal's own row, without going through
    // the demands.
    const auto d = db.queryOne("SELECT seller_trader_id, seller_client, buyer_trader_id, buyer_client FROM deals "
                               "WHERE id = ?",
                               {I(p_ID_Deal)});
    if (!d) return refuse(ErrCode, ErrMsg, "Сделка " + no(p_ID_Deal) + " не найдена");
    p_SALER = partyText(db, d->i32(0), d->text(1));
    p_BUYER = partyText(db, d->i32(2), d->text(3));
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetTraderInfoForMacler(Context& ctx, int p_ID_Demand, std::string& p_TRADER,
                                            std::string& p_TRADER_BRANCH, int& p_id_finance, std::string& ErrMsg,
                                            int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    // Any kind of demand is accepted, so the author of a lot, a bid or a counter-demand can be
    // named in the same way.
    const auto d = market_.demand(p_ID_Demand);
    if (!d) return refuse(ErrCode, ErrMsg, "Заявка " + no(p_ID_Demand) + " не найдена");
    p_TRADER = partyText(store_.db(), d->traderId, d->clientCode);
    p_TRADER_BRANCH = branchName(store_.db(), d->branchId);
    p_id_finance = d->fundId;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetActiveTradersList(Context& ctx, int p_Frame_Num, int p_Size, std::string& Response,
                                          std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    if (p_Size < 1 || p_Size > kMaxPageRows)
        return refuse(ErrCode, ErrMsg, "Размер страницы должен быть от 1 до " + std::to_string(kMaxPageRows) + " строк");
    if (p_Frame_Num < 1) return refuse(ErrCode, ErrMsg, "Номер страницы начинается с 1");
    const I session = ctx.header->Session_ID;
    // The full count is repeated in each row so that the caller can work out the number of pages.
    // A page past the end has no rows and so carries no total.
    const int total = store_.workplaceCount(int(session));
    TextRows rows;
    // Ordering by the trader's number keeps the pages from overlapping. The offset is calculated
    // in 64 bits, so a large page number cannot overflow it: page 3 of 50 rows skips 100.
    for (const auto& r : store_.db().query(
             "SELECT t.id, t.full_name, f.name_sh, t.login, t.role, t.direction, w.location, w.registered "
             "FROM workplaces w JOIN traders t ON t.id = w.trader_id JOIN firms f ON f.id = t.firm_id "
             "WHERE w.session_id = ? ORDER BY t.id LIMIT ? OFFSET ?",
             {session, I(p_Size), I(p_Frame_Num - 1) * p_Size}))
        rows.field(r.i32(0)).field(r.text(1)).field(r.text(2)).field(r.text(3)).field(r.i32(4)).field(r.i32(5))
            .field(r.text(6)).field(formatDateTime(r.real(7))).field(total).endRow();
    // Assigned only when all rows are built, so an exception from the query leaves Response as it
    // was.
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetActiveTradersCount(Context& ctx, int& p_Count, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorizeBroker(ctx, t, ErrCode, ErrMsg)) return false;
    // The same count that GetActiveTradersList repeats in its rows, available without reading a
    // page.
    p_Count = store_.workplaceCount(ctx.header->Session_ID);
    return ok(ErrCode, ErrMsg);
}

// --- the section's lists, of the header's session's open lots ---

bool TradingService::GetBrovGroup(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        // Numbers the rows of this answer from 1. It identifies nothing in the database and can
        // change when lots open or close.
        int n = 0;
        // The join gives one row per good, so lots are counted as distinct: a lot with three goods
        // of the same sort and unit adds 1, while a lot with two sorts appears in two groups.
        for (const auto& r : store_.db().query(
                 "SELECT g.sort, g.unit, COUNT(DISTINCT l.id) FROM goods g JOIN lots l ON l.id = g.lot_id "
                 "WHERE l.session_id = ? AND l.state = ? GROUP BY g.sort, g.unit ORDER BY g.sort, g.unit",
                 {I(ctx.header->Session_ID), I(LotState::Open)}))
            rows.field(++n).field(r.text(0)).field(r.text(1)).field(r.i32(2)).endRow();
    });
}

bool TradingService::GetBrovDeliv(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        int n = 0;
        // Limiting the kind to the lot's own demand keeps bids and counter-demands out of the
        // groups and their counts.
        for (const auto& r : store_.db().query(
                 "SELECT d.incoterm, d.delivery_condition, COUNT(*) FROM demands d JOIN lots l ON l.id = d.lot_id "
                 "WHERE l.session_id = ? AND l.state = ? AND d.kind = ? GROUP BY d.incoterm, d.delivery_condition "
                 "ORDER BY d.incoterm, d.delivery_condition",
                 {I(ctx.header->Session_ID), I(LotState::Open), I(DemandKind::Lot)}))
            rows.field(++n).field(r.text(0)).field(r.text(1)).field(r.i32(2)).endRow();
    });
}

bool TradingService::GetBrovDelivPeriod(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        int n = 0;
        // All three columns form the group, so lots with the same method and term but a different
        // period text get separate rows. As in GetBrovDeliv, only the lots' own demands are
        // counted.
        for (const auto& r : store_.db().query(
                 "SELECT d.dp_method, d.dp_term, d.delivery_period, COUNT(*) FROM demands d "
                 "JOIN lots l ON l.id = d.lot_id WHERE l.session_id = ? AND l.state = ? AND d.kind = ? "
                 "GROUP BY d.dp_method, d.dp_term, d.delivery_period ORDER BY d.dp_method, d.dp_term, "
                 "d.delivery_period",
                 {I(ctx.header->Session_ID), I(LotState::Open), I(DemandKind::Lot)}))
            rows.field(++n).field(r.i32(0)).field(r.i32(1)).field(r.text(2)).field(r.i32(3)).endRow();
    });
}

} // namespace exchange
