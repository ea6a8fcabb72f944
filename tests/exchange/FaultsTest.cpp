// Injected faults reach the terminal's client as the error kind it reacts to, and the log of calls.
#include "ExchangeFixture.h"

#include "exchange/TradingService.h"

#include <chrono>

using namespace exchange;

namespace {
// Transport and Remote come from exceptions thrown by the client, while ErrCode is an answer that
// arrived normally but carries a non-zero error code.
enum class Seen { Ok, Transport, Remote, ErrCode };
// The status stays -1 unless a transport error was caught, so it can't be mistaken for the 0 a
// broken connection reports.
struct Outcome {
    Seen seen = Seen::Ok;
    int status = -1, errCode = 0;
    std::string text;
};
} // namespace

// The login is done once, before any fault is set: the "*" row matches by wildcard and lasts for
// one call, so a login made after the injection could use it up.
TEST_F(ExchangeTest, EachInjectedFaultReachesTheClientAsItsErrorKind) {
    const TTraderHeader header = headerOf(login("kovalev", "Prodavec-1"));
    std::unique_ptr<IBrovServer> c;
    // Captures c by reference and so calls through whichever client the loop installed last; c is
    // null until the first pass of the loop.
    auto call = [&] {
        Outcome o;
        TPeriodData p;
        std::string msg;
        try {
            c->GetPeriodState(p, msg, o.errCode);
            o.seen = o.errCode ? Seen::ErrCode : Seen::Ok;
            o.text = msg;
        } catch (const soap::TransportError& e) {
            o.seen = Seen::Transport;
            o.status = e.status();
            o.text = e.what();
        } catch (const soap::RemoteError& e) {
            o.seen = Seen::Remote;
            o.text = e.what();
        }
        return o;
    };
    // In the expectations a status of -1 or a null text means "not checked". A status of 0 is a
    // real expectation: the connection broke before a complete answer came. The "html" row that
    // gives no status expects 500.
    const struct { FaultSpec fault; Seen seen; int status; const char* text; } cases[] = {
        {{"GetPeriodState", "delay", 1, 300}, Seen::Ok, -1, nullptr},
        {{"GetPeriodState", "status", 1, 0, 503}, Seen::Transport, 503, nullptr},
        {{"GetPeriodState", "status", 1, 0, 404}, Seen::Transport, 404, nullptr},
        {{"GetPeriodState", "html", 1, 0, 502}, Seen::Transport, 502, nullptr},
        {{"GetPeriodState", "html", 1}, Seen::Transport, 500, nullptr},
        {{"GetPeriodState", "drop", 1}, Seen::Transport, 0, nullptr},
        {{"GetPeriodState", "truncate", 1}, Seen::Transport, 0, nullptr},
        {{"GetPeriodState", "commitDrop", 1}, Seen::Transport, 0, nullptr},
        {{"*", "soapFault", 1, 0, 0, "Сервер перегружен"}, Seen::Remote, -1, "Сервер перегружен"},
        {{"GetPeriodState", "errCode", 1, 0, 0, "", 37, "Период не определён"}, Seen::ErrCode, -1,
         "Период не определён"},
    };
    for (const auto& cs : cases) {
        // A new client, so the faulty call goes on a new connection: on a kept-alive one the transport
        // would silently send a read again after a drop.
        c = std::make_unique<IBrovServer>(at(ex.tradingEndpoint()));
        c->setHeader(header);
        ex.control().inject(cs.fault);
        const auto started = std::chrono::steady_clock::now();
        const auto o = call();
        const auto took = std::chrono::steady_clock::now() - started;
        // Only a lower bound, so a slow machine can't fail it. Rows without a delay have delayMs 0
        // and pass trivially; the "delay" row must take at least 300 ms.
        EXPECT_GE(took, std::chrono::milliseconds(cs.fault.delayMs)) << cs.fault.kind;
        EXPECT_EQ(int(o.seen), int(cs.seen)) << cs.fault.kind << ": " << o.text;
        if (cs.status >= 0) {
            EXPECT_EQ(o.status, cs.status) << cs.fault.kind;
        }
        if (cs.text) {
            EXPECT_EQ(o.text, cs.text) << cs.fault.kind;
        }
        if (cs.seen == Seen::ErrCode) {
            EXPECT_EQ(o.errCode, 37);
        }
        // One call only: the next one is served normally again.
        EXPECT_EQ(int(call().seen), int(Seen::Ok)) << "after " << cs.fault.kind;
    }
}

// The third value of a fault is its count: 3 fails three calls and serves the fourth, while 0
// keeps failing until the fault is cleared.
TEST_F(ExchangeTest, AFaultLastsForItsCountOrUntilCleared) {
    auto c = seller();
    // Only a transport error counts as a failure. A non-zero code is ignored, and another kind of
    // exception would leave the lambda and fail the test.
    auto fails = [&] {
        TSessionData s;
        std::string msg;
        int code = 0;
        try {
            c->GetSessionState(s, msg, code);
            return false;
        } catch (const soap::TransportError&) {
            return true;
        }
    };
    ex.control().inject({"GetSessionState", "status", 3, 0, 500});
    EXPECT_TRUE(fails());
    EXPECT_TRUE(fails());
    EXPECT_TRUE(fails());
    EXPECT_FALSE(fails());
    ex.control().inject({"GetSessionState", "status", 0, 0, 500});
    // Five failures in a row go past the earlier count of 3, showing that 0 isn't a used-up
    // counter.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(fails());
    ex.control().clearFaults("GetSessionState");
    EXPECT_FALSE(fails());
    // A fault of one operation leaves the others alone.
    ex.control().inject({"GetPeriodState", "drop", 0});
    EXPECT_FALSE(fails());
}

TEST_F(ExchangeTest, CommitThenDropKeepsTheChangeThoughTheClientSawNoAnswer) {
    auto c = seller();
    ex.control().inject({"User_LogOff", "commitDrop", 1});
    int code = 0;
    std::string msg;
    // The fault names only User_LogOff and lasts one call, so the GetPeriodState below gets a real
    // answer, and its code shows whether the session still exists.
    EXPECT_THROW(c->User_LogOff(code, msg), soap::TransportError);
    TPeriodData p;
    c->GetPeriodState(p, msg, code);
    EXPECT_EQ(code, kErrSessionKey); // the log-off was carried out
}

TEST_F(ExchangeTest, TheCallLogNamesOperationsAndTraders) {
    ex.control().clearCalls();
    auto c = seller();
    // This second login, made just to learn the trader's id, is why the expected log has two
    // LoginByPassword entries: seller() made the first.
    const int trader = login("kovalev", "Prodavec-1").IDTrader;
    TPeriodData p;
    std::string msg;
    int code = 0;
    c->GetPeriodState(p, msg, code);
    c->GetPeriodState(p, msg, code);
    const auto calls = ex.control().calls();
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.interface + "." + call.operation);
    EXPECT_EQ(names, (std::vector<std::string>{"ILogin.LoginByPassword", "ILogin.LoginByPassword",
                                               "IBrovServer.GetPeriodState", "IBrovServer.GetPeriodState"}));
    EXPECT_EQ(calls.back().trader, trader);
    // Exact equality works because the clock is manual and nothing advances it between the call
    // and this reading.
    EXPECT_EQ(calls.back().time, ex.control().state().curTime);
}
