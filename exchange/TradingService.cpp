/*
 * Answers the trading terminal's calls about sessions, periods, reference lists and the wording of
 * payment and delivery terms. Every call first passes authorize, which checks the request header's
 * key against the store and settles ended periods; only then is the call's own data read. List
 * calls go through answerRows, which turns store rows into one text, while calls about a session
 * look it up by the header's Session_ID. Sessions without a stored stage take their stage and
 * times from the clock, the others from their own record. A call returns false with ErrCode and
 * ErrMsg set when refused, and true with both reset when it succeeds.
 */
#include "exchange/TradingService.h"

#include "exchange/Administration.h"
#include "exchange/CallContext.h"
#include "exchange/SessionClock.h"
#include "exchange/Store.h"
#include "exchange/TextRows.h"
#include "exchange/TraderMessages.h"

#include "soap/Errors.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace exchange {

namespace {

// Shared by the key refusals in authorize: an unknown key, another trader's key and a wrong firm
// all give this same text.
const char* const kKeyRefused = "Сеанс работы недействителен или завершён. Войдите в систему заново.";
// Times here are counted in days, so 120 seconds become 120 / 86400, about 0.00139.
constexpr double kDemandLifeDays = 120.0 / 86400.0; // how long a demand stays open after its last bid

using namespace trading;

// Returns string literals, which live as long as the program, so the pointer needs no copy and no
// release. An unknown stage gets a text too, never null.
const char* stageName(int stage) {
    switch (stage) {
    case SessionStage::Formed: return "Сессия сформирована";
    case SessionStage::Registration: return "Регистрация участников";
    case SessionStage::Finished: return "Торговая сессия завершена";
    case SessionStage::Trading: return "Проведение торгов";
    case SessionStage::Summing: return "Подведение итогов торгов";
    default: return "Стадия не определена";
    }
}

// Resets both outputs, so a code or text left in the caller's variables can't travel along with a
// successful answer.
bool ok(int& ErrCode, std::string& ErrMsg) {
    ErrCode = 0;
    ErrMsg.clear();
    return true;
}

// Always returns false, so a method can set the refusal and leave in one return statement.
bool refuse(int& ErrCode, std::string& ErrMsg, int code, std::string text) {
    ErrCode = code;
    ErrMsg = std::move(text);
    return false;
}

// The session of that number; empty, with the refusal set, when the store has none.
std::optional<SessionRow> sessionOrRefuse(Store& store, int sessionId, int& ErrCode, std::string& ErrMsg) {
    // The result of refuse is dropped here on purpose: the empty optional is the signal, and
    // callers return false on it with ErrCode and ErrMsg already filled.
    auto s = store.session(sessionId);
    if (!s) refuse(ErrCode, ErrMsg, kErrRefused, "Торговая сессия № " + std::to_string(sessionId) + " не найдена");
    return s;
}

// Day and times of a session: live ones follow the clock, the others keep their own day.
struct SessionTimes {
    // Stage and times start at zero, but timesOf fills all of them on both of its branches.
    int stage = 0;
    double date = 0, begin = 0, stageEnd = 0;
};

// The caller passes in the clock reading, so several sessions can be worked out from the same
// moment.
SessionTimes timesOf(const SessionRow& s, const ClockReading& r) {
    SessionTimes t;
    // Whole days are added to the clock's session date: with a date of 45000 and an offset of -1
    // the session falls on day 44999.
    t.date = r.sessionDate + s.dayOffset;
    // This tests whether a stage is stored, not whether it is zero. No stored stage marks a live
    // session, whose stage comes from the clock.
    if (!s.stage) {
        t.stage = r.stage;
        t.begin = r.periodOneStart;
        // Registration ends when the first period starts; for any other live stage the end given
        // is that of the whole session.
        t.stageEnd = r.stage == SessionStage::Registration ? r.periodOneStart : r.sessionEnd;
    } else {
        t.stage = *s.stage;
        // Hours are fractions of a day: 10.0 / 24 puts the start at 10:00 and 13.0 / 24 below puts
        // the end at 13:00 of the session's own day.
        t.begin = t.date + 10.0 / 24;
        t.stageEnd = t.date + 13.0 / 24;
    }
    return t;
}

} // namespace

