/*
 * Exercises the polling worker, a thread that in its usual mode sleeps until woken, runs a cycle,
 * and then delivers a result, waits and retries, or reports the error. A scripted subclass plays
 * back server replies in order, and a test clock lets the retry waits of five and fifteen seconds
 * pass without real time. Control goes from wake() on the test thread to the cycle on the worker
 * thread, and comes back as steps that run on the user-interface thread while the test pumps
 * events. A typical test therefore sets the script, starts, wakes, pumps until a counter or list
 * changes, and then compares callbacks, counters and waits.
 */
#include "core/PollingWorker.h"
#include "core/TestClock.h"
#include "tests/core/WorkerTestSupport.h"

#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <deque>
#include <future>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace vemlo {
namespace {

using test::pumpUntil;

// What one fake server call does.
enum class Fault { None, Transport, Remote, ErrCode };
// The code has a meaning only together with Fault::ErrCode. A default-made reply is a successful
// call, which is what an exhausted script relies on.
struct Reply {
    Fault fault = Fault::None;
    int errCode = 0;
};
const Reply kOk{};
const Reply kTransport{Fault::Transport};
const Reply kRemote{Fault::Remote};
Reply errCode(int code) { return {Fault::ErrCode, code}; }
const Reply kBusy = errCode(trading::ErrCode::PeriodStateBusy); // the code that is retried

// A worker whose cycle makes two server calls (like the period-state worker) against a scripted fake
// and then hands a result to the user-interface thread. Replies are taken in order; when the script
// runs out every call succeeds.
class ScriptedWorker final : public PollingWorker {
public:
    explicit ScriptedWorker(Options options) : PollingWorker(options) {}
    // Stops the thread before the members go. The cycle uses the script, its mutex and onCycle,
    // and these are destroyed before the base class destructor runs, so leaving the stop to the
    // base would be too late.
    ~ScriptedWorker() override { stop(); }

    // Replaces whatever is left of an earlier script. The lock is needed because the worker takes
    // replies on its own thread.
    void script(std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        replies_.assign(replies.begin(), replies.end());
    }

    // Runs at the start of a cycle, on the worker thread (to block a cycle, or to reach a UI step).
    std::function<void(ScriptedWorker&)> onCycle;

    // Atomic because the worker thread raises these counters while the test thread reads them.
    std::atomic<int> cyclesStarted{0};
    std::atomic<int> calls{0};
    // Recorded on the user-interface thread.
    std::vector<std::string> log;
    // Neither this nor the log needs a lock: both are changed in steps on the user-interface
    // thread, which is also the thread that reads them.
    int results = 0;

    using PollingWorker::runOnUi;

protected:
    // A cycle takes one reply per call, and a failing first call leaves the second unmade. With
    // the script {kTransport, kOk, kOk} the first cycle uses one reply, and the second uses two
    // and gives a result. Scripts have to be laid out with this in mind.
    void runCycle() override {
        ++cyclesStarted;
        if (onCycle)
            onCycle(*this);
        call();
        call();
        // Reached only when both calls succeeded, so results counts the successful cycles.
        runOnUi([this] {
            EXPECT_TRUE(onUiThread());
            ++results;
            log.push_back("result");
        });
    }

private:
    void call() {
        // Comes before the counter and the reply, so that a stop noticed here leaves both
        // untouched.
        checkTerminated();
        ++calls;
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            if (!replies_.empty()) {
                reply = replies_.front();
                replies_.pop_front();
            }
        }
        switch (reply.fault) {
        case Fault::Transport:
            throw soap::TransportError(0, "A connection with the server could not be established");
        case Fault::Remote:
            throw soap::RemoteError("SOAP-ENV:Server", "Access violation");
        case Fault::ErrCode:
            checkError(reply.errCode, "Ошибка " + std::to_string(reply.errCode));
            break;
        case Fault::None:
            // A success goes through checkError too, because the worker judges a failed cycle by
            // the code of the last call made in it.
            checkError(0, "");
            break;
        }
    }

    std::mutex mutex_;
    std::deque<Reply> replies_;
};

