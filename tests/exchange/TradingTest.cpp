// The trading server through the terminal's IBrovServer proxy: keys, sessions, direction, the clock,
// the reference lists and the composed texts.
#include "ExchangeFixture.h"

#include "exchange/TradingService.h"
#include "server/TextTable.h"

#include "data/DayCount.h"

#include <QDate>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>
#include <functional>
#include <map>

using namespace exchange;

namespace {
// The code starts at -1, which is neither success (0) nor one of the error codes tested here, so a
// call that leaves it unset cannot pass for an answer.
struct Result {
    int code = -1;
    std::string msg, text;
};
} // namespace

// The server must match key, trader and firm together. Each bad header below differs from an
// accepted one in a single field, and all must get the same refusal.
TEST_F(ExchangeTest, TradingCallsNeedALiveKeyOfTheirTrader) {
    const auto user = login("petrov", "Pokupatel-1");
    const auto other = login("zhuk", "Pokupatel-3");
    IBrovServer c(at(ex.tradingEndpoint()));
    // One proxy serves all the headers, since setHeader replaces the previous one. The Result is
    // new for each call, so an empty text afterwards cannot be a leftover.
    auto sessions = [&](const TTraderHeader& h) {
        c.setHeader(h);
        Result r;
        c.Get_Sessions(12, r.code, r.msg, r.text);
        return r;
    };
    // The unaltered header has to work first; otherwise the refusals below could come from a
    // failed login rather than from the changed field.
    EXPECT_EQ(sessions(headerOf(user)).code, 0);

    TTraderHeader wrongKey = headerOf(user);
    wrongKey.SessionKey = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    TTraderHeader otherTrader = headerOf(user);
    otherTrader.SessionKey = other.SessionKey; // a live key, but of someone else
    TTraderHeader wrongFirm = headerOf(user);
    wrongFirm.ID_Firm += 1;
    TTraderHeader noKey = headerOf(user);
    noKey.SessionKey.clear();
    // The code and the wording are the same in all four cases, so the caller does not learn which
    // field was wrong. No table text may come with a refusal.
    for (const auto& h : {wrongKey, otherTrader, wrongFirm, noKey}) {
        const auto r = sessions(h);
        EXPECT_EQ(r.code, kErrSessionKey);
        EXPECT_EQ(r.msg, "Сеанс работы недействителен или завершён. Войдите в систему заново.");
        EXPECT_TRUE(r.text.empty());
    }
}

// Two logins of one trader hold separate keys. Logging off ends just the key in the header, which
// the last call proves with the second key.
TEST_F(ExchangeTest, ALoggedOffKeyIsDead) {
    const auto user = login("kovalev", "Prodavec-1");
    const auto second = login("kovalev", "Prodavec-1");
    IBrovServer c(at(ex.tradingEndpoint()));
    c.setHeader(headerOf(user));
    int code = -1;
    std::string msg;
    c.User_LogOff(code, msg);
    EXPECT_EQ(code, 0) << msg;
    // The same header is sent again. The code still holds 0 from the first call, so the server has
    // to report the dead key for this to pass.
    c.User_LogOff(code, msg);
    EXPECT_EQ(code, kErrSessionKey);
    TPeriodData p;
    // This call takes the message before the code, while User_LogOff takes the code first. Check
    // the order when copying calls between tests.
    c.GetPeriodState(p, msg, code);
    EXPECT_EQ(code, kErrSessionKey);
    c.setHeader(headerOf(second)); // the trader's other login is not touched
    c.GetPeriodState(p, msg, code);
    EXPECT_EQ(code, 0) << msg;
}