// Stands outside the unnamed namespace, so other sources can link to it. An unknown type gets a
// fallback text, and the literals need no release.
const char* periodName(int type) {
    switch (type) {
    case PeriodType::First: return "Первый торговый период";
    case PeriodType::Second: return "Второй торговый период";
    case PeriodType::Third: return "Третий торговый период";
    case PeriodType::Fourth: return "Четвёртый торговый период";
    default: return "Период не определён";
    }
}

TradingService::TradingService(Store& store, SessionClock& clock)
    : store_(store), clock_(clock), market_(store), dispatcher_(IBrovServerDesc()) {
    // Binding is done in the constructor's body because it hands over *this, and by then all
    // members, the dispatcher included, are built.
    bindIBrovServer(dispatcher_, *this);
}

// Must come first in every call. Once it returns true, ctx.header is known to be non-null, which
// is why callers use it without a test, and trader holds the store's record. On a refusal trader
// is left untouched.
bool TradingService::authorize(const Context& ctx, Trader& trader, int& ErrCode, std::string& ErrMsg) {
    // A request without a header is answered by an exception carrying the SOAP client fault code,
    // not by ErrCode like the refusals below.
    if (!ctx.header)
        throw soap::RemoteError("SOAP-ENV:Client", "Запрос без заголовка TTraderHeader отклонён");
    const TTraderHeader& h = *ctx.header;
    // Runs before the key is checked, so refused calls are noted as well, under the id that the
    // header claims.
    noteCallTrader(h.ID_Trader);
    const auto owner = store_.sessionKeyOwner(h.SessionKey);
    // The key must exist and belong to the trader named in the header; a valid key sent with
    // another trader's id is refused.
    if (!owner || *owner != h.ID_Trader) return refuse(ErrCode, ErrMsg, kErrSessionKey, kKeyRefused);
    auto t = store_.trader(*owner);
    // The firm is compared with the trader's stored record, so later code can use t.firmId without
    // looking at the header's firm again.
    if (!t || t->firmId != h.ID_Firm) return refuse(ErrCode, ErrMsg, kErrSessionKey, kKeyRefused);
    trader = *t;
    // Runs on each accepted call, plain lists included, and before the caller's own work, so that
    // work reads the store after the settling.
    settleEndedPeriods();
    return true;
}

// Common frame of the list calls: authorize, let fill add the rows, then hand over the text.
// Response is assigned only after fill returns, so a refusal or an exception from fill leaves it
// as it was.
bool TradingService::answerRows(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode,
                                const std::function<void(const Trader&, TextRows&)>& fill) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    TextRows rows;
    fill(t, rows);
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::ResetConnsection(Context& ctx, int& ErrCode, std::string& ErrMsg) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    // A Session_ID of zero means the header names no session, so there is no workplace to clear
    // and the call still succeeds.
    if (ctx.header->Session_ID) store_.clearWorkplace(t.id, ctx.header->Session_ID);
    return ok(ErrCode, ErrMsg);
}