// The tests hold their workers as local variables, so a worker is stopped and destroyed before the
// clock and the vectors that its callbacks write to.
struct Fixture : ::testing::Test {
    TestClock clock;
    std::vector<std::string> errors; // what() of each reported error, UI thread
    std::vector<int> running;        // running-state callback values, UI thread

    std::unique_ptr<ScriptedWorker> make(bool retryTransport, bool retryErrCode37,
                                         PollingWorker::Mode mode = PollingWorker::Mode::Polling) {
        PollingWorker::Options options;
        options.mode = mode;
        options.retryTransport = retryTransport;
        options.retryErrCode37 = retryErrCode37;
        options.clock = &clock;
        auto w = std::make_unique<ScriptedWorker>(options);
        // The callbacks are stored in the worker itself, so a plain pointer back to it is enough.
        // Running changes and errors go into the same log as the results, which lets a test
        // compare the order of all three.
        ScriptedWorker* raw = w.get();
        w->setRunningCallback([this, raw](int n) {
            EXPECT_TRUE(QThread::currentThread() == qApp->thread());
            running.push_back(n);
            raw->log.push_back("running " + std::to_string(n));
        });
        w->setErrorCallback([this, raw](const std::exception& e) {
            errors.push_back(e.what());
            raw->log.push_back("error");
        });
        return w;
    }

    // Lets the worker's current retry wait (the n-th wait begun) run out on the test clock.
    void expireWait(int n, Clock::Duration length) {
        // The number counts waits since the clock was made and does not restart with a new cycle.
        // Time may be advanced only once the worker is really waiting: an advance made too early
        // would not shorten a wait that begins after it. A failed ASSERT leaves just this helper,
        // not the calling test.
        ASSERT_TRUE(pumpUntil([&] { return clock.waitsStarted() == n && clock.waiters() == 1; }))
            << "wait " << n << " did not begin";
        clock.advance(length);
    }
};

using PollingWorkerTest = Fixture;

TEST_F(PollingWorkerTest, CycleReportsRunningAroundTheResult) {
    auto w = make(true, true);
    w->start();
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 1; }));
    const std::vector<std::string> expected{"running 1", "result", "running 0"};
    EXPECT_EQ(w->log, expected);
    EXPECT_EQ(w->running(), 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PollingWorkerTest, FiveTransportFailuresStaySilentAndTheSixthIsReported) {
    auto w = make(true, false);
    std::vector<std::string> retried; // told on the user-interface thread, before each quiet wait
    w->setTransportRetryCallback([&](const std::exception& e) {
        EXPECT_TRUE(QThread::currentThread() == qApp->thread());
        retried.emplace_back(e.what());
    });
    // Six failures belong to the first wake-up, one first attempt and five retries; the seventh is
    // kept for the second wake-up.
    w->script({kTransport, kTransport, kTransport, kTransport, kTransport, kTransport, kTransport});
    w->start();
    w->wake();
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(pumpUntil([&] { return int(retried.size()) == i; })) << "retry " << i << " not told";
        expireWait(i, 5s);
        EXPECT_TRUE(errors.empty()) << "failure " << i << " was reported";
    }
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], "A connection with the server could not be established");
    EXPECT_EQ(w->transportFailures(), 6);
    EXPECT_EQ(w->cyclesStarted, 6);
    EXPECT_EQ(clock.requestedWaits(), std::vector<Clock::Duration>(5, 5s));

    // The count keeps going until a success: the seventh failure is reported at once, without a wait.
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ(clock.waitsStarted(), 5);
    EXPECT_EQ(w->transportFailures(), 7);
    EXPECT_EQ(w->results, 0);
    EXPECT_EQ(w->running(), 0);
    // Reported failures are not retries.
    EXPECT_EQ(retried, std::vector<std::string>(5, "A connection with the server could not be established"));
}

