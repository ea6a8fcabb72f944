// The stand-in exchange's HTTP transport under load, on loopback. Prints a table:
//  1. polls of GetPeriodState through the terminal's own client against the same request bytes from a
//     bare curl handle, both on reused connections, in one run: p50, p99, and connections over 100 polls;
//  2. the same while 200 connections hold half a request each;
//  3. 500 kept-alive clients polling once a second (a minute; --quick: 10 s): p50, p99, errors, connections;
//  4. 14 large requests without a session at once: what they cost the stand-in in peak memory.
// Usage: bench_exchange_http [--quick] [--plain] [--clients N] [--seconds S] [--held N]
// (--plain starts the stand-in without transport options, to measure an older build named by
// VEMLO_EXCHANGE_EXE; its connection counts then read -1.)
#include "exchange/ExchangeProcess.h"
#include "server/BrovServerIntf.h"
#include "tests/exchange/RawHttp.h"
#include "tests/support/ExchangeLogin.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <tuple>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

struct Stats {
    double p50 = 0, p99 = 0, max = 0;  // milliseconds
};

Stats statsOf(std::vector<double> ms) {
    Stats s;
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = ms.back();
    return s;
}

double msSince(steady_clock::time_point t) { return duration<double, std::milli>(steady_clock::now() - t).count(); }

void row(const char* what, const Stats& s, const std::string& extra = {}) {
    std::printf("  %-44s p50 %7.3f ms   p99 %7.3f ms   max %8.3f ms   %s\n", what, s.p50, s.p99, s.max, extra.c_str());
}

void raiseOpenFileLimit() {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
}

class Bench {
public:
    // Held half-requests would be closed after the default 5 s; here they must stay for the measurement.
    // plain: no transport options, for a stand-in built before they existed (VEMLO_EXCHANGE_EXE).
    explicit Bench(bool plain)
        : ex_(exchange::ExchangeProcess::Options{true, plain ? QStringList{} : QStringList{"--request-timeout", "600"}, {},
                                                 15000}) {
        ex_.start();
        soap::HttpOptions login;
        login.url = ex_.loginEndpoint();
        header_ = testing_support::traderHeader(testing_support::loginByPassword(login, "kovalev", "Prodavec-1"), 118);
        poll_ = raw_http::periodStateRequest(header_);
        control_ = std::make_unique<raw_http::CurlPoster>(ex_.baseUrl() + "/control/connections", nullptr);
        curl_easy_setopt(control_->handle(), CURLOPT_HTTPGET, 1L);
    }

    // The server's count of connections: "accepted" since the start or "open" now (-1: not known).
    double connections(const char* which) {
        std::string body;
        curl_easy_setopt(control_->handle(), CURLOPT_WRITEDATA, &body);
        curl_easy_perform(control_->handle());
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value(which).toDouble(-1);
    }
    double acceptedConnections() { return connections("accepted"); }

    // Terminal's client and bare curl, alternating so both see the same server state.
    void polls(const char* title, int count) {
        soap::HttpOptions o;
        o.url = ex_.tradingEndpoint();
        o.noProxyFor = "127.0.0.1";
        IBrovServer terminal(o);
        terminal.setHeader(header_);
        raw_http::CurlPoster raw(ex_.tradingEndpoint());
        TPeriodData p;
        std::string msg;
        int code = 0, errors = 0;
        // The first 100 polls of each count the connections they open, and warm both up.
        const double acceptedBefore = acceptedConnections();
        for (int i = 0; i < 100; ++i) terminal.GetPeriodState(p, msg, code);
        const double accepted100 = acceptedConnections() - acceptedBefore;
        long rawConnects = 0;
        for (int i = 0; i < 100; ++i) rawConnects += raw.post(poll_).newConnections;
        std::vector<double> ours, base;
        for (int i = 0; i < count; ++i) {
            auto t = steady_clock::now();
            code = -1;
            try {
                terminal.GetPeriodState(p, msg, code);
            } catch (const std::exception&) {
                code = -1;
            }
            ours.push_back(msSince(t));
            errors += code != 0;
            t = steady_clock::now();
            const auto r = raw.post(poll_);
            base.push_back(msSince(t));
            errors += r.status != 200;
        }
        const Stats a = statsOf(ours), b = statsOf(base);
        std::printf("%s (%d polls each, %d errors)\n", title, count, errors);
        row("terminal's client (soap::HttpTransport)", a,
            "new connections in 100 polls: " + (acceptedBefore < 0 ? std::string("n/a") : std::to_string(int(accepted100))));
        row("bare curl, reused handle, same bytes", b, "new connections in 100 polls: " + std::to_string(rawConnects));
        std::printf("  p50 ratio terminal/curl: %.2f\n\n", b.p50 > 0 ? a.p50 / b.p50 : 0.0);
    }