bool TradingService::Get_Sessions(Context& ctx, int id_session_type, int& ErrCode, std::string& ErrMsg,
                                  std::string& Ses_Response) {
    return answerRows(ctx, Ses_Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        // The clock is read once before the loop, so all rows of one answer agree even if a period
        // changes meanwhile.
        const auto reading = clock_.read();
        for (const auto& s : store_.sessions()) {
            // Ordinary sessions always; the reversed kind when the terminal asks for it.
            if (s.sessionType != SessionType::Ordinary && s.sessionType != id_session_type) continue;
            const auto times = timesOf(s, reading);
            // The order of the fields is the layout of the row, so a new value can't be put in the
            // middle without shifting those after it. Stage, start and end come from times, not
            // from the session's record, so live sessions show the clock's state.
            rows.field(s.id).field(s.sectionId).field(formatDate(times.date)).field(store_.workplaceCount(s.id))
                .field(s.stop).field(s.typeMarket).field(s.sessionType).field(s.complete).field(s.name)
                .field(times.stage).field(s.bagsGroupBy).field(formatDateTime(times.begin))
                .field(formatDateTime(times.stageEnd)).field(stageName(times.stage))
                .field(s.sessionType == SessionType::Reversed ? 2 : 1).endRow();
        }
    });
}

bool TradingService::Check_Current_Log(Context& ctx, const std::string& Location, std::string& ErrMsg,
                                       int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto s = sessionOrRefuse(store_, ctx.header->Session_ID, ErrCode, ErrMsg);
    if (!s) return false;
    // An empty optional never equals a value, so a live session, which has no stored stage, passes
    // both this test and the next.
    if (s->stage == SessionStage::Formed) return refuse(ErrCode, ErrMsg, kErrRefused, "Сессия сформирована, но не активна");
    if (s->stage == SessionStage::Finished) return refuse(ErrCode, ErrMsg, kErrRefused, "Торговая сессия завершена");
    store_.registerWorkplace(t.id, s->id, Location, clock_.read().curTime);
    return ok(ErrCode, ErrMsg);
}

bool TradingService::User_LogOff(Context& ctx, int& ErrCode, std::string& ErrMsg) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    // The trader was already read by authorize, so t.id stays usable for clearing the workplace
    // after the key is logged off.
    store_.logOffKey(ctx.header->SessionKey);
    if (ctx.header->Session_ID) store_.clearWorkplace(t.id, ctx.header->Session_ID);
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetSalerBuyerState(Context& ctx, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto s = sessionOrRefuse(store_, ctx.header->Session_ID, ErrCode, ErrMsg);
    if (!s) return false;
    // The answer travels in the response header. It starts as a copy of the request's header, so
    // the other fields go back unchanged, and only direction, section and role are replaced with
    // stored values.
    TTraderHeader h = *ctx.header;
    h.ID_Naprav = t.direction;
    h.Section_ID = s->sectionId;
    h.Role = t.role;
    ctx.responseHeader = h;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetPeriodState(Context& ctx, TPeriodData& PeriodData, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto s = sessionOrRefuse(store_, ctx.header->Session_ID, ErrCode, ErrMsg);
    if (!s) return false;
    // Only a stored stage can match here; a live session goes on and reports the clock's period.
    if (s->stage == SessionStage::Formed)
        return refuse(ErrCode, ErrMsg, kErrNoPeriodState, "Состояние торгового периода ещё не определено");
    const auto r = clock_.read();
    // Filled as a local and copied to PeriodData at the end, so a refused call leaves the caller's
    // data alone.
    TPeriodData p;
    if (!s->stage) {
        p.per_ID_Type_Period = r.periodType;
        p.per_ID_State = r.periodState;
        p.per_Time_Begin = r.timeBegin;
        p.per_Time_Length = r.timeLength;
        p.per_Time_Remaind = r.timeRemaind;
        p.per_Time_Pause = r.timePause;
        p.per_Time_Period = r.timePeriod;
        p.per_Trade_Time = r.tradeTime;
    } else {
        // A session of another day: finished, or not begun.
        const auto times = timesOf(*s, r);
        // Any stored stage other than finished is reported as a first period that hasn't started.
        // The length, remaining, pause and period times keep their defaults, since no clock runs
        // for such a session.
        const bool finished = times.stage == SessionStage::Finished;
        p.per_ID_Type_Period = finished ? PeriodType::Fourth : PeriodType::First;
        p.per_ID_State = finished ? PeriodState::Finished : PeriodState::NotActive;
        p.per_Time_Begin = times.begin;
        p.per_Trade_Time = times.begin;
    }
    // Builds one number from session and type: session 12 with a type value of 3 gives 123.
    // Numbers stay distinct only while type values are single digits.
    p.per_ID_Period = s->id * 10 + p.per_ID_Type_Period;
    p.per_Cur_Time = r.curTime;
    p.per_Sound_Time_Begin = kDemandLifeDays;
    p.per_Name_Type_Period = periodName(p.per_ID_Type_Period);
    p.per_NCD_Sign = depositControl(store_.db(), s->id); // the deposit screen shows control from here
    const auto admission = admissionControl(store_.db(), s->id); // set by the broker (Administration.cpp)
    p.per_Admission_Violation = admission.violation;
    p.per_Admission_Deposit = admission.deposit;
    PeriodData = p;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetSessionState(Context& ctx, TSessionData& SessionData, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto s = sessionOrRefuse(store_, ctx.header->Session_ID, ErrCode, ErrMsg);
    if (!s) return false;
    // Through timesOf a live session reports the clock's stage. Unlike GetPeriodState, this call
    // also answers for a session that is only formed.
    const auto times = timesOf(*s, clock_.read());
    TSessionData d;
    d.s_ID_Stage_Session = times.stage;
    d.s_ID_Type_Market = s->typeMarket;
    d.s_Stop = s->stop;
    d.s_ID_Session_Type = s->sessionType;
    d.s_Complete = s->complete;
    d.s_NameSession = s->name;
    d.s_Date_Reg = times.date;
    SessionData = d;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetCurrencyList(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        for (const auto& c : store_.currencies())
            rows.field(c.id).field(c.code).field(c.decimals).field(c.national ? 1 : 0).endRow();
    });
}

bool TradingService::GetBuyerClients(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader& t, TextRows& rows) {
        // The rows depend on the caller: the firm comes from the authorized trader, so a trader
        // gets the codes of his own firm.
        for (const auto& code : store_.clientCodes(t.firmId)) rows.field(code).endRow();
    });
}