TEST_F(PollingWorkerTest, SuccessResetsTheTransportFailureCount) {
    auto w = make(true, false);
    // Three failures, a success, then six failures: only the last is reported.
    std::vector<Reply> replies{kTransport, kTransport, kTransport, kOk, kOk};
    // The first wake-up uses three failures, each followed by a wait, and then two successes for
    // the two calls of the fourth cycle. The second wake-up counts from 0 again, so waits 4 to 8
    // cover five quiet failures and the sixth is reported.
    replies.insert(replies.end(), 6, kTransport);
    w->script(replies);
    w->start();
    w->wake();
    for (int i = 1; i <= 3; ++i)
        expireWait(i, 5s);
    // Retried attempts count as done too: three failures and one success make four.
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 4; }));
    EXPECT_EQ(w->results, 1);
    EXPECT_EQ(w->transportFailures(), 0);
    w->wake();
    for (int i = 4; i <= 8; ++i) {
        expireWait(i, 5s);
        EXPECT_TRUE(errors.empty()) << "wait " << i;
    }
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(clock.waitsStarted(), 8);
}

TEST_F(PollingWorkerTest, TransportFailureOfAUserActionWorkerIsReportedAtOnce) {
    // With retryTransport off the first failure is final, so neither a wait nor the retry callback
    // may happen.
    auto w = make(false, false);
    int retried = 0;
    w->setTransportRetryCallback([&](const std::exception&) { ++retried; });
    w->script({kTransport});
    w->start();
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(clock.waitsStarted(), 0);
    EXPECT_EQ(retried, 0);
}

// Which errors lead to the fifteen-second retry: the ErrCode of the last call made in the cycle.
struct ErrCodeCase {
    const char* name;
    bool retryErrCode37;
    std::vector<Reply> cycle; // replies of one cycle
    bool retried;
};

class ErrCodeRetry : public Fixture, public ::testing::WithParamInterface<ErrCodeCase> {};

TEST_P(ErrCodeRetry, RetriesOrReports) {
    const ErrCodeCase& c = GetParam();
    auto w = make(true, c.retryErrCode37);
    // The same failing cycle three times, then success.
    std::vector<Reply> replies;
    // Without a retry only the first repetition is played, since one wake-up then gives one cycle.
    // With retries, the fourth cycle finds the script used up and succeeds, so one result appears
    // after three waits.
    for (int i = 0; i < 3; ++i)
        replies.insert(replies.end(), c.cycle.begin(), c.cycle.end());
    w->script(replies);
    w->start();
    w->wake();
    if (c.retried) {
        for (int i = 1; i <= 3; ++i)
            expireWait(i, 15s);
        ASSERT_TRUE(pumpUntil([&] { return w->results == 1; }));
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(clock.requestedWaits(), std::vector<Clock::Duration>(3, 15s));
    } else {
        ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; }));
        EXPECT_EQ(clock.waitsStarted(), 0);
        EXPECT_EQ(w->results, 0);
    }
}

// Each case lists exactly the replies its cycle consumes: a busy code on the first call leaves the
// second unmade and needs one entry, not two. A surplus entry would shift the repetitions against
// the cycles. The names become part of the test names, where only letters, digits and underscores
// are allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrCodeRetry,
    ::testing::Values(ErrCodeCase{"37OnTheFirstCall", true, {kBusy}, true},
                      ErrCodeCase{"37OnTheSecondCall", true, {kOk, kBusy}, true},
                      ErrCodeCase{"37WithoutTheRetryFlag", false, {kOk, kBusy}, false},
                      ErrCodeCase{"OtherCode", true, {kOk, errCode(5)}, false},
                      ErrCodeCase{"FaultAfterASuccessfulCall", true, {kOk, kRemote}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollingWorkerTest, ErrCodeOfAnEarlierCycleDoesNotMakeAFaultRetried) {
    auto w = make(true, true);
    // The second cycle faults on its first call, before any code has been received in it. If the
    // busy code of the first cycle were still remembered, the fault would start a second wait
    // instead of being reported.
    w->script({kBusy, kRemote});
    w->start();
    w->wake();
    expireWait(1, 15s);
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], "Access violation");
    EXPECT_EQ(clock.waitsStarted(), 1);
}

TEST_F(PollingWorkerTest, ReportedErrorCarriesErrMsgAndTheWorkerKeepsServing) {
    auto w = make(true, true);
    w->script({kOk, errCode(12)});
    w->start();
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], "Ошибка 12");
    // The running count is back to 0 before the error is told, so an error handler finds the
    // worker already idle.
    const std::vector<std::string> expected{"running 1", "running 0", "error"};
    EXPECT_EQ(w->log, expected);
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 2; }));
    EXPECT_EQ(w->results, 1);
    EXPECT_EQ(w->running(), 0);
}

