// The stand-in's command line.
#include "exchange/StandInExchange.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include <vector>

using namespace exchange;

namespace {
// Puts a program name in front, because parseArgs takes an argc/argv pair whose first entry is not
// an option; the tests then list options only. The vector is taken by value, so the caller's own
// list stays as it was.
ParsedArgs parse(std::vector<const char*> args) {
    args.insert(args.begin(), "vemlo-exchange");
    return parseArgs(int(args.size()), args.data());
}
} // namespace

TEST(CommandLine, ReadsEveryOption) {
    const auto p = parse({"--port", "8123", "--db", "/tmp/x.db", "--period-seconds", "1:60,4:30", "--pause-seconds",
                          "2:5", "--lead-seconds", "7", "--closing-seconds", "9", "--manual-clock", "--clock-start",
                          "2024-03-15T10:00:00", "--control", "--print-logins"});
    ASSERT_TRUE(p.error.empty()) << p.error;
    const auto& o = p.options;
    EXPECT_EQ(o.port, 8123);
    EXPECT_EQ(o.dbPath, "/tmp/x.db");
    // Slot n-1 belongs to period n: 1:60 sets slot 0 and 4:30 sets slot 3, while periods 2 and 3
    // keep 600 seconds. In the pauses, 2:5 changes slot 1 alone.
    EXPECT_EQ(o.clock.periodSeconds, (std::array<int, 4>{60, 600, 600, 30}));
    EXPECT_EQ(o.clock.pauseSeconds, (std::array<int, 4>{60, 5, 60, 0}));
    EXPECT_EQ(o.clock.leadSeconds, 7);
    EXPECT_EQ(o.clock.closingSeconds, 9);
    EXPECT_TRUE(o.clock.manual);
    ASSERT_TRUE(o.clock.startSeconds);
    // The text carries no zone and is read as UTC: 1710460800 is midnight of that day, plus 36000
    // seconds for ten hours.
    EXPECT_DOUBLE_EQ(*o.clock.startSeconds, 1710496800.0);
    EXPECT_TRUE(o.control);
    EXPECT_TRUE(o.printLogins);
    const auto m = parse({"--market", "--market-seed", "4294967295", "--market-pace", "2", "--market-spare",
                          "petrov, kovalev"});
    ASSERT_TRUE(m.error.empty()) << m.error;
    EXPECT_TRUE(m.options.market.enabled);
    // The largest 32-bit unsigned value still passes; the table of bad values below holds
    // 4294967296, one more, and -1.
    EXPECT_EQ(m.options.market.seed, 4294967295u);
    EXPECT_EQ(m.options.market.paceSeconds, 2);
    EXPECT_EQ(m.options.market.spared, (std::set<std::string>{"petrov", "kovalev"}));
    // Off unless asked for.
    const auto d = parse({});
    EXPECT_FALSE(d.options.control);
    EXPECT_FALSE(d.options.market.enabled);
    EXPECT_EQ(d.options.port, 0);
    EXPECT_TRUE(parse({"--help"}).wantsHelp);
}

TEST(CommandLine, RefusesBadValuesWithAText) {
    const std::vector<std::vector<const char*>> bad = {
        {"--port"}, {"--port", "70000"}, {"--port", "x"}, {"--db", ""}, {"--period-seconds", "5:60"},
        {"--period-seconds", "1:0"}, {"--period-seconds", "1=60"}, {"--pause-seconds", "1:-1"},
        {"--lead-seconds", "soon"}, {"--clock-start", "yesterday"}, {"--listen", "0.0.0.0"},
        {"--market-seed", "-1"}, {"--market-seed", "4294967296"}, {"--market-seed"}, {"--market-pace", "0"},
        {"--market-pace", "fast"}, {"--market-spare"},
    };
    for (const auto& args : bad) EXPECT_FALSE(parse(args).error.empty()) << args.front();
}

// The control endpoint exists only when the flag asks for it; without it a test control is an unknown path.
TEST(CommandLine, ControlEndpointAnswersOnlyWhenEnabled) {
    for (const bool control : {false, true}) {
        ExchangeOptions o;
        o.clock.manual = true;
        o.control = control;
        StandInExchange ex(o);
        // The options leave the port at 0, so the real one is known only from what bind returns;
        // it has to run before the thread and the client.
        const int port = ex.bind();
        ASSERT_GT(port, 0);
        std::thread server([&] { ex.run(); });
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        const double before = ex.clock().read().curTime;
        const auto state = client.Get("/control/state");
        const auto advance = client.Post("/control/clock/advance", "{\"seconds\": 3600}", "application/json");
        const auto wsdl = client.Get("/wsdl/IBrovServer");
        // Stop and join come before the next ASSERT, which leaves the test on failure: destroying
        // a thread that is still joinable would end the whole process.
        ex.stop();
        server.join();
        // Each result is checked for a reply before its status is read through the pointer.
        ASSERT_TRUE(state && advance && wsdl) << "control " << control;
        EXPECT_EQ(wsdl->status, 200) << "the server serves either way";
        EXPECT_EQ(state->status, control ? 200 : 404) << "control " << control;
        EXPECT_EQ(advance->status, control ? 200 : 404) << "control " << control;
        // curTime counts days, so 3600 seconds are 1/24 and the product is 1.0. Without the flag
        // the manual clock has to stand still.
        EXPECT_NEAR((ex.clock().read().curTime - before) * 24, control ? 1.0 : 0.0, 1e-6) << "control " << control;
    }
}