bool TradingService::GetBranchesList(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader& t, TextRows& rows) {
        for (const auto& b : store_.branches(t.firmId)) rows.field(b.clientCode).field(b.id).field(b.name).endRow();
    });
}

bool TradingService::GetIncotermDelivery(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        for (const auto& i : store_.incoterms()) rows.field(i.code).field(i.name).endRow();
    });
}

bool TradingService::GetFunds(Context& ctx, int p_ID_session, std::string& Response, std::string& ErrMsg,
                              int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        // The session is taken from the argument here, not from the header's Session_ID.
        for (const auto& f : store_.funds(p_ID_session)) rows.field(f.id).field(f.text).endRow();
    });
}

bool TradingService::GetVEMLONDS(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        // "Без НДС" has no rate: "-", which the terminal reads as none (0 would be the 0 % rate).
        for (const auto& v : store_.vatRates()) {
            if (Market::vatIsNone(v)) rows.field(v.id).field("-").field(v.text).endRow();
            else rows.field(v.id).number(v.value).field(v.text).endRow();
        }
    });
}

bool TradingService::GetVEMLOStepPrice(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        for (double v : store_.priceSteps()) rows.number(v).endRow();
    });
}

bool TradingService::GetVolumes(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        for (const auto& v : store_.paymentVolumes()) rows.field(v.id).field(v.text).endRow();
    });
}

bool TradingService::GetPaymentMoments(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        for (const auto& m : store_.paymentMoments()) rows.field(m.id).field(m.text).field(m.termKind).endRow();
    });
}

// Sends the same table that paymentConditionText later checks a choice against, so a combination
// missing from this list is refused there.
bool TradingService::GetPaymentConditions(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        for (const auto& c : store_.paymentConditions()) {
            rows.field(c.id).field(c.name).field(c.volumeId).field(c.prepayKind);
            // A missing moment is sent as an empty field, which keeps it apart from a moment whose
            // id is 0.
            rows.field(c.prepayMoment ? std::to_string(*c.prepayMoment) : std::string());
            rows.field(c.deferralMoment ? std::to_string(*c.deferralMoment) : std::string());
            rows.endRow();
        }
    });
}