TEST_F(PollingWorkerTest, TwoWakeUpsDuringACycleGiveExactlyOneMoreCycle) {
    auto w = make(true, true);
    // Each cycle is held at a known point by a pair of signals: the started one tells the test
    // that the cycle has begun, and the release one keeps it there until the test has acted.
    std::promise<void> firstStarted, releaseFirst, secondStarted, releaseSecond;
    auto firstStartedF = firstStarted.get_future();
    auto secondStartedF = secondStarted.get_future();
    auto releaseFirstF = releaseFirst.get_future().share();
    auto releaseSecondF = releaseSecond.get_future().share();
    w->onCycle = [&](ScriptedWorker& self) {
        // The counter is raised before onCycle is called, so it is already 1 in the first cycle. A
        // third cycle would not be held and would show up in the final count.
        if (self.cyclesStarted == 1) {
            firstStarted.set_value();
            releaseFirstF.wait();
        } else if (self.cyclesStarted == 2) {
            secondStarted.set_value();
            releaseSecondF.wait();
        }
    };
    w->start();
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return firstStartedF.wait_for(0s) == std::future_status::ready; }));
    // Both wake-ups arrive while the first cycle is blocked, so they can only be remembered, and
    // they are remembered as one.
    w->wake();
    w->wake();
    releaseFirst.set_value();
    ASSERT_TRUE(pumpUntil([&] { return secondStartedF.wait_for(0s) == std::future_status::ready; }));
    // The second cycle took the folded wake-up; nothing is left for a third.
    EXPECT_FALSE(w->wakePending());
    releaseSecond.set_value();
    ASSERT_TRUE(pumpUntil([&] { return w->cyclesDone() == 2; }));
    EXPECT_EQ(w->results, 2);
    EXPECT_FALSE(w->wakePending());
    // Once the thread has ended nothing can raise the counter any more, so the 2 checked next is
    // final.
    w->stop();
    EXPECT_EQ(w->cyclesStarted, 2);
}

TEST_F(PollingWorkerTest, StoppingAWaitingWorkerEndsItWithoutCallbacks) {
    auto w = make(true, true);
    w->start();
    w->stop();
    EXPECT_TRUE(w->isFinished());
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->log.empty());
    EXPECT_EQ(w->cyclesStarted, 0);
}

TEST_F(PollingWorkerTest, StoppingAfterAWakeUpThatWasNotYetTakenRunsNoCycle) {
    auto w = make(true, true);
    w->wake();
    w->start();
    w->stop(); // the cycle may have begun; its running-state step is then cancelled
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->log.empty());
    EXPECT_TRUE(errors.empty());
}

// Stops the worker on this thread; if stop() has not returned after ten real seconds, a helper
// moves virtual time far ahead so that a wait that ignored the stop ends and the test can fail.
bool stopPromptly(PollingWorker& w, TestClock& clock) {
    std::promise<void> stopped;
    auto stoppedF = stopped.get_future();
    std::atomic<bool> rescued{false};
    std::thread rescue([&] {
        if (stoppedF.wait_for(10s) != std::future_status::ready) {
            // The advance frees the hung wait so that stop() can return and the test ends with a
            // failure instead of hanging.
            rescued = true;
            clock.advance(24h);
        }
    });
    w.stop();
    // Has to come before the join: otherwise the helper would sit out its ten seconds and mark a
    // prompt stop as rescued.
    stopped.set_value();
    rescue.join();
    return !rescued;
}

