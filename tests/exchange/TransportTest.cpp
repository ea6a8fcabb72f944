// The stand-in's HTTP transport against clients that misbehave: requests over the size limit, connections
// held open without a whole request, and the kept-alive connections an ordinary poller relies on.
#include "ExchangeFixture.h"
#include "RawHttp.h"

#include "exchange/ExchangeProcess.h"
#include "exchange/StandInExchange.h"
#include "server/BrovServerIntf.h"
#include "tests/support/ExchangeLogin.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono;
using raw_http::CurlPoster;
using raw_http::Socket;

namespace {

constexpr int kLiveSession = 118;
// This is 65536 bytes. The fixture passes the number to the server and the tests size their bodies
// from it, so the two cannot drift apart.
constexpr std::size_t kLimit = 64 * 1024;

// The search starts at index 7, behind the two slashes of the scheme, so the slash found is the
// one that begins the path. A URL without a path would make substr throw.
std::string pathOf(const std::string& url) { return url.substr(url.find('/', std::string("http://").size())); }

// A stand-in with its own command line, a logged-in seller and the bytes of a poll of that seller.
class Transport : public ::testing::Test {
protected:
    // Arguments from a derived fixture replace the default ones, so its server runs without the 64
    // KB limit unless it passes one itself.
    explicit Transport(QStringList args = {"--max-request-bytes", QString::number(kLimit)})
        : ex(exchange::ExchangeProcess::Options{true, args, {}, 15000}) {}

    void SetUp() override {
        // The server has to run before its endpoints are asked for, and the login has to precede
        // the poll, whose bytes are made from the resulting header.
        ex.start();
        header = testing_support::traderHeader(
            testing_support::loginByPassword(at(ex.loginEndpoint()), "kovalev", "Prodavec-1"), kLiveSession);
        poll = raw_http::periodStateRequest(header);
    }

    soap::HttpOptions at(const std::string& url) { return exchangeTestOptions(url); }

    // A poll on a new connection answers with the period state.
    void expectServing(const std::string& after) {
        CurlPoster c(ex.tradingEndpoint());
        const auto r = c.post(poll);
        EXPECT_EQ(r.status, 200) << "after " << after;
        // The status alone would not show that the trading service answered, so the body must also
        // contain the field name of a period state.
        EXPECT_NE(r.body.find("per_ID_State"), std::string::npos) << "after " << after;
    }

    // The server's count of connections ("accepted" since the start, or "open" now), asked on one
    // kept-alive connection of its own.
    double connections(const char* which) {
        // The connection is made at the first call and then kept. Opening one for each question
        // would raise the accepted count that the caller is comparing.
        if (!control) {
            control = std::make_unique<CurlPoster>(ex.baseUrl() + "/control/connections", nullptr);
            curl_easy_setopt(control->handle(), CURLOPT_HTTPGET, 1L);
        }
        std::string body;
        // The target is a local string of this call, so curl must be given it again each time; the
        // previous one no longer exists.
        curl_easy_setopt(control->handle(), CURLOPT_WRITEDATA, &body);
        // A failed request, like an answer without the asked member, gives -1, which no real count
        // can be.
        if (curl_easy_perform(control->handle()) != CURLE_OK) return -1;
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value(which).toDouble(-1);
    }