bool TradingService::GetDelivMethod(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        for (const auto& m : store_.deliveryMethods()) rows.field(m.id).field(m.text).field(m.asksStart ? 1 : 0).endRow();
    });
}

bool TradingService::GetTerm(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        // The method comes first, then the term.
        for (const auto& term : store_.deliveryTerms())
            rows.field(term.methodId).field(term.id).field(term.text).field(term.asksEnd ? 1 : 0).endRow();
    });
}

// Checks a payment condition and words it. Failure is reported through err, with an empty text
// returned; err must be empty on entry, because it is tested after each part and an old message
// would look like a new failure.
std::string TradingService::paymentConditionText(const TPaymentCondition& pc, std::string& err) {
    const auto volumes = store_.paymentVolumes();
    // The iterator points into the local list, and its text is used again at the end, so volumes
    // must stay alive for the whole method.
    const auto volume = std::find_if(volumes.begin(), volumes.end(), [&](auto& v) { return v.id == pc.p_DELIVERIES; });
    if (volume == volumes.end()) return err = "Не указан объём поставки", std::string();
    // A share of -1 stands for "none".
    const int pre = std::max(0, pc.p_PREPAYMENT), def = std::max(0, pc.p_DEFERRED_1);
    // The upper limits are tested before the sum, so the addition can't overflow. A prepayment of
    // 100 with a deferral of -1 becomes 100 + 0 and passes; 30 with 60 is refused.
    if (pc.p_PREPAYMENT > 100 || pc.p_DEFERRED_1 > 100 || pre + def != 100)
        return err = "Сумма процентов предоплаты и отсрочки должна равняться 100", std::string();
    // Full prepayment is 1, a split is 2 and full deferral is 3: 30/70 gives 2 and 0/100 gives 3.
    // The numbers must match prepayKind in the stored conditions.
    const int kind = pre == 100 ? 1 : pre > 0 ? 2 : 3;
    // A moment sent for a share of zero is ignored. The empty optional then matches only a stored
    // condition that has no such moment either.
    const std::optional<int> preMoment = pre > 0 ? std::optional<int>(pc.p_PREPAYMENT_MOMENT) : std::nullopt;
    const std::optional<int> defMoment = def > 0 ? std::optional<int>(pc.p_DEFERRED_MOMENT) : std::nullopt;
    bool allowed = false;
    for (const auto& c : store_.paymentConditions())
        allowed = allowed || (c.volumeId == pc.p_DELIVERIES && c.prepayKind == kind && c.prepayMoment == preMoment &&
                              c.deferralMoment == defMoment);
    if (!allowed) return err = "Такое сочетание условий оплаты не допускается", std::string();

    const auto moments = store_.paymentMoments();
    // Words one share and is used for both prepayment and deferral. On failure it sets the outer
    // err and returns an empty string, so err has to be tested after each use.
    auto part = [&](const char* what, int share, int moment, int term, double date) -> std::string {
        const auto m = std::find_if(moments.begin(), moments.end(), [&](auto& x) { return x.id == moment; });
        if (m == moments.end()) return err = "Неизвестный момент оплаты", std::string();
        std::string s = std::string(what) + " " + std::to_string(share) + "%";
        // Kind 0 needs a calendar date, and zero or less counts as not given. Other kinds count
        // bank days, with a negative term shown as 0.
        if (m->termKind == 0) {
            if (date <= 0) return err = std::string("Не указана дата: ") + what, std::string();
            return s + " не позднее " + formatDate(date);
        }
        return s + " в течение " + std::to_string(std::max(0, term)) + " банковских дней " + m->text;
    };
    std::string text;
    if (pre > 0) text = part("предоплата", pre, *preMoment, pc.p_PREPAYMENT_TERM, pc.p_PREPAYMENT_DATE);
    if (!err.empty()) return {};
    if (def > 0) {
        const std::string d = part("отсрочка платежа", def, *defMoment, pc.p_DEFERRED_TERM_1, pc.p_DEFERRED_DATE);
        if (!err.empty()) return {};
        // The separator is added only when a prepayment part stands before it, so a full deferral
        // doesn't start with "; ".
        text += (text.empty() ? "" : "; ") + d;
    }
    text += " (" + volume->text + ")";
    // Capital first letter: the text starts a sentence on the demand's card.
    const QString q = QString::fromStdString(text);
    return (q.left(1).toUpper() + q.mid(1)).toStdString();
}

