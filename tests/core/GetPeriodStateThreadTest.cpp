/*
 * Tests the remaining-time calculation on its own and then the polling worker against a
 * FakeBrovServer. A wake() starts a cycle that asks for the period state and then the session
 * state, and a successful cycle writes both into the fixture's records. Retry waits run on a
 * TestClock: a test waits until the worker is in its wait and then advances the clock by that
 * length. The callbacks fill results, running and errors, which the tests read after the expected
 * event.
 */
#include "core/GetPeriodStateThread.h"
#include "core/TestClock.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/FakeBrovServer.h"
#include "tests/core/WorkerTestSupport.h"

#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace vemlo {
namespace {

using test::FakeBrovServer;
using test::pumpUntil;
using namespace trading;

struct RemainingCase {
    const char* name;
    int state;
    double begin, length, pause, now, serverRemaining;
    double expected;
};

TEST(DeriveRemainingTime, FollowsThePeriodState) {
    // The active case gives 1.0 + 0.5 - 1.2 = 0.3 and the paused one 0.5 - (1.1 - 1.0) = 0.4. The
    // server's value of 9.0 can come from neither formula, so finding it again shows that the
    // field was left alone.
    const RemainingCase cases[] = {
        {"active: begin + length - server clock", PeriodState::Active, 1.0, 0.5, 0.0, 1.2, 9.0, 0.3},
        {"pause with a pause moment: length - (pause - begin)", PeriodState::Pause, 1.0, 0.5, 1.1, 1.3, 9.0, 0.4},
        {"pause without a pause moment keeps the server's value", PeriodState::Pause, 1.0, 0.5, 0.0, 1.3, 9.0, 9.0},
        {"stopped keeps the server's value", PeriodState::Stopped, 1.0, 0.5, 1.1, 1.3, 9.0, 9.0},
        {"finished keeps the server's value", PeriodState::Finished, 1.0, 0.5, 1.1, 1.3, 9.0, 9.0},
        {"not active keeps the server's value", PeriodState::NotActive, 1.0, 0.5, 0.0, 1.3, 9.0, 9.0},
    };
    for (const RemainingCase& c : cases) {
        TPeriodData p;
        p.per_ID_State = c.state;
        p.per_Time_Begin = c.begin;
        p.per_Time_Length = c.length;
        p.per_Time_Pause = c.pause;
        p.per_Cur_Time = c.now;
        p.per_Time_Remaind = c.serverRemaining;
        DeriveRemainingTime(p);
        EXPECT_NEAR(p.per_Time_Remaind, c.expected, 1e-12) << c.name;
    }
}

struct PeriodStateFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeBrovServer server;
    TestClock clock;
    // Declared after dir and server because its initialiser uses both.
    std::unique_ptr<TAppSettings> settings = test::makeSettings(dir, server.url());
    TTraderHeader header;
    TPeriodData period;
    TSessionData session;
    int results = 0;
    std::vector<int> running;
    std::vector<std::string> errors;
    std::vector<int> errorStatus; // HTTP status of transport errors, -1 for other kinds

    PeriodStateFixture() {
        header.ID_Trader = 17;
        header.ID_Firm = 4;
        header.Role = 1;
        header.ID_Naprav = Direction::Seller;
        header.Session_ID = 301;
        header.Section_ID = 5;
        header.SessionKey = "k-123";
        server.period.per_ID_Period = 9;
        server.period.per_ID_Type_Period = PeriodType::First;
        server.period.per_ID_State = PeriodState::Active;
        // With the values below, begin plus length minus current time is 46000.75 - 46000.6 =
        // 0.15, the remaining time that the worker must derive.
        server.period.per_Time_Begin = 46000.5;
        server.period.per_Time_Length = 0.25;
        server.period.per_Cur_Time = 46000.6;
        server.period.per_Name_Type_Period = "Первый период";
        server.session.s_ID_Stage_Session = SessionStage::Registration;
        server.session.s_NameSession = "Сессия металлопродукции";
    }

    // The worker gets the fixture's own header, period and session, so a test can change the
    // header between cycles and read the records after one. The clock is passed too, so no retry
    // really takes 5 or 15 seconds.
    std::unique_ptr<TGetPeriodStateThread> make() {
        return std::make_unique<TGetPeriodStateThread>(
            *settings, header, period, session, [this] { ++results; }, [this](int n) { running.push_back(n); },
            [this](const std::exception& e) {
                errors.push_back(e.what());
                auto* t = dynamic_cast<const soap::TransportError*>(&e);
                errorStatus.push_back(t ? t->status() : -1);
            },
            &clock);
    }
};

