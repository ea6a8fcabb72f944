// The stand-in exchange serving a whole trading floor on one machine, on loopback: N terminals (200) poll the
// period state and then the demand list at the terminal's pace (every 9 to 16.5 s, as its timer draws the
// next interval), through the terminal's own client, while M bidders (10) bid in period 2, each about once a
// second. Bounded in time, it stops by itself and prints:
//   - answers: count, errors, p50 / p99 / max per operation, and over all;
//   - the stand-in's resident memory every 10 s (the last just before the end), and its growth after the
//     first minute;
//   - the bids the stand-in accepted, checked in its store: each there once, and nothing more.
// Usage: bench_standin_scale [--terminals N] [--bidders M] [--seconds S] [--quick]
// (default 200 terminals, 10 bidders, 120 s so that the second minute shows whether memory stays flat;
// --quick: 40 terminals, 4 bidders, 20 s).
#include "exchange/ExchangeProcess.h"
#include "exchange/Sql.h"
#include "server/BrovServerIntf.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"
#include "tests/support/ExchangeLogin.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

struct Stats {
    std::size_t count = 0;
    double p50 = 0, p99 = 0, max = 0; // milliseconds
};

Stats statsOf(std::vector<double> ms) {
    Stats s;
    s.count = ms.size();
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = ms.back();
    return s;
}

double msSince(steady_clock::time_point t) { return duration<double, std::milli>(steady_clock::now() - t).count(); }

// What one thread measured; merged at the end.
struct Record {
    std::map<std::string, std::vector<double>> latencies; // by operation
    long errors = 0, refusedBids = 0;
    std::vector<int> acceptedBids;
    std::string firstError;
    void error(const std::string& what) {
        if (errors++ == 0) firstError = what;
    }
};

struct Who {
    const char *login, *password;
};
const Who kTerminals[] = {{"petrov", "Pokupatel-1"}, {"lukashevich", "Pokupatel-2"}, {"zhuk", "Pokupatel-3"},
                          {"kovalev", "Prodavec-1"}, {"sokolova", "Prodavec-2"}, {"kravchenko", "Pokupatel-4"},
                          {"zayats", "Prodavec-3"}};
const Who kBidders[] = {{"petrov", "Pokupatel-1"}, {"lukashevich", "Pokupatel-2"}, {"zhuk", "Pokupatel-3"},
                        {"kravchenko", "Pokupatel-4"}};
const std::string kAny = "%%";