// The text is read by column position, so a column added or moved on the server breaks its readers
// even if every value is right.
TEST_F(ExchangeTest, SessionsTextHasFifteenColumnsAndTheStagesTheChooserKnows) {
    auto c = seller();
    Result r;
    // The argument 12 brings the reversed kind along with the ordinary sessions, giving four rows;
    // the call with 0 at the end gives three.
    c->Get_Sessions(12, r.code, r.msg, r.text);
    ASSERT_EQ(r.code, 0) << r.msg;
    const TextTable t(r.text);
    ASSERT_EQ(t.rowCount(), 4u);
    std::map<int, int> stageOf;
    for (std::size_t i = 0; i < t.rowCount(); ++i) {
        // This is an ASSERT because the lines below read fields up to index 14 and must not run on
        // a shorter row.
        ASSERT_EQ(t.fieldCount(i), 15u) << i;
        const int id = textfield::toInt(t.field(i, 0));
        // Stages are stored by session id, so the checks after the loop do not depend on the order
        // of the rows.
        stageOf[id] = textfield::toInt(t.field(i, 9));
        for (int col : {1, 3, 4, 5, 6, 7, 14}) EXPECT_TRUE(textfield::tryInt(t.field(i, std::size_t(col)))) << col;
        EXPECT_TRUE(textfield::tryDate(t.field(i, 2)));
        EXPECT_FALSE(t.field(i, 8).empty());
        EXPECT_FALSE(t.field(i, 13).empty());
        EXPECT_TRUE(QDateTime::fromString(QString::fromUtf8(t.field(i, 11)), "dd.MM.yyyy hh:mm:ss").isValid());
    }
    // A session missing from the text would be inserted here with stage 0, so it shows up as a
    // failed comparison.
    EXPECT_EQ(stageOf[118], 15); // the clock has not started period 1 yet
    EXPECT_EQ(stageOf[45], 15);
    EXPECT_EQ(stageOf[119], 14);
    EXPECT_EQ(stageOf[117], 20);
    // Without the reversed kind only the ordinary sessions come.
    c->Get_Sessions(0, r.code, r.msg, r.text);
    EXPECT_EQ(TextTable(r.text).rowCount(), 3u);
}

TEST_F(ExchangeTest, TheWorkplaceCheckCountsTheTraderAndRefusesClosedSessions) {
    auto c = seller();
    std::string msg;
    int code = -1;
    // This single check has to come before the list is fetched: it is what makes column 3 of
    // session 118 read 1.
    c->Check_Current_Log("192.168.0.15 / WS-ZHLOBIN-07", msg, code);
    EXPECT_EQ(code, 0) << msg;
    Result r;
    c->Get_Sessions(12, r.code, r.msg, r.text);
    const TextTable t(r.text);
    for (std::size_t i = 0; i < t.rowCount(); ++i)
        if (t.field(i, 0) == "118") {
            EXPECT_EQ(t.field(i, 3), "1");
        }
    // In the session list 119 is at stage 14 and 117 at stage 20, and 4242 is not listed. All
    // three get the same refusal code, with some text for the user.
    for (int closed : {119, 117, 4242}) {
        auto other = seller(closed);
        other->Check_Current_Log("x", msg, code);
        EXPECT_EQ(code, kErrRefused) << closed;
        EXPECT_FALSE(msg.empty());
    }
    c->ResetConnsection(code, msg);
    EXPECT_EQ(code, 0);
}

TEST_F(ExchangeTest, DirectionComesBackInTheResponseHeader) {
    const struct { const char* login; const char* password; int naprav; } cases[] = {
        {"kovalev", "Prodavec-1", 2}, {"petrov", "Pokupatel-1", 1}, {"makler", "Makler-1", 0}};
    // Each login gets its own proxy, so a response header kept from the previous trader cannot
    // satisfy the checks.
    for (const auto& cs : cases) {
        IBrovServer c(at(ex.tradingEndpoint()));
        // The header sent is kept because the answer must repeat its trader, key and session
        // unchanged; only the direction is compared with the table.
        const TTraderHeader sent = headerOf(login(cs.login, cs.password));
        c.setHeader(sent);
        std::string msg;
        int code = -1;
        c.GetSalerBuyerState(msg, code);
        ASSERT_EQ(code, 0) << msg;
        const auto back = c.responseHeader();
        // The response header may be absent, so its presence is asserted before it is
        // dereferenced.
        ASSERT_TRUE(back) << cs.login;
        EXPECT_EQ(back->ID_Naprav, cs.naprav) << cs.login;
        EXPECT_EQ(back->ID_Trader, sent.ID_Trader);
        EXPECT_EQ(back->SessionKey, sent.SessionKey);
        EXPECT_EQ(back->Session_ID, sent.Session_ID);
    }
}

