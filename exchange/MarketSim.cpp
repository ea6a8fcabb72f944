/*
 * Trades on behalf of the stored participants by calling the server's operations with their own
 * headers. catchUp() turns the clock time gone by into steps; the first call logs the participants
 * in and fixes the time of the first step. A step chooses actions by trading period, and each
 * action picks a participant, reads a lot as he would see it, changes the terms and sends them
 * back. Random choices share one generator, so adding, dropping or reordering a draw changes what
 * follows it. stepMutex_ is held through a whole catch-up, while the counters have their own
 * mutex, so counts() need not wait for it.
 */
#include "exchange/MarketSim.h"

#include "exchange/Market.h"
#include "exchange/SessionClock.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"

#include <chrono>
#include <cmath>

namespace exchange {

namespace {

using namespace trading;

constexpr int kFirstScreen = 24; // lots a trader sees without scrolling: most of the bidding goes there
const std::string kAny = "%%";

// One draw picks the text whatever the array's length, so lines can be added here without shifting
// the later draws of the sequence.
const char* const kToBroker[] = {
    "Прошу подтвердить, что заявка по лоту принята",
    "Когда начнётся следующий торговый период?",
    "Просим продлить период на 5 минут: не успеваем согласовать цену",
    "Есть ли сертификаты качества на продукцию лотов продавца?",
    "Подскажите, можно ли подать встречную заявку с другим сроком поставки?",
};
const char* const kToEverybody[] = {
    "Уважаемые участники! До окончания торгового периода осталось несколько минут",
    "Напоминаем: заявка подаётся на весь объём лота",
    "Встречные заявки принимаются только во втором торговом периоде",
    "После окончания торгов сделки будут зафиксированы маклером",
};

// Copies the fields into strings of their own, so the rows stay usable after the table is gone and
// the caller has cleared or refilled its text buffer.
std::vector<std::vector<std::string>> rowsOf(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    const TextTable t(text);
    for (std::size_t i = 0; i < t.rowCount(); ++i) {
        std::vector<std::string> row;
        for (auto f : t.row(i)) row.emplace_back(f);
        out.push_back(std::move(row));
    }
    return out;
}

// Empty, non-numeric or overflowing text gives 0, which callers take as "none"; trailing
// characters are ignored, so "12.5" gives 12.
int toInt(const std::string& s) {
    try {
        return std::stoi(s);
    } catch (...) {
        return 0;
    }
}

} // namespace

MarketSim::MarketSim(IBrovServerImpl& service, Store& store, SessionClock& clock, MarketOptions options)
    : service_(service), store_(store), clock_(clock), options_(options),
      state_(0x9E3779B97F4A7C15ull ^ options.seed) {
    // A pace of 0 would leave nextAt_ where it is, and catchUp() would then make kMaxSteps steps
    // on each call.
    if (options_.paceSeconds < 1) options_.paceSeconds = 1;
}

// A std::thread destroyed while still joinable ends the program, so the thread is joined before
// the members go.
MarketSim::~MarketSim() { stop(); }

void MarketSim::start() {
    // A second start() without a stop() between does nothing; after stop() the thread is no longer
    // joinable and can be started again.
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] {
        std::unique_lock lock(waitMutex_);
        while (!stopping_) {
            // The steps run without waitMutex_, so stop() can set its flag during a long catch-up;
            // the loop sees it once the catch-up returns.
            lock.unlock();
            catchUp();
            lock.lock();
            // These 200 ms are real time and set how often the clock is looked at; the pace of the
            // market comes from exchange time in catchUp().
            wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; });
        }
    });
}