    void heldHalfRequests(int held, int count) {
        std::vector<std::unique_ptr<raw_http::Socket>> sockets;
        const std::string path = ex_.tradingEndpoint().substr(ex_.tradingEndpoint().find('/', 7));
        for (int i = 0; i < held; ++i) {
            sockets.push_back(std::make_unique<raw_http::Socket>(ex_.port()));
            sockets.back()->send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le");
        }
        // The server accepts them on its own time; count the polls' connections only once it has.
        for (int i = 0; i < 100 && connections("open") >= 0 && connections("open") < held; ++i)
            std::this_thread::sleep_for(milliseconds(20));
        polls(("While " + std::to_string(held) + " connections hold half a request").c_str(), count);
    }

    // Each client is a thread with its own reused curl handle, as a terminal's worker is: one kept-alive
    // connection each, polling once a second, the clients spread evenly over the second.
    void crowd(int clients, int seconds) {
        struct Client {
            std::vector<double> latencies;
            long errors = 0, connections = 0;
        };
        std::vector<Client> all(static_cast<std::size_t>(clients));
        const double acceptedBefore = acceptedConnections();
        const auto start = steady_clock::now() + milliseconds(500);
        const auto end = start + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                Client& c = all[std::size_t(i)];
                raw_http::CurlPoster poster(ex_.tradingEndpoint());
                for (auto due = start + microseconds(1000000LL * i / clients); due < end; due += std::chrono::seconds(1)) {
                    std::this_thread::sleep_until(due);
                    const auto t = steady_clock::now();
                    const auto r = poster.post(poll_);
                    c.latencies.push_back(msSince(t));
                    c.connections += r.newConnections;
                    c.errors += r.status != 200 || r.body.find("per_ID_State") == std::string::npos;
                }
            });
        }
        for (auto& t : threads) t.join();
        std::vector<double> latencies;
        long errors = 0, connections = 0;
        for (const auto& c : all) {
            latencies.insert(latencies.end(), c.latencies.begin(), c.latencies.end());
            errors += c.errors;
            connections += c.connections;
        }
        const double accepted = acceptedConnections() - acceptedBefore;
        std::printf("%d kept-alive clients polling once a second for %d s\n", clients, seconds);
        row("bare curl, one reused handle per client", statsOf(latencies),
            std::to_string(latencies.size()) + " polls, " + std::to_string(errors) + " errors, " +
                std::to_string(connections) + " connections opened (server: " +
                (acceptedBefore < 0 ? std::string("n/a") : std::to_string(int(accepted))) + ")");
        std::printf("\n");
    }

    // Requests without a live session, all at once: ones of 8 MB (refused unread) and ones just under
    // the limit with a session key that fills them (decoded, then refused for the key). The stand-in's
    // peak resident memory before and after.
    void largeRequests(int count) {
        const long before = serverPeakKb();
        TTraderHeader h = header_;
        h.SessionKey = std::string(8u << 20, 'k');
        const std::string huge = raw_http::periodStateRequest(h);
        h.SessionKey = std::string((1u << 20) - 2048, 'k');
        const std::string atLimit = raw_http::periodStateRequest(h);
        std::printf("%d requests at once without a session (stand-in's peak memory %ld MB at the start)\n", count,
                    before / 1024);
        for (const auto& [what, body, wanted] : {std::tuple{"of 8 MB", &huge, 413L}, std::tuple{"of 1 MB", &atLimit, 200L}}) {
            std::vector<std::thread> threads;
            std::atomic<int> asWanted{0};
            const auto t = steady_clock::now();
            for (int i = 0; i < count; ++i)
                threads.emplace_back([&, body = body, wanted = wanted] {
                    raw_http::CurlPoster c(ex_.tradingEndpoint());
                    const auto r = c.post(*body);
                    asWanted += r.status == wanted;
                });
            for (auto& th : threads) th.join();
            std::printf("  %-44s %d of %d answered %ld, in %.0f ms; peak memory now %ld MB\n", what, asWanted.load(),
                        count, wanted, msSince(t), serverPeakKb() / 1024);
        }
        std::printf("\n");
    }

private:
    // VmHWM of the stand-in, the one child of this process.
    static long serverPeakKb() {
        std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
        long pid = 0;
        if (!(children >> pid)) return -1;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }

    exchange::ExchangeProcess ex_;
    TTraderHeader header_;
    std::string poll_;
    std::unique_ptr<raw_http::CurlPoster> control_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int clients = 500, seconds = 60, held = 200, polls = 2000;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](int& out, int least = 1) {
            if (i + 1 < argc) out = std::max(least, std::atoi(argv[++i]));
        };
        if (a == "--quick") seconds = 10, polls = 500;
        else if (a == "--plain") plain = true;
        else if (a == "--clients") next(clients);
        else if (a == "--seconds") next(seconds);
        else if (a == "--held") next(held, 0);
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--plain] [--clients N] [--seconds S] [--held N]\n", argv[0]);
            return 2;
        }
    }
    raiseOpenFileLimit();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
        Bench bench(plain);
        bench.polls("Polls on a reused connection", polls);
        bench.heldHalfRequests(held, polls / 2);
        bench.crowd(clients, seconds);
        bench.largeRequests(14);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_exchange_http: %s\n", e.what());
        return 1;
    }
    return 0;
}