TEST_F(ExchangeTest, TheManualClockMovesAPeriodThroughItsStates) {
    auto c = seller();
    // Both states are read without moving the clock in between, so they describe the same moment
    // and can be compared with each other.
    auto poll = [&] {
        TPeriodData p;
        TSessionData s;
        std::string msg;
        int code = -1;
        c->GetPeriodState(p, msg, code);
        EXPECT_EQ(code, 0) << msg;
        c->GetSessionState(s, msg, code);
        EXPECT_EQ(code, 0) << msg;
        return std::pair(p, s);
    };
    // Default lengths: lead 60 s, period 1 600 s, then a 60 s pause.
    const struct { double advance; int stage, type, state; double remaining; } steps[] = {
        {0, 15, 1, 0, 600}, {60, 24, 1, 3, 600}, {250, 24, 1, 3, 350}, {350, 24, 1, 2, 0}, {60, 24, 2, 3, 600},
    };
    // The advances add up, so the order of the rows matters: the checks fall at 0, 60, 310, 660
    // and 720 s. At 310 s period 1 has run for 250 of its 600 s and 350 remain; at 660 s it is
    // over; at 720 s the pause has passed and period 2 starts.
    for (const auto& st : steps) {
        ex.control().advance(st.advance);
        const auto [p, s] = poll();
        EXPECT_EQ(s.s_ID_Stage_Session, st.stage);
        EXPECT_EQ(p.per_ID_Type_Period, st.type);
        EXPECT_EQ(p.per_ID_State, st.state);
        EXPECT_FALSE(p.per_Name_Type_Period.empty());
        // Period times are fractions of a day, so 86400 turns them into seconds. The tolerance
        // absorbs the rounding of a double that also carries the date.
        EXPECT_NEAR(p.per_Time_Remaind * 86400, st.remaining, 0.01);
        // Begin plus length minus current time is compared only while the period runs. At 310 s
        // that is 60 + 600 - 310 = 350.
        if (p.per_ID_State == 3) { // what the terminal derives agrees with the server
            EXPECT_NEAR((p.per_Time_Begin + p.per_Time_Length - p.per_Cur_Time) * 86400, st.remaining, 0.01);
        }
        EXPECT_EQ(s.s_NameSession, "Биржевые торги металлопродукцией № 118");
        // The whole part of a day count is the date, so the registration date has to be the
        // server's current day without its time.
        EXPECT_EQ(s.s_Date_Reg, std::floor(p.per_Cur_Time));
    }
    // Period 2 has just begun when it is put into state 2. The clock then moves 1000 s, more than
    // the whole period, yet the state must hold and the time left, counted to the moment of the
    // pause, must stay at 600 s.
    ex.control().setPeriodState(2, 2);
    ex.control().advance(1000);
    const auto [p, s] = poll();
    EXPECT_EQ(p.per_ID_State, 2);
    EXPECT_NEAR((p.per_Time_Length - (p.per_Time_Pause - p.per_Time_Begin)) * 86400, 600, 0.01);
    ex.control().setStage(20);
    EXPECT_EQ(poll().second.s_ID_Stage_Session, 20);
}