    // Each line in extra must bring its own line end. The last pair added here is the empty line
    // that closes the headers, so whatever is sent next counts as body.
    std::string requestHead(const std::string& extra) {
        return "POST " + pathOf(ex.tradingEndpoint()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(raw_http::kPeriodStateAction) +
               "\r\nContent-Type: text/xml; charset=utf-8\r\n" + extra + "\r\n";
    }

    // Members are destroyed in reverse order, so the control connection declared below is closed
    // before the server process object goes.
    exchange::ExchangeProcess ex;
    std::unique_ptr<CurlPoster> control;
    TTraderHeader header;
    std::string poll;
};

class TransportDeadlines : public Transport {
protected:
    // The two limits lie far apart, 1 s and 4 s, so the time at which a connection closes tells
    // which of them applied.
    TransportDeadlines() : Transport({"--request-timeout", "1", "--idle-timeout", "4"}) {}
};

class TransportLargeLimit : public Transport {
protected:
    static constexpr std::size_t kLargeLimit = 16u << 20;  // the bodies held at once may then total 64 MB
    // The long request time-out keeps the server from closing the half-sent bodies before the test
    // has counted the refusals.
    TransportLargeLimit() : Transport({"--max-request-bytes", QString::number(kLargeLimit), "--request-timeout", "60"}) {}
};

long statusOf(const std::string& answer) {
    // In an answer such as "HTTP/1.1 413 ..." the status takes positions 9 to 11. Anything that
    // does not begin like a status line, including an empty answer, gives 0.
    return answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12 ? std::stol(answer.substr(9, 3)) : 0;
}

} // namespace

TEST_F(Transport, RequestsOverTheLimitAreRefusedAndTheServerKeepsServing) {
    // The pair tests both sides of the boundary: 65536 bytes are still read and 65537 are refused.
    const std::string atLimit(kLimit, 'x'), overLimit(kLimit + 1, 'x');
    const struct {
        const char* what;
        std::function<long()> send;  // the status answered, 0 for none
        long status;
    } cases[] = {
        {"a body of exactly the limit is read (and is no SOAP)",
         [&] { return CurlPoster(ex.tradingEndpoint()).post(atLimit).status; }, 500},
        {"a declared length one byte over the limit",
         [&] { return CurlPoster(ex.tradingEndpoint()).post(overLimit).status; }, 413},
        {"a client that waits for 100 Continue is refused before it sends",
         [&] {
             CurlPoster c(ex.tradingEndpoint(), "Expect: 100-continue");
             return c.post(std::string(4 * kLimit, 'x')).status;
         },
         413},
        {"a declared length of 10 GB is refused without a byte of body",
         [&] {
             Socket s(ex.port());
             // Only the headers are sent, so the refusal has to come from the declared length. The
             // number does not fit in 32 bits.
             s.send(requestHead("Content-Length: 10000000000\r\n"));
             return statusOf(s.receiveAnswer(5000));
         },
         413},
        {"a chunked body over the limit",
         [&] {
             Socket s(ex.port());
             s.send(requestHead("Transfer-Encoding: chunked\r\n"));
             // Chunk sizes are hexadecimal: 4000 stands for 16384 bytes, a quarter of the limit.
             const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
             // The comparison includes equality, so five chunks go out, at 0, 16384, 32768, 49152
             // and 65536. Together they hold 81920 bytes, one chunk over the limit.
             for (std::size_t sent = 0; sent <= kLimit; sent += 0x4000) s.send(chunk);
             s.send("0\r\n\r\n");
             return statusOf(s.receiveAnswer(5000));
         },
         413},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.send(), c.status) << c.what;
        // The server is polled after each case, so a case that brings it down is named in the
        // failure.
        expectServing(c.what);
    }
}

TEST_F(Transport, AnEndlessChunkedBodyIsCutOffAndTheServerKeepsServing) {
    Socket s(ex.port());
    ASSERT_TRUE(s.send(requestHead("Transfer-Encoding: chunked\r\n")));
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    std::size_t sent = 0;
    // The loop ends when a send fails. This cap of 256 MB, about 4096 chunks, stops the test if
    // the server goes on reading.
    constexpr std::size_t kGiveUp = 256u << 20;
    while (sent < kGiveUp && s.send(chunk)) sent += chunk.size();
    // What was sent may partly sit in system buffers, so the amount is compared with the cap and
    // not with the request limit.
    EXPECT_LT(sent, kGiveUp) << "the server kept reading";
    expectServing("an endless chunked body");
}

TEST_F(TransportLargeLimit, BodiesHeldAtOnceShareOneBudget) {
    // Five requests within the limit each, all but 1 MB of their bodies sent and held: together past the
    // budget, so the one that passes it is refused and the server stays bounded.
    const std::string part((kLargeLimit - (1u << 20)) / 8, 'x');
    std::vector<std::unique_ptr<Socket>> held;
    // Eight parts of 1.875 MB make 15 MB for each request. Four requests hold 60 MB, within the 64
    // MB budget; the fifth would bring it to 75 MB.
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<Socket>(ex.port()));
        // The full 16 MB are declared but 1 MB is held back, so the request stays unfinished and
        // its body stays in the server's memory.
        held.back()->send(requestHead("Content-Length: " + std::to_string(kLargeLimit) + "\r\n"));
        for (int k = 0; k < 8; ++k) held.back()->send(part);
    }
    // A refused sender sees the 503, or a reset when the close comes while it is still sending.
    int refused = 0;
    for (auto& s : held) {
        // A request still being held gives no answer within 500 ms and is not closed, so it is not
        // counted as refused.
        const long status = statusOf(s->receiveAnswer(500));
        refused += status == 503 || (status == 0 && s->closed());
    }
    EXPECT_GE(refused, 1);
    // One refusal already brings the total under the budget. A second is tolerated, but more would
    // mean the server turns away bodies it has room for.
    EXPECT_LE(refused, 2);
    // Closing the sockets abandons the unfinished requests before the server is asked to serve an
    // ordinary poll.
    held.clear();
    expectServing("bodies past the budget");
}