TEST_F(PeriodStateFixture, CycleRefreshesTheSharedRecordsWithTheDerivedRemainingTime) {
    auto w = make();
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 1; }));
    EXPECT_EQ(results, 1);
    EXPECT_EQ(running, (std::vector<int>{1, 0}));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(period.per_ID_Period, 9);
    EXPECT_EQ(period.per_Name_Type_Period, "Первый период");
    // Doubles near 46000 lie about 7e-12 apart, so the tolerance is wider than the 1e-12 used for
    // the small numbers above.
    EXPECT_NEAR(period.per_Time_Remaind, 46000.5 + 0.25 - 46000.6, 1e-9);
    EXPECT_EQ(session.s_ID_Stage_Session, SessionStage::Registration);
    EXPECT_EQ(session.s_NameSession, "Сессия металлопродукции");
    EXPECT_EQ(server.calls(), (std::vector<std::string>{"GetPeriodState", "GetSessionState"}));
    ASSERT_TRUE(server.lastRequestHeader());
    EXPECT_EQ(*server.lastRequestHeader(), header);
}

TEST_F(PeriodStateFixture, EachCycleSendsTheSharedHeaderAsItIsThen) {
    auto w = make();
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 1; }));
    // Changed only after the first cycle is counted as done, so the worker is not reading the
    // header at the same time.
    header.ID_Naprav = Direction::Buyer;
    header.SessionKey = "k-456";
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 2; }));
    ASSERT_TRUE(server.lastRequestHeader());
    EXPECT_EQ(server.lastRequestHeader()->ID_Naprav, Direction::Buyer);
    EXPECT_EQ(server.lastRequestHeader()->SessionKey, "k-456");
}

TEST_F(PeriodStateFixture, FiveTransportFailuresStaySilentTheSixthIsReportedAndSuccessResets) {
    server.setFault("GetPeriodState", {.httpStatus = 503, .times = 6});
    auto w = make();
    w->wake();
    for (int i = 1; i <= 5; ++i) {
        // Failure number i leads to wait number i; the clock is moved only once the worker is in
        // it.
        ASSERT_TRUE(pumpUntil([&] { return clock.waitsStarted() == i && clock.waiters() == 1; })) << i;
        EXPECT_TRUE(errors.empty());
        clock.advance(5s);
    }
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errorStatus[0], 503);
    EXPECT_EQ(results, 0);
    EXPECT_EQ(clock.requestedWaits(), std::vector<Clock::Duration>(5, 5s));

    // The fault is used up: the next poll succeeds and the count starts again.
    w->wake();
    // Six failed attempts and one good one make 7 cycles.
    ASSERT_TRUE(pumpUntil([&] { return results == 1 && w->cyclesDone() == 7; }));
    EXPECT_EQ(w->transportFailures(), 0);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(PeriodStateFixture, ErrCode37FromGetSessionStateIsRetriedEveryFifteenSeconds) {
    // Only GetSessionState is busy, and just twice, so the third attempt completes the cycle.
    server.setFault("GetSessionState", {.errCode = ErrCode::PeriodStateBusy, .message = "Сервер занят", .times = 2});
    auto w = make();
    w->wake();
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(pumpUntil([&] { return clock.waitsStarted() == i && clock.waiters() == 1; })) << i;
        clock.advance(15s);
    }
    ASSERT_TRUE(pumpUntil([&] { return results == 1; }));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(clock.requestedWaits(), std::vector<Clock::Duration>(2, 15s));
}

TEST_F(PeriodStateFixture, OtherFailuresAreReportedAtOnceAndKeepTheSharedRecords) {
    struct Case {
        const char* operation;
        FakeBrovServer::Fault fault;
        std::string text;
    };
    // In the first case GetPeriodState has already answered when GetSessionState fails, so the
    // check on period also shows that nothing is stored until both calls succeed.
    const Case cases[] = {
        {"GetSessionState", {.errCode = 5, .message = "Сессия не найдена"}, "Сессия не найдена"},
        {"GetPeriodState", {.soapFault = true, .message = "Access violation"}, "Access violation"},
    };
    for (const Case& c : cases) {
        errors.clear();
        results = 0;
        // The first case's fault has no limit on times and would stay scripted in the second.
        server.clearFaults();
        server.setFault(c.operation, c.fault);
        period = TPeriodData{};
        auto w = make();
        w->wake();
        ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; })) << c.operation;
        EXPECT_EQ(errors[0], c.text);
        EXPECT_EQ(results, 0);
        EXPECT_EQ(period, TPeriodData{}) << "a failed cycle must not touch the shared record";
    }
    // Neither error asked the clock for a wait, so both were reported without a retry delay.
    EXPECT_EQ(clock.waitsStarted(), 0);
}

TEST_F(PeriodStateFixture, DestroyingAWaitingWorkerCallsNothing) {
    {
        // Destroyed without a wake(), so it has had no reason to start a cycle.
        auto w = make();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(running.empty());
    EXPECT_EQ(results, 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(server.calls().empty());
}

} // namespace
} // namespace vemlo
