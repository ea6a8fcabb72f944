#pragma once
// The living market of the stand-in exchange: the seeded participants trade in the live sessions through the
// trading server's own operations (the same checks and the same code as a terminal's calls, never the store
// directly). Sellers correct their lots in period 1, buyers bid in periods 2 and 4 (sellers offer on purchase
// lots) and place counter-demands in period 2, owners accept a counter-demand in period 3 (a correction that
// takes its conditions), participants write to the broker and the broker to everybody.
//
// The market moves in steps of the session clock's time (one step per pace seconds of exchange time), and
// its choices come from one seeded sequence: with the manual clock and the same seed, the same steps give
// the same bids.
#include "exchange/Store.h"
#include "server/BrovServerIntf.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <set>
#include <string>
#include <vector>

namespace exchange {

class SessionClock;
struct ClockReading;

struct MarketOptions {
    bool enabled = false;
    std::uint32_t seed = 1;
    int paceSeconds = 3; // exchange seconds between two steps of the market
    // Logins the market never trades as: the demo's own traders, so that what a person sees as his own
    // bids are the ones he placed.
    std::set<std::string> spared;
};

class MarketSim {
public:
    MarketSim(IBrovServerImpl& service, Store& store, SessionClock& clock, MarketOptions options);
    ~MarketSim(); // stops the thread
    MarketSim(const MarketSim&) = delete;
    MarketSim& operator=(const MarketSim&) = delete;

    // A thread that catches up with the clock a few times a second, until stop().
    void start();
    void stop();

    // Carries out every step due by the clock's time now (at most kMaxSteps; the rest are skipped) and
    // returns how many it made.
    int catchUp();
    static constexpr int kMaxSteps = 2000;

    struct Counts {
        int corrections = 0, bids = 0, counters = 0, acceptances = 0, messages = 0, refused = 0;
    };
    Counts counts() const;

private:
    using Context = IBrovServerImpl::Context;
    struct Participant {
        Trader trader;
        std::map<int, TTraderHeader> headers; // by session
    };

    void step(const ClockReading& r);
    void logIn(double now);
    Context contextOf(Participant& p, const SessionRow& s);
    std::vector<Participant*> side(int direction);
    Participant* anyOf(const std::vector<Participant*>& people);
    // A lot of the session's list: mostly among the first screen's, the one a trader watches.
    std::optional<std::vector<std::string>> pickLot(Participant& p, const SessionRow& s);
    void correct(const SessionRow& s);
    void bid(const SessionRow& s);
    void counter(const SessionRow& s);
    void accept(const SessionRow& s);
    void message(bool fromBroker);
    void count(int ErrCode, int& done);

    std::uint32_t next();
    int below(int n) { return n > 0 ? int(next() % std::uint32_t(n)) : 0; }
    bool chance(int in) { return below(in) == 0; }

    IBrovServerImpl& service_;
    Store& store_;
    SessionClock& clock_;
    MarketOptions options_;
    std::uint64_t state_;
    std::optional<double> nextAt_; // exchange seconds of the next step
    std::vector<Participant> people_;
    std::optional<Participant> broker_;
    std::vector<SessionRow> sessions_;

    std::mutex stepMutex_; // one catch-up at a time
    mutable std::mutex countsMutex_;
    Counts counts_;

    std::mutex waitMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace exchange