TEST_F(Transport, HeldHalfRequestsDoNotHoldUpAPollingClient) {
    constexpr int kHeld = 200, kPolls = 50;
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < kHeld; ++i) {
        held.push_back(std::make_unique<Socket>(ex.port()));
        ASSERT_TRUE(held.back()->connected());
        // The text stops inside a header name, so the server can neither finish the headers nor
        // answer.
        ASSERT_TRUE(held.back()->send("POST " + pathOf(ex.tradingEndpoint()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le"));
    }
    // A local connect can succeed before the server has accepted it, so the server's own count is
    // asked. It may exceed 200, because the connection that asks is open too.
    EXPECT_GE(connections("open"), kHeld) << "the held connections are open at the server";
    CurlPoster poller(ex.tradingEndpoint());
    int answered = 0;
    milliseconds slowest{0};
    for (int i = 0; i < kPolls; ++i) {
        const auto started = steady_clock::now();
        const auto r = poller.post(poll);
        slowest = std::max(slowest, duration_cast<milliseconds>(steady_clock::now() - started));
        if (r.status == 200 && r.body.find("per_ID_State") != std::string::npos) ++answered;
    }
    EXPECT_EQ(answered, kPolls);
    EXPECT_LT(slowest, milliseconds(1000));
}

TEST_F(Transport, AReusedConnectionCarriesAHundredPolls) {
    CurlPoster raw(ex.tradingEndpoint());
    long connects = 0, answered = 0;
    for (int i = 0; i < 100; ++i) {
        const auto r = raw.post(poll);
        connects += r.newConnections;
        answered += r.status == 200;
    }
    EXPECT_EQ(answered, 100);
    // Only the first poll may open a connection; the other 99 must reuse it.
    EXPECT_EQ(connects, 1) << "curl opened a new connection during the polls";

    // The terminal's own client keeps one connection too, as the server counts them.
    IBrovServer terminal(at(ex.tradingEndpoint()));
    terminal.setHeader(header);
    TPeriodData p;
    std::string msg;
    int code = -1;
    // This first call opens the terminal's connection, so it has to come before the count is
    // taken.
    terminal.GetPeriodState(p, msg, code);
    ASSERT_EQ(code, 0) << msg;
    // The count may open the control connection, which is then part of the starting value. After
    // that, any reconnect by the terminal shows as a difference.
    const double before = connections("accepted");
    for (int i = 0; i < 100; ++i) terminal.GetPeriodState(p, msg, code);
    EXPECT_EQ(connections("accepted"), before);
}

TEST_F(Transport, ADelayedAnswerHoldsUpNoOtherCall) {
    constexpr int kDelayed = 40;  // more than the server's worker threads
    constexpr int kDelayMs = 1500;
    // The delay applies to GetPeriodState alone, for 40 calls, so the GetSessionState calls below
    // are slow only if they are stuck behind the delayed ones.
    ex.control().inject({"GetPeriodState", "delay", kDelayed, kDelayMs});
    std::atomic<int> answered{0};
    const auto started = steady_clock::now();
    std::vector<std::thread> callers;
    for (int i = 0; i < kDelayed; ++i)
        callers.emplace_back([&] { answered += CurlPoster(ex.tradingEndpoint()).post(poll).status == 200; });
    // The pause lets the 40 calls reach the server and leaves them about 1300 ms of delay. A call
    // queued behind them would therefore miss its limit of 1000 ms.
    std::this_thread::sleep_for(milliseconds(200));
    IBrovServer other(at(ex.tradingEndpoint()));
    other.setHeader(header);
    for (int i = 0; i < 5; ++i) {
        TSessionData s;
        std::string msg;
        int code = -1;
        const auto t = steady_clock::now();
        other.GetSessionState(s, msg, code);
        EXPECT_EQ(code, 0) << msg;
        EXPECT_LT(steady_clock::now() - t, milliseconds(1000)) << "a call behind the delayed ones";
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered, kDelayed);
    // Delays served one after another on a few threads would take several times longer.
    EXPECT_LT(steady_clock::now() - started, milliseconds(kDelayMs + 2500));
}

TEST_F(TransportDeadlines, ConnectionsThatHoldBackTheirRequestAreClosed) {
    // The head declares the full length of the poll, so the case that sends 20 bytes of body
    // leaves the server waiting for the rest.
    const std::string head = requestHead("Content-Length: " + std::to_string(poll.size()) + "\r\n");
    const struct {
        const char* what;
        std::function<void(Socket&)> act;  // what the client does before it waits
        bool dripFeed;                     // keeps sending a byte every 200 ms while it waits
    } cases[] = {
        {"a connection that sends nothing", [](Socket&) {}, false},
        {"half the headers", [&](Socket& s) { s.send(head.substr(0, head.size() / 2)); }, false},
        {"headers fed a byte at a time", [&](Socket& s) { s.send(head.substr(0, 10)); }, true},
        {"a body that never ends", [&](Socket& s) { s.send(head + poll.substr(0, 20)); }, false},
    };
    std::vector<std::future<milliseconds>> closedAfter;
    for (const auto& c : cases) {
        // The four clients run at the same time, so they wait for the one-second deadline
        // together. The 10 s in the loop stops a client whose connection is not closed.
        closedAfter.push_back(std::async(std::launch::async, [&] {
            Socket s(ex.port());
            const auto started = steady_clock::now();
            c.act(s);
            while (!s.closed() && steady_clock::now() - started < seconds(10)) {
                // A failed send means the server has closed the connection, so the wait is over.
                if (c.dripFeed && !s.send("X")) break;
                // This wait of up to 200 ms sets the pace of the byte feed and lets the socket
                // notice a close.
                s.receive(200);
            }
            return duration_cast<milliseconds>(steady_clock::now() - started);
        }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto took = closedAfter[i].get();
        // The lower bound is the 1 s deadline less a small margin, because the server may start
        // its clock slightly before the client does.
        EXPECT_GE(took, milliseconds(900)) << cases[i].what;
        // Well before the idle limit, which MHD's own inactivity time-out enforces.
        EXPECT_LT(took, milliseconds(3000)) << cases[i].what;
    }
    expectServing("held-back requests");
}

TEST_F(TransportDeadlines, AKeptAliveConnectionWaitsLongerThanARequestMay) {
    Socket s(ex.port());
    // The same bytes are sent twice on one connection, so the second answer shows that the
    // connection outlived the gap.
    const std::string request = requestHead("Content-Length: " + std::to_string(poll.size()) + "\r\n") + poll;
    ASSERT_TRUE(s.send(request));
    EXPECT_EQ(statusOf(s.receiveAnswer(5000)), 200);
    // Twice the request deadline between two polls: the connection is still there.
    std::this_thread::sleep_for(milliseconds(2000));
    ASSERT_TRUE(s.send(request));
    EXPECT_EQ(statusOf(s.receiveAnswer(5000)), 200);
    ASSERT_FALSE(s.closed());
    // Past the idle limit it is closed.
    const auto idleSince = steady_clock::now();
    s.receive(10000);
    EXPECT_TRUE(s.closed());
    // The wait ends when the server closes, which should take 4 s; the bound leaves 100 ms for
    // timing differences.
    EXPECT_GE(steady_clock::now() - idleSince, milliseconds(3900));
}

TEST(TransportOptions, LimitsComeFromTheCommandLineWithSafeDefaults) {
    auto parse = [](std::vector<const char*> args) {
        // A program name goes first, as in a real argument list. The vector is taken by value, so
        // the caller's list stays unchanged.
        args.insert(args.begin(), "vemlo-exchange");
        return exchange::parseArgs(int(args.size()), args.data());
    };
    const auto d = parse({});
    // The default is 1 MB, sixteen times the limit that most tests here run with.
    EXPECT_EQ(d.options.http.maxBodyBytes, 1u << 20);
    EXPECT_EQ(d.options.http.requestTimeoutSeconds, 5);
    EXPECT_GT(d.options.http.idleTimeoutSeconds, 60) << "a worker polling every few seconds keeps its connection";

    const auto p = parse({"--max-request-bytes", "65536", "--request-timeout", "3", "--idle-timeout", "300"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.options.http.maxBodyBytes, 65536u);
    EXPECT_EQ(p.options.http.requestTimeoutSeconds, 3);
    EXPECT_EQ(p.options.http.idleTimeoutSeconds, 300);

    // Each list must give an error: a missing value, text in place of a number, a negative or zero
    // value, and 12, which is a number but too small for a request limit.
    const std::vector<std::vector<const char*>> bad = {
        {"--max-request-bytes"},        {"--max-request-bytes", "12"}, {"--max-request-bytes", "lots"},
        {"--max-request-bytes", "-1"},  {"--request-timeout", "0"},    {"--request-timeout", "x"},
        {"--idle-timeout", "0"},        {"--idle-timeout"},
    };
    for (const auto& args : bad) EXPECT_FALSE(parse(args).error.empty()) << args.front() << " " << (args.size() > 1 ? args[1] : "");
}