TEST_F(PollingWorkerTest, StoppingDuringARetryWaitEndsPromptly) {
    const std::pair<Reply, Clock::Duration> waits[] = {{kTransport, 5s}, {kBusy, 15s}};
    for (const auto& [reply, length] : waits) {
        // A new clock for each pair makes its waits count from nothing. It is declared before the
        // worker and so outlives it.
        TestClock local;
        PollingWorker::Options options;
        // The transport flag is left at its default, and the five-second wait of the first pair
        // relies on that default allowing retries.
        options.retryErrCode37 = true;
        options.clock = &local;
        ScriptedWorker w(options);
        int reported = 0;
        w.setErrorCallback([&](const std::exception&) { ++reported; });
        w.script({reply});
        w.start();
        w.wake();
        ASSERT_TRUE(pumpUntil([&] { return local.waiters() == 1; }));
        EXPECT_EQ(local.requestedWaits(), std::vector<Clock::Duration>{length});
        EXPECT_TRUE(stopPromptly(w, local)) << "the retry wait ignored the stop";
        QCoreApplication::processEvents();
        EXPECT_EQ(reported, 0);
        EXPECT_EQ(w.cyclesStarted, 1);
        EXPECT_FALSE(w.wakePending() && !w.isFinished());
    }
}

TEST_F(PollingWorkerTest, StoppingWhileTheWorkerWaitsForAUserInterfaceStepDoesNotDeadlock) {
    auto w = make(true, true);
    // The running-state step would itself need this thread to process events, and none are
    // processed before the stop. Without the callback the cycle can get as far as onCycle.
    w->setRunningCallback({});
    std::promise<void> reached;
    auto reachedF = reached.get_future();
    bool stepRan = false;
    w->onCycle = [&](ScriptedWorker& self) {
        // Signalled before the step is handed over, so the stop may come just before or just after
        // the queuing; in both cases the step must not run.
        reached.set_value();
        self.runOnUi([&] { stepRan = true; });
    };
    w->start();
    w->wake();
    // No events are processed here: the step stays queued while the owner stops the worker.
    ASSERT_EQ(reachedF.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(stopPromptly(*w, clock));
    QCoreApplication::processEvents(); // the abandoned step, if it was queued, must not run now
    EXPECT_FALSE(stepRan);
    EXPECT_TRUE(w->log.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(PollingWorkerTest, ErrorRaisedInAUserInterfaceStepTakesTheErrorPath) {
    auto w = make(true, true);
    w->onCycle = [](ScriptedWorker& self) {
        // The exception is thrown on the user-interface thread but has to surface in the worker's
        // cycle, as if the cycle had thrown it. The two scripted calls that follow are then not
        // made.
        self.runOnUi([] { throw soap::GeneralError(std::string("Неверные данные")); });
    };
    w->start();
    w->wake();
    ASSERT_TRUE(pumpUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], "Неверные данные");
    EXPECT_EQ(w->running(), 0);
}

TEST_F(PollingWorkerTest, OnePassRunsOnceWithoutAWakeUpAndNeverRetries) {
    for (const Reply& reply : {kOk, kTransport, kBusy}) {
        errors.clear();
        // Both retry flags are on, so it is the mode alone that rules out the waits which
        // kTransport and kBusy would otherwise cause.
        auto w = make(true, true, PollingWorker::Mode::OnePass);
        w->script({reply});
        w->start();
        ASSERT_TRUE(pumpUntil([&] { return w->isFinished(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(w->cyclesStarted, 1);
        EXPECT_EQ(w->results, reply.fault == Fault::None ? 1 : 0);
        EXPECT_EQ(errors.size(), reply.fault == Fault::None ? 0u : 1u);
        EXPECT_TRUE(running.empty()) << "a one-pass worker has no running counter";
        running.clear();
    }
    // One check after the loop is enough, because the three workers share this clock and a wait by
    // any of them would be counted.
    EXPECT_EQ(clock.waitsStarted(), 0);
}

TEST(PollingWorkerDeathTest, StoppingFromInsideItsOwnCallbackAbortsInsteadOfHanging) {
    // This style runs the test program anew for the child process instead of continuing from a
    // plain fork, which matters because the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pumping at the end is what lets the running callback execute: it calls stop() on this
    // thread while the worker is waiting for that same callback. The child process has to die with
    // the given text in its error output.
    EXPECT_DEATH(
        {
            ScriptedWorker w(PollingWorker::Options{});
            w.setRunningCallback([&](int) { w.stop(); }); // would join the thread that waits for us
            w.start();
            w.wake();
            pumpUntil([] { return false; });
        },
        "inside the worker's own callback");
}

} // namespace
} // namespace vemlo