// The two sessions outside trading answer differently: 119 is refused with a code of its own,
// while the finished 117 still reports a period, in state 4.
TEST_F(ExchangeTest, AFormedSessionHasNoPeriodStateYet) {
    auto c = seller(119);
    TPeriodData p;
    std::string msg;
    int code = -1;
    c->GetPeriodState(p, msg, code);
    EXPECT_EQ(code, kErrNoPeriodState);
    EXPECT_FALSE(msg.empty());
    auto finished = seller(117);
    finished->GetPeriodState(p, msg, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(p.per_ID_State, 4);
}

TEST_F(ExchangeTest, ReferenceListsHaveTheColumnsTheirReadersTake) {
    auto c = seller();
    using Op = std::function<void(Result&)>;
    // These calls return text, message, code, the reverse of Get_Sessions. The lambdas hide that
    // order and the extra session argument of GetFunds, so one loop can check every list.
    const struct { const char* name; Op call; std::size_t columns; } cases[] = {
        {"GetCurrencyList", [&](Result& r) { c->GetCurrencyList(r.text, r.msg, r.code); }, 4},
        {"GetBuyerClients", [&](Result& r) { c->GetBuyerClients(r.text, r.msg, r.code); }, 1},
        {"GetBranchesList", [&](Result& r) { c->GetBranchesList(r.text, r.msg, r.code); }, 3},
        {"GetIncotermDelivery", [&](Result& r) { c->GetIncotermDelivery(r.text, r.msg, r.code); }, 2},
        {"GetFunds", [&](Result& r) { c->GetFunds(kLiveSession, r.text, r.msg, r.code); }, 2},
        {"GetVEMLONDS", [&](Result& r) { c->GetVEMLONDS(r.text, r.msg, r.code); }, 3},
        {"GetVEMLOStepPrice", [&](Result& r) { c->GetVEMLOStepPrice(r.text, r.msg, r.code); }, 1},
        {"GetVolumes", [&](Result& r) { c->GetVolumes(r.text, r.msg, r.code); }, 2},
        {"GetPaymentMoments", [&](Result& r) { c->GetPaymentMoments(r.text, r.msg, r.code); }, 3},
        {"GetPaymentConditions", [&](Result& r) { c->GetPaymentConditions(r.text, r.msg, r.code); }, 6},
        {"GetDelivMethod", [&](Result& r) { c->GetDelivMethod(r.text, r.msg, r.code); }, 3},
        {"GetTerm", [&](Result& r) { c->GetTerm(r.text, r.msg, r.code); }, 4},
    };
    for (const auto& cs : cases) {
        Result r;
        cs.call(r);
        // A refused list ends the test here, since counting the columns of an empty answer would
        // only add misleading failures.
        ASSERT_EQ(r.code, 0) << cs.name << ": " << r.msg;
        const TextTable t(r.text);
        EXPECT_GT(t.rowCount(), 0u) << cs.name;
        for (std::size_t i = 0; i < t.rowCount(); ++i) EXPECT_EQ(t.fieldCount(i), cs.columns) << cs.name << " row " << i;
        // The last row is terminated as well, so readers may rely on a line end after every row.
        EXPECT_EQ(r.text.back(), '\n') << cs.name;
    }
    Result cur;
    c->GetCurrencyList(cur.text, cur.msg, cur.code);
    // Cutting at the first line end leaves row one: four fields separated by tabs, which matches
    // the column count in the table.
    EXPECT_EQ(cur.text.substr(0, cur.text.find('\n')), "933\tBYN\t2\t1");
    Result steps;
    c->GetVEMLOStepPrice(steps.text, steps.msg, steps.code);
    // The decimal separator in these texts is a comma, so a reader that expects a point would
    // misread the price step.
    EXPECT_EQ(steps.text.substr(0, steps.text.find('\n')), "0,01");
}

TEST_F(ExchangeTest, PaymentConditionTextIsComposedForAllowedConditionsOnly) {
    auto c = seller();
    // The record is taken by value because the server writes the composed text into it. That text
    // is copied into the Result so that the code, message and text travel together.
    auto text = [&](TPaymentCondition pc) {
        Result r;
        c->GetPaymentConditionText(pc, r.msg, r.code);
        r.text = pc.p_P_C_TEXT;
        return r;
    };
    // Clearing comes first, so fields without a parameter here, such as the dates, hold their
    // cleared values. In the table below -1 marks a part that is not used.
    auto pc = [](int vol, int pre, int preTerm, int preMoment, int def, int defTerm, int defMoment) {
        TPaymentCondition p;
        ClearPaymentCondition(p);
        p.p_DELIVERIES = vol;
        p.p_PREPAYMENT = pre;
        p.p_PREPAYMENT_TERM = preTerm;
        p.p_PREPAYMENT_MOMENT = preMoment;
        p.p_DEFERRED_1 = def;
        p.p_DEFERRED_TERM_1 = defTerm;
        p.p_DEFERRED_MOMENT = defMoment;
        return p;
    };
    const struct { TPaymentCondition in; int code; const char* text; } cases[] = {
        {pc(1, 100, 5, 1, -1, -1, -1), 0,
         "Предоплата 100% в течение 5 банковских дней с даты подписания договора (на весь объём поставки)"},
        {pc(1, 30, 3, 1, 70, 15, 3), 0,
         "Предоплата 30% в течение 3 банковских дней с даты подписания договора; отсрочка платежа 70% в течение 15 "
         "банковских дней с даты отгрузки товара (на весь объём поставки)"},
        {pc(2, -1, -1, -1, 100, 20, 3), 0,
         "Отсрочка платежа 100% в течение 20 банковских дней с даты отгрузки товара (на каждую партию)"},
        {pc(-1, 100, 5, 1, -1, -1, -1), kErrRefused, nullptr},   // no volume
        {pc(1, 60, 5, 1, 60, 5, 3), kErrRefused, nullptr},       // 120 %
        {pc(1, 100, 5, 3, -1, -1, -1), kErrRefused, nullptr},    // a moment the list does not allow
        {pc(1, 100, 0, 5, -1, -1, -1), kErrRefused, nullptr},    // a date moment without a date
    };
    // A null text marks a case that must be refused with a message. The percentages decide two of
    // the cases: 30 + 70 = 100 is composed, 60 + 60 = 120 is not.
    for (const auto& cs : cases) {
        const auto r = text(cs.in);
        EXPECT_EQ(r.code, cs.code) << r.msg;
        if (cs.text) {
            EXPECT_EQ(r.text, cs.text);
        } else {
            EXPECT_FALSE(r.msg.empty());
        }
    }
    auto dated = pc(1, 100, -1, 5, -1, -1, -1);
    // Moment 5 was refused in the table for want of a date. With the date filled in it is
    // accepted, and the text names the day instead of a number of banking days.
    dated.p_PREPAYMENT_DATE = vemlo::toDayCount(QDateTime(QDate(2024, 4, 1), QTime(0, 0)));
    EXPECT_EQ(text(dated).text, "Предоплата 100% не позднее 01.04.2024 (на весь объём поставки)");
}

TEST_F(ExchangeTest, DeliveryPeriodTextNeedsAMethodItsTermAndTheAskedDates) {
    auto c = seller();
    auto dp = [](int method, int term, double begin, double end) {
        TDeliveryPeriod d;
        ClearDeliveryPeriod(d);
        d.p_DELIVERY_METHOD = method;
        d.p_STAT_TERM = term;
        d.p_DELIVERY_DATE_BEGIN = begin;
        d.p_DELIVERY_DATE_END = end;
        return d;
    };
    // Dates are day counts, so plain arithmetic moves them: adding 29 gives 30 April, and
    // subtracting 1 gives a day before the start.
    const double apr1 = vemlo::toDayCount(QDateTime(QDate(2024, 4, 1), QTime(0, 0)));
    const struct { TDeliveryPeriod in; int code; const char* text; } cases[] = {
        {dp(1, 2, 0, 0), 0, "Поставка с даты подписания договора, в течение 30 календарных дней"},
        {dp(3, 7, apr1, apr1 + 29), 0, "Поставка с 01.04.2024, до 30.04.2024"},
        {dp(3, 7, apr1, apr1), 0, "Поставка с 01.04.2024, до 01.04.2024"},
        {dp(3, 8, 0, 0), kErrRefused, nullptr},            // start date asked, missing
        {dp(3, 7, apr1, apr1 - 1), kErrRefused, nullptr},  // ends before it starts
        {dp(1, 7, 0, apr1), kErrRefused, nullptr},         // term of another method
        {dp(-1, -1, -1, -1), kErrRefused, nullptr},
    };
    // Whether a date is needed depends on the term: zero dates pass with term 2, whose text names
    // none, and are refused with term 8. An end equal to the start is allowed.
    for (const auto& cs : cases) {
        // The table is const and the call writes its text into the record, so each case works on a
        // copy.
        auto d = cs.in;
        Result r;
        c->GetDeliveryPeriodText(d, r.msg, r.code);
        EXPECT_EQ(r.code, cs.code) << r.msg;
        if (cs.text) {
            EXPECT_EQ(d.p_D_P_TEXT, cs.text);
        } else {
            EXPECT_FALSE(r.msg.empty());
        }
    }
}

TEST_F(ExchangeTest, ConcurrentLoginsAndPollsAreAllServed) {
    // Bounded: 8 threads, 15 rounds each, on loopback.
    constexpr int kThreads = 8, kRounds = 15;
    std::atomic<int> served{0};
    // Each thread writes only the slot of its own index and the vector is not resized, so no lock
    // is needed.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is copied into the lambda because the loop variable changes while the threads
        // run.
        threads.emplace_back([&, i] {
            // An exception leaving a thread function would end the whole program, so it is turned
            // into a text that the main thread checks after the join.
            try {
                // The index wraps round the list of logins, so with fewer than eight of them
                // several threads share a trader.
                const auto& d = demoLogins()[std::size_t(i) % demoLogins().size()];
                // A proxy keeps its header between calls, so each thread needs one of its own.
                IBrovServer c(at(ex.tradingEndpoint()));
                for (int r = 0; r < kRounds; ++r) {
                    c.setHeader(headerOf(login(d.login, d.password)));
                    TPeriodData p;
                    std::string msg;
                    int code = -1;
                    c.Check_Current_Log("thread " + std::to_string(i), msg, code);
                    if (code == 0) c.GetPeriodState(p, msg, code);
                    if (code != 0) throw std::runtime_error(msg);
                    // A round counts only when both calls returned 0. The total must be 8 x 15 =
                    // 120; a thread that fails gives up its remaining rounds.
                    ++served;
                }
            } catch (const std::exception& e) {
                failures[std::size_t(i)] = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f;
    EXPECT_EQ(served.load(), kThreads * kRounds);
}
