#include "core/AutoResetEvent.h"
#include "core/TestClock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace vemlo {
namespace {

TEST(AutoResetEvent, SetOnASetEventFoldsIntoOneWakeUp) {
    AutoResetEvent event;
    event.set();
    event.set();
    EXPECT_TRUE(event.tryWait());
    EXPECT_FALSE(event.tryWait());
}

TEST(AutoResetEvent, WaitConsumesTheEvent) {
    AutoResetEvent event(true);
    event.wait();
    EXPECT_FALSE(event.isSet());
}

TEST(AutoResetEvent, WaitReturnsWhenAnotherThreadSets) {
    AutoResetEvent event;
    auto waiter = std::async(std::launch::async, [&] { event.wait(); });
    event.set();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(event.isSet());
}

TEST(AutoResetEvent, TimedWaitEndsOnlyWhenVirtualTimeReachesTheDeadline) {
    TestClock clock;
    AutoResetEvent event;
    const auto deadline = clock.now() + 5s;
    auto waiter = std::async(std::launch::async, [&] { return event.waitUntil(clock, deadline); });
    ASSERT_TRUE(clock.waitForWaiters(1));
    clock.advance(4999ms);
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout) << "woke before its deadline";
    clock.advance(1ms);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
}

TEST(AutoResetEvent, TimedWaitReturnsTrueWhenSetBeforeTheDeadline) {
    TestClock clock;
    AutoResetEvent event;
    auto waiter = std::async(std::launch::async, [&] { return event.waitUntil(clock, clock.now() + 1h); });
    ASSERT_TRUE(clock.waitForWaiters(1));
    event.set();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(event.isSet());
}

TEST(AutoResetEvent, OneSetReleasesOnlyOneOfTwoWaiters) {
    TestClock clock;
    AutoResetEvent event;
    const auto deadline = clock.now() + 1h;
    auto a = std::async(std::launch::async, [&] { return event.waitUntil(clock, deadline); });
    auto b = std::async(std::launch::async, [&] { return event.waitUntil(clock, deadline); });
    ASSERT_TRUE(clock.waitForWaiters(2));
    event.set();
    ASSERT_TRUE(clock.waitForWaiters(1)); // one of them stays
    clock.advance(1h);
    const int released = int(a.get()) + int(b.get());
    EXPECT_EQ(released, 1);
}

TEST(TestClock, RecordsTheLengthOfEveryWait) {
    TestClock clock;
    std::mutex m;
    std::condition_variable cv;
    auto waiter = std::async(std::launch::async, [&] {
        clock.waitUntil(m, cv, clock.now() + 15s, [] { return false; });
    });
    ASSERT_TRUE(clock.waitForWaiters(1));
    clock.advance(15s);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(clock.requestedWaits(), std::vector<Clock::Duration>{15s});
    EXPECT_EQ(clock.waiters(), 0);
}

} // namespace
} // namespace vemlo