long rssKb(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

long childPid() {
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    long pid = 0;
    return children >> pid ? pid : -1;
}

class Floor {
public:
    Floor() : ex_(exchange::ExchangeProcess::Options{false, {}, {}, 15000}) {}

    void run(int terminals, int bidders, int seconds) {
        ex_.start();
        // Period 2 for the whole run (the real clock then goes on from there).
        ex_.control().setPeriodState(trading::PeriodType::Second, trading::PeriodState::Active);
        const long pid = childPid();
        std::vector<TTraderHeader> headers;
        for (int i = 0; i < terminals + bidders; ++i) {
            const Who& w = i < terminals ? kTerminals[i % std::size(kTerminals)]
                                         : kBidders[(i - terminals) % std::size(kBidders)];
            auto h = testing_support::traderHeader(
                testing_support::loginByPassword(options(ex_.loginEndpoint()), w.login, w.password), 118);
            if (h.SessionKey.empty()) throw std::runtime_error(std::string("login failed: ") + w.login);
            headers.push_back(h);
        }
        std::vector<Record> records(headers.size());
        const auto start = steady_clock::now() + milliseconds(200);
        const auto end = start + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int i = 0; i < terminals; ++i)
            threads.emplace_back([&, i] { terminal(headers[std::size_t(i)], records[std::size_t(i)], i, start, end); });
        for (int i = 0; i < bidders; ++i)
            threads.emplace_back([&, i] {
                const auto k = std::size_t(terminals + i);
                bidder(headers[k], records[k], i, start, end);
            });
        std::vector<std::pair<int, long>> memory; // seconds, kB
        // Sampled while the floor is busy: the last sample is taken just before the end.
        for (int s = 0; s < seconds; s += 10) {
            std::this_thread::sleep_until(start + std::chrono::seconds(s));
            memory.emplace_back(s, rssKb(pid));
        }
        std::this_thread::sleep_until(end - milliseconds(500));
        memory.emplace_back(seconds, rssKb(pid));
        for (auto& t : threads) t.join();
        report(records, memory, terminals, bidders, seconds);
    }

private:
    static soap::HttpOptions options(const std::string& url) {
        soap::HttpOptions o;
        o.url = url;
        o.noProxyFor = "127.0.0.1";
        o.connectTimeoutMs = 5000;
        o.stallSeconds = 20;
        return o;
    }

    template <class Fn>
    static void timed(Record& r, const char* operation, Fn&& fn) {
        const auto t = steady_clock::now();
        try {
            fn();
        } catch (const std::exception& e) {
            r.error(std::string(operation) + ": " + e.what());
        }
        r.latencies[operation].push_back(msSince(t));
    }

    // The terminal's timer: random(15000) + 1 + random(1500) ms, at least 9000.
    void terminal(const TTraderHeader& h, Record& r, int index, steady_clock::time_point start,
                  steady_clock::time_point end) {
        IBrovServer c(options(ex_.tradingEndpoint()));
        c.setHeader(h);
        std::mt19937 rnd(std::uint32_t(index) + 1);
        auto due = start + milliseconds(rnd() % 9000); // the terminals did not all start at once
        while (due < end) {
            std::this_thread::sleep_until(due);
            timed(r, "GetPeriodState", [&] {
                TPeriodData p;
                std::string msg;
                int code = -1;
                c.GetPeriodState(p, msg, code);
                if (code != 0) r.error("GetPeriodState: " + msg);
            });
            timed(r, "GetFilterDemands", [&] {
                std::string text, msg;
                int code = -1;
                c.GetFilterDemands(50, 1, 0, 0, 0, 0, 0, kAny, kAny, kAny, kAny, kAny, text, msg, code);
                if (code != 0 || TextTable(text).rowCount() != 50) r.error("GetFilterDemands: " + msg);
            });
            due += milliseconds(std::max<long>(9000, long(rnd() % 15000) + 1 + long(rnd() % 1500)));
        }
        std::this_thread::sleep_until(end); // the terminal stays connected to the end
    }

    // A bidder: about once a second a lot of the first page, its details, a bid one or two steps over.
    void bidder(const TTraderHeader& h, Record& r, int index, steady_clock::time_point start,
                steady_clock::time_point end) {
        IBrovServer c(options(ex_.tradingEndpoint()));
        c.setHeader(h);
        std::mt19937 rnd(std::uint32_t(index) + 1000);
        for (auto due = start + milliseconds(rnd() % 1000); due < end; due += milliseconds(800 + rnd() % 400)) {
            std::this_thread::sleep_until(due);
            std::string text, msg;
            int code = -1;
            timed(r, "GetFilterDemands (bidder)", [&] {
                c.GetFilterDemands(1, 1 + int(rnd() % 30), 0, 0, 0, 0, 0, kAny, kAny, kAny, kAny, kAny, text, msg,
                                   code);
            });
            const TextTable t(text);
            if (code != 0 || t.rowCount() != 1 || t.fieldCount(0) < 32) {
                r.error("GetFilterDemands (bidder): " + msg);
                continue;
            }
            TDemandInfo di;
            TPaymentCondition pc;
            TDeliveryPeriod dp;
            timed(r, "GetDemandInfo", [&] { c.GetDemandInfo(std::stoi(std::string(t.field(0, 1))), di, pc, dp, msg, code); });
            if (code != 0) {
                r.error("GetDemandInfo: " + msg);
                continue;
            }
            di.p_RegNumClient = di.p_ID_CLIENT_BUYER;
            di.p_Leading = 1; // raising one's own leading bid is meant
            di.p_CUR_RATE_BONUS_DISCOUNT += (std::string(t.field(0, 19)) == "0" ? 0 : 1 + rnd() % 2) * di.p_PRICE_STEP;
            int good = 0, demand = 0;
            code = -1;
            timed(r, "AddOppositeDemand", [&] {
                if (di.p_BASE_GOOD > 0) c.AddOppositeCombDemand(di, good, demand, msg, code);
                else c.AddOppositeDemand(di, good, demand, msg, code);
            });
            if (code == 0) r.acceptedBids.push_back(demand);
            else if (code == trading::ErrCode::Refused) ++r.refusedBids; // outbid between the look and the bid
            else r.error("AddOppositeDemand: " + msg);
        }
        std::this_thread::sleep_until(end);
    }

    void report(const std::vector<Record>& records, const std::vector<std::pair<int, long>>& memory, int terminals,
                int bidders, int seconds) {
        std::map<std::string, std::vector<double>> byOp;
        std::vector<double> all;
        long errors = 0, refused = 0;
        std::vector<int> accepted;
        std::string firstError;
        for (const auto& r : records) {
            for (const auto& [op, ms] : r.latencies) {
                byOp[op].insert(byOp[op].end(), ms.begin(), ms.end());
                all.insert(all.end(), ms.begin(), ms.end());
            }
            errors += r.errors;
            refused += r.refusedBids;
            accepted.insert(accepted.end(), r.acceptedBids.begin(), r.acceptedBids.end());
            if (firstError.empty()) firstError = r.firstError;
        }
        std::printf("%d terminals at the terminal's pace and %d bidders for %d s, loopback\n", terminals, bidders,
                    seconds);
        for (const auto& [op, ms] : byOp) {
            const Stats s = statsOf(ms);
            std::printf("  %-28s %7zu answers   p50 %7.2f ms   p99 %7.2f ms   max %8.2f ms\n", op.c_str(), s.count,
                        s.p50, s.p99, s.max);
        }
        const Stats s = statsOf(all);
        std::printf("  %-28s %7zu answers   p50 %7.2f ms   p99 %7.2f ms   max %8.2f ms   %.1f answers/s\n", "all",
                    s.count, s.p50, s.p99, s.max, double(s.count) / seconds);
        std::printf("  errors: %ld%s%s\n", errors, errors ? "; first: " : "", firstError.c_str());
        std::printf("  stand-in's resident memory (MB):");
        for (const auto& [at, kb] : memory) std::printf(" %d s %.1f;", at, double(kb) / 1024);
        long atMinute = -1;
        for (const auto& [at, kb] : memory)
            if (at == 60) atMinute = kb;
        if (atMinute > 0)
            std::printf("\n  growth after the first minute: %+.1f MB (%+.1f %%)", double(memory.back().second - atMinute) / 1024,
                        100.0 * double(memory.back().second - atMinute) / double(atMinute));
        std::printf("\n");

        // Every accepted bid in the store once, and no bid the bidders were not told of.
        exchange::Database db(ex_.dbPath().toStdString());
        const std::set<int> distinct(accepted.begin(), accepted.end());
        long found = 0;
        for (int id : distinct)
            found += db.queryOne("SELECT COUNT(*) FROM demands WHERE id = ? AND kind = 1", {std::int64_t(id)})->i32(0);
        const int stored = db.queryOne("SELECT COUNT(*) FROM demands WHERE kind = 1")->i32(0);
        std::printf("  bids: %zu accepted (%zu distinct ids), %ld refused as outbid; in the store: %ld of them, %d bids "
                    "in all -> %s\n",
                    accepted.size(), distinct.size(), refused, found, stored,
                    found == long(accepted.size()) && distinct.size() == accepted.size() && stored == long(accepted.size())
                        ? "each once"
                        : "MISMATCH");
    }

    exchange::ExchangeProcess ex_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int terminals = 200, bidders = 10, seconds = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](int& out, int least = 1) {
            if (i + 1 < argc) out = std::max(least, std::atoi(argv[++i]));
        };
        if (a == "--quick") terminals = 40, bidders = 4, seconds = 20;
        else if (a == "--terminals") next(terminals);
        else if (a == "--bidders") next(bidders, 0);
        else if (a == "--seconds") next(seconds);
        else {
            std::fprintf(stderr, "usage: %s [--terminals N] [--bidders M] [--seconds S] [--quick]\n", argv[0]);
            return 2;
        }
    }
    seconds = std::min(seconds, 600); // bounded whatever it is told
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
    try {
        Floor floor;
        floor.run(terminals, bidders, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_standin_scale: %s\n", e.what());
        return 1;
    }
    return 0;
}