// Checks a delivery period and words it, with the same contract as paymentConditionText: an empty
// text and err set on failure. The method is found first, because the term and both date checks
// depend on it.
std::string TradingService::deliveryPeriodText(const TDeliveryPeriod& dp, std::string& err) {
    const auto methods = store_.deliveryMethods();
    const auto m = std::find_if(methods.begin(), methods.end(), [&](auto& x) { return x.id == dp.p_DELIVERY_METHOD; });
    if (m == methods.end()) return err = "Не указано начало поставки", std::string();
    const auto terms = store_.deliveryTerms();
    const auto t = std::find_if(terms.begin(), terms.end(),
                                [&](auto& x) { return x.id == dp.p_STAT_TERM && x.methodId == m->id; });
    if (t == terms.end()) return err = "Не указан срок поставки", std::string();
    // Dates are required only where the chosen method or term asks for them; otherwise whatever
    // was sent is ignored.
    if (m->asksStart && dp.p_DELIVERY_DATE_BEGIN <= 0) return err = "Не указана дата начала поставки", std::string();
    if (t->asksEnd && dp.p_DELIVERY_DATE_END <= 0) return err = "Не указана дата окончания поставки", std::string();
    // The fractions are cut off so that only days are compared: a start of 45000.75 and an end of
    // 45000.25 are the same day and pass.
    if (m->asksStart && t->asksEnd && std::floor(dp.p_DELIVERY_DATE_END) < std::floor(dp.p_DELIVERY_DATE_BEGIN))
        return err = "Дата окончания поставки раньше даты начала поставки", std::string();
    // Each half is either a date or the stored wording, chosen by the same flags as the checks
    // above, so a date is formatted only after it was found to be set.
    const std::string start = m->asksStart ? "с " + formatDate(dp.p_DELIVERY_DATE_BEGIN) : m->text;
    const std::string term = t->asksEnd ? "до " + formatDate(dp.p_DELIVERY_DATE_END) : t->text;
    return "Поставка " + start + ", " + term;
}

bool TradingService::GetPaymentConditionText(Context& ctx, TPaymentCondition& p_PaymentCondition,
                                             std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    // Starts empty, as paymentConditionText requires.
    std::string err;
    const std::string text = paymentConditionText(p_PaymentCondition, err);
    if (!err.empty()) return refuse(ErrCode, ErrMsg, kErrRefused, err);
    // The condition is both input and output: only its text field is written, and only on success,
    // so a refused condition goes back as it came.
    p_PaymentCondition.p_P_C_TEXT = text;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetDeliveryPeriodText(Context& ctx, TDeliveryPeriod& p_DeliveryPeriod, std::string& ErrMsg,
                                           int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    std::string err;
    const std::string text = deliveryPeriodText(p_DeliveryPeriod, err);
    // The error, not the returned text, decides the outcome; p_D_P_TEXT is written only once this
    // test has passed.
    if (!err.empty()) return refuse(ErrCode, ErrMsg, kErrRefused, err);
    p_DeliveryPeriod.p_D_P_TEXT = text;
    return ok(ErrCode, ErrMsg);
}

} // namespace exchange