// Waits for a catch-up in progress to finish. The flag is set under the mutex so that the wake-up
// cannot slip in between the thread's check and its wait, and the join comes after the lock is
// released because the thread needs that mutex to leave its loop.
void MarketSim::stop() {
    {
        std::lock_guard lock(waitMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

MarketSim::Counts MarketSim::counts() const {
    std::lock_guard lock(countsMutex_);
    return counts_;
}

// splitmix64: the same sequence on every machine and library.
std::uint32_t MarketSim::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // Takes bits 16 to 47 of the mixed 64-bit value.
    return std::uint32_t((z ^ (z >> 31)) >> 16);
}

int MarketSim::catchUp() {
    std::lock_guard lock(stepMutex_);
    const ClockReading r = clock_.read();
    // curTime counts days, so 0.5 becomes 43200 seconds; rounding to milliseconds keeps
    // floating-point noise from making a step due one call late.
    const double now = std::round(r.curTime * 86400.0 * 1000.0) / 1000.0; // exchange seconds
    // The first call makes no step: without it a market started at noon would try to catch up on
    // the whole morning.
    if (!nextAt_) {
        logIn(r.curTime);
        nextAt_ = now + options_.paceSeconds;
        return 0;
    }
    int steps = 0;
    // With a pace of 3, nextAt_ at 103 and now at 110, steps fall due at 103, 106 and 109, and
    // nextAt_ ends at 112. They share the one reading taken above, so a late step acts in the
    // period of now, not of its own due time.
    while (*nextAt_ <= now && steps < kMaxSteps) {
        try {
            step(r);
        } catch (const std::exception&) {
            // A step the service could not carry out is a refused one; the market goes on.
            std::lock_guard c(countsMutex_);
            ++counts_.refused;
        }
        *nextAt_ += options_.paceSeconds;
        ++steps;
    }
    // At a pace of 3 the limit covers 6000 exchange seconds; whatever is still due after that is
    // dropped, so the next call does not go on with the backlog.
    if (*nextAt_ <= now) nextAt_ = now + options_.paceSeconds; // a long jump of the clock: skip the rest
    return steps;
}

// Collects the sessions without a stored stage, which the clock runs, then the participants.
// Spared logins are passed over before the role is looked at, so a spared broker is not used
// either; of the other brokers the first one found is taken.
void MarketSim::logIn(double now) {
    for (const auto& s : store_.sessions())
        if (!s.stage) sessions_.push_back(s);
    for (const auto& t : store_.traders()) {
        if (options_.spared.count(t.login)) continue;
        if (t.role == Role::Trader && (t.direction == Direction::Buyer || t.direction == Direction::Seller))
            people_.push_back({t, {}});
        else if (t.role == Role::Broker && !broker_)
            broker_ = Participant{t, {}};
    }
    // Each participant holds a session key of his own, as a terminal that logged in does.
    auto keys = [&](Participant& p) {
        // One key per participant serves all his sessions; the headers differ in session and
        // section.
        const std::string key = store_.issueSessionKey(p.trader.id, now);
        for (const auto& s : sessions_) {
            TTraderHeader h;
            h.ID_Trader = p.trader.id;
            h.ID_Firm = p.trader.firmId;
            h.Role = p.trader.role;
            h.ID_Naprav = p.trader.direction;
            h.SessionKey = key;
            h.Session_ID = s.id;
            h.Section_ID = s.sectionId;
            p.headers[s.id] = h;
        }
    };
    for (auto& p : people_) keys(p);
    if (broker_) keys(*broker_);
}

// at() throws for a session without a header; logIn() makes one for each session in sessions_, and
// the steps take their sessions from there.
MarketSim::Context MarketSim::contextOf(Participant& p, const SessionRow& s) {
    Context ctx;
    ctx.header = p.headers.at(s.id);
    return ctx;
}

// The pointers lead into people_, which must not grow or shrink after logIn().
std::vector<MarketSim::Participant*> MarketSim::side(int direction) {
    std::vector<Participant*> out;
    for (auto& p : people_)
        if (p.trader.direction == direction) out.push_back(&p);
    return out;
}

// An empty list gives null without using up a draw.
MarketSim::Participant* MarketSim::anyOf(const std::vector<Participant*>& people) {
    return people.empty() ? nullptr : people[std::size_t(below(int(people.size())))];
}

// done is a reference to a field of counts_, so it is raised under the lock here and callers must
// not touch it themselves.
void MarketSim::count(int ErrCode, int& done) {
    std::lock_guard lock(countsMutex_);
    if (ErrCode == ErrCode::Ok) ++done;
    else ++counts_.refused;
}

// Live sessions share the clock's stage and period, so one step acts in each of them in turn. An
// exception in one action ends the step, and the sessions after it wait for the next.
void MarketSim::step(const ClockReading& r) {
    const bool trading = r.stage == SessionStage::Trading && r.periodState == PeriodState::Active;
    if (trading) {
        for (const auto& s : sessions_) {
            switch (r.periodType) {
            case PeriodType::First:
                if (chance(3)) correct(s);
                break;
            case PeriodType::Second:
                bid(s);
                if (chance(5)) counter(s);
                break;
            case PeriodType::Third:
                if (chance(3)) accept(s);
                break;
            case PeriodType::Fourth: bid(s); break;
            default: break;
            }
        }
    }
    // Messages do not depend on the trading state: on average one step in 12 brings a
    // participant's message and one in 30 the broker's.
    if (chance(12)) message(false);
    if (chance(30)) message(true);
}

// Reads the list one lot per page, so a frame number is also a lot's place in the list. Gives
// nothing when the call is refused, the list is empty or the row is shorter than the 32 fields
// that callers index into.
std::optional<std::vector<std::string>> MarketSim::pickLot(Participant& p, const SessionRow& s) {
    auto ctx = contextOf(p, s);
    std::string text, msg;
    int code = 0;
    auto page = [&](int frame) {
        text.clear();
        service_.GetFilterDemands(ctx, 1, frame, 0, 0, 0, 0, 0, kAny, kAny, kAny, kAny, kAny, text, msg, code);
        auto rows = code == ErrCode::Ok ? rowsOf(text) : std::vector<std::vector<std::string>>();
        return rows.empty() || rows.front().size() < 32 ? std::optional<std::vector<std::string>>()
                                                        : std::optional(rows.front());
    };
    const auto first = page(1);
    if (!first) return std::nullopt;
    // The first row also carries the length of the list, in field 27. With 60 lots, one pick in
    // four falls on 1 to 60 and the others on 1 to 24; with 10 lots both ranges are 1 to 10.
    const int total = toInt(first->at(27));
    const int within = chance(4) ? total : std::min(total, kFirstScreen);
    const int frame = 1 + below(within);
    // The first page is already at hand and is not asked for again.
    return frame == 1 ? first : page(frame);
}

void MarketSim::correct(const SessionRow& s) {
    // The lot's owner: a seller of a sale lot, a buyer of a purchase lot.
    const bool reversed = s.sessionType == SessionType::Reversed;
    Participant* p = anyOf(side(reversed ? Direction::Buyer : Direction::Seller));
    if (!p) return;
    auto ctx = contextOf(*p, s);
    std::string text, msg;
    int code = 0;
    service_.GetOwnFilterDemands(ctx, 50, p->trader.id, 1, 0, 0, 0, 0, kAny, kAny, kAny, kAny, kAny, text, msg, code);
    const auto rows = rowsOf(text);
    if (code != ErrCode::Ok || rows.empty()) return;
    const auto& row = rows[std::size_t(below(int(rows.size())))];
    if (row.size() < 32) return;
    TDemandInfo di;
    TPaymentCondition pc;
    TDeliveryPeriod dp;
    service_.GetDemandInfo(ctx, toInt(row.at(1)), di, pc, dp, msg, code);
    if (code != ErrCode::Ok) return;
    // Mostly towards the other side: a seller lowers his price, a buyer raises what he offers.
    const double sellerMove = chance(3) ? di.p_PRICE_STEP : -di.p_PRICE_STEP;
    di.p_CUR_RATE_BONUS_DISCOUNT += reversed ? -sellerMove : sellerMove;
    // Repeated additions of steps such as 0.1 leave binary noise; six decimals remove it before
    // the value goes back to the server.
    di.p_CUR_RATE_BONUS_DISCOUNT = std::round(di.p_CUR_RATE_BONUS_DISCOUNT * 1e6) / 1e6;
    int good = 0, demand = 0;
    // A demand with a base good belongs to a combined lot and has its own operation, here and in
    // the other actions.
    if (di.p_BASE_GOOD > 0) service_.EditEngCombinedDemand(ctx, di, pc, dp, good, demand, msg, code);
    else service_.EditEngDemand(ctx, di, pc, dp, good, demand, msg, code);
    count(code, counts_.corrections);
}

void MarketSim::bid(const SessionRow& s) {
    const bool reversed = s.sessionType == SessionType::Reversed;
    Participant* p = anyOf(side(reversed ? Direction::Seller : Direction::Buyer));
    if (!p) return;
    const auto row = pickLot(*p, s);
    if (!row) return;
    const int bids = toInt(row->at(19)), leader = toInt(row->at(20));
    auto ctx = contextOf(*p, s);
    TDemandInfo di;
    TPaymentCondition pc;
    TDeliveryPeriod dp;
    std::string msg;
    int code = 0;
    service_.GetDemandInfo(ctx, toInt(row->at(1)), di, pc, dp, msg, code);
    if (code != ErrCode::Ok) return;
    // A leader raises his own bid now and then, with his yes given at once.
    if (leader == p->trader.id && !chance(4)) return;
    di.p_Leading = leader == p->trader.id ? 1 : 0;
    di.p_RegNumClient = di.p_ID_CLIENT_BUYER;
    // A lot with bids is moved by one or two steps, a lot without them by none or one, so a first
    // bid may leave the premium as it was read. With a step of 10, two steps give +20 on a sale
    // lot and -20 on a purchase lot.
    const int steps = bids > 0 ? 1 + below(2) : below(2);
    di.p_CUR_RATE_BONUS_DISCOUNT += (reversed ? -1 : 1) * steps * di.p_PRICE_STEP;
    di.p_CUR_RATE_BONUS_DISCOUNT = std::round(di.p_CUR_RATE_BONUS_DISCOUNT * 1e6) / 1e6;
    int good = 0, demand = 0;
    if (di.p_BASE_GOOD > 0) service_.AddOppositeCombDemand(ctx, di, good, demand, msg, code);
    else service_.AddOppositeDemand(ctx, di, good, demand, msg, code);
    count(code, counts_.bids);
}

void MarketSim::counter(const SessionRow& s) {
    const bool reversed = s.sessionType == SessionType::Reversed;
    Participant* p = anyOf(side(reversed ? Direction::Seller : Direction::Buyer));
    if (!p) return;
    const auto row = pickLot(*p, s);
    if (!row) return;
    auto ctx = contextOf(*p, s);
    TDemandInfo di;
    TPaymentCondition pc;
    TDeliveryPeriod dp;
    std::string msg;
    int code = 0;
    // One standing counter-demand per participant and lot, as the server allows.
    if (store_.db().queryOne("SELECT 1 FROM demands WHERE lot_id = (SELECT lot_id FROM demands WHERE id = ?) AND "
                             "kind = 2 AND status = 0 AND trader_id = ?",
                             {std::int64_t(toInt(row->at(1))), std::int64_t(p->trader.id)}))
        return;
    service_.GetDemandInfo(ctx, toInt(row->at(1)), di, pc, dp, msg, code);
    if (code != ErrCode::Ok) return;
    di.p_RegNumClient = di.p_ID_CLIENT_BUYER;
    // A buyer asks for a lower price, a seller on a purchase lot for a higher one.
    const double change = (2 + below(5)) / 100.0;
    for (auto& g : di.p_Arr_TGoodInfo) g.p_PRICE = roundMoney(g.p_PRICE * (reversed ? 1 + change : 1 - change), 2);
    int good = 0, demand = 0;
    if (di.p_BASE_GOOD > 0) service_.AddAlterCombDemand(ctx, di, pc, dp, good, demand, msg, code);
    else service_.AddAlterDemand(ctx, di, pc, dp, good, demand, msg, code);
    count(code, counts_.counters);
}

// The owner of a lot with counter-demands takes the first one's conditions: his correction carries its
// premium, prices and quantities, VAT, delivery and payment terms.
void MarketSim::accept(const SessionRow& s) {
    const bool reversed = s.sessionType == SessionType::Reversed;
    Participant* p = anyOf(side(reversed ? Direction::Buyer : Direction::Seller));
    if (!p) return;
    auto ctx = contextOf(*p, s);
    std::string text, msg;
    int code = 0;
    service_.GetOwnFilterDemands(ctx, 100, p->trader.id, 1, 0, 0, 0, 0, kAny, kAny, kAny, kAny, kAny, text, msg, code);
    // Keeps the owner's lots whose field 21 is above zero; those have counter-demands to take.
    std::vector<std::vector<std::string>> countered;
    for (auto& row : rowsOf(text))
        if (row.size() >= 32 && toInt(row.at(21)) > 0) countered.push_back(std::move(row));
    if (code != ErrCode::Ok || countered.empty()) return;
    const auto& lot = countered[std::size_t(below(int(countered.size())))];
    text.clear();
    service_.GetBuyerDemands(ctx, toInt(lot.at(0)), text, msg, code);
    const auto queue = rowsOf(text);
    // Field 21 of the first queued row, read below, is the id of the counter-demand, hence at
    // least 22 fields.
    if (code != ErrCode::Ok || queue.empty() || queue.front().size() < 22) return;
    TDemandInfo own, alt;
    TPaymentCondition pc, altPc;
    TDeliveryPeriod dp, altDp;
    service_.GetDemandInfo(ctx, toInt(lot.at(1)), own, pc, dp, msg, code);
    if (code != ErrCode::Ok) return;
    service_.GetDemandInfo(ctx, toInt(queue.front().at(21)), alt, altPc, altDp, msg, code);
    if (code != ErrCode::Ok) return;
    // The edit goes out as the owner's own demand: own keeps its identity and takes over the
    // terms, while altPc and altDp go in place of the pc and dp read with it.
    own.p_CUR_RATE_BONUS_DISCOUNT = alt.p_CUR_RATE_BONUS_DISCOUNT;
    own.p_Arr_TGoodInfo = alt.p_Arr_TGoodInfo;
    // The trader's own value comes first; the general one stands in when it is empty.
    own.p_ACT_Value = alt.p_ACT_Trader_Value.empty() ? alt.p_ACT_Value : alt.p_ACT_Trader_Value;
    own.p_CUR_INCOTERM_DELIVERY = alt.p_CUR_INCOTERM_DELIVERY;
    own.p_DELIVERY_CONDITION = alt.p_DELIVERY_CONDITION;
    own.p_Location = alt.p_Location;
    int good = 0, demand = 0;
    if (own.p_BASE_GOOD > 0) service_.EditEngCombinedDemand(ctx, own, altPc, altDp, good, demand, msg, code);
    else service_.EditEngDemand(ctx, own, altPc, altDp, good, demand, msg, code);
    count(code, counts_.acceptances);
}

void MarketSim::message(bool fromBroker) {
    if (sessions_.empty()) return;
    const SessionRow& s = sessions_.front();
    // The broker may be missing, and the list of participants empty; either way no message is
    // sent.
    Participant* p = fromBroker ? (broker_ ? &*broker_ : nullptr) : anyOf([&] {
        std::vector<Participant*> all;
        for (auto& x : people_) all.push_back(&x);
        return all;
    }());
    if (!p) return;
    auto ctx = contextOf(*p, s);
    const std::string text = fromBroker ? kToEverybody[below(int(std::size(kToEverybody)))]
                                        : kToBroker[below(int(std::size(kToBroker)))];
    int id = 0, code = 0;
    std::string msg;
    constexpr int kEverybody = -1, kBroker = -2;
    service_.SendMessage(ctx, fromBroker ? kEverybody : kBroker, text, id, msg, code);
    count(code, counts_.messages);
}

} // namespace exchange
