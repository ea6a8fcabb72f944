// The one way a worker thread runs a step on the user-interface thread and waits for it.
#include "platform/UiThreadStep.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using platform::UiThreadStep;

namespace {

// Runs the event loop until pred holds; gives up after ten seconds so that a fault fails instead of hanging.
template <class Pred>
bool pumpUntil(Pred pred) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Waits (without running the event loop) until the worker has queued its step.
void waitQueued(const std::atomic<bool>& entered) {
    while (!entered)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// A worker thread that runs one step and records what run() gave.
struct OneStep {
    std::shared_ptr<UiThreadStep> ui;
    std::atomic<bool> entered{false}, returned{false}, result{false};
    std::string error; // what run() raised
    std::thread thread;

    template <class Step>
    OneStep(std::shared_ptr<UiThreadStep> u, Step step) : ui(std::move(u)) {
        thread = std::thread([this, step] {
            entered = true;
            try {
                result = ui->run(step);
            } catch (const std::exception& e) {
                error = e.what();
            }
            returned = true;
        });
    }
    ~OneStep() {
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

TEST(UiThreadStep, RunsTheStepOnTheUserInterfaceThreadWhileTheWorkerWaits) {
    std::atomic<bool> ran{false}, onUi{false};
    OneStep w(UiThreadStep::create(), [&] {
        onUi = QThread::currentThread() == qApp->thread();
        ran = true;
    });
    waitQueued(w.entered);
    EXPECT_FALSE(w.returned) << "the worker must wait while the event loop has not run the step";
    EXPECT_FALSE(ran);
    ASSERT_TRUE(pumpUntil([&] { return w.returned.load(); }));
    EXPECT_TRUE(w.result);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onUi);
    EXPECT_TRUE(w.error.empty());
}

TEST(UiThreadStep, RunsOnTheThreadOfItsContextObject) {
    QObject context;
    std::atomic<bool> ran{false};
    OneStep w(UiThreadStep::create(&context), [&] { ran = QThread::currentThread() == context.thread(); });
    ASSERT_TRUE(pumpUntil([&] { return w.returned.load(); }));
    EXPECT_TRUE(w.result);
    EXPECT_TRUE(ran);
}

// The one rule for exceptions: what the step raises is raised again on the worker thread, and the
// worker's later steps still run.
TEST(UiThreadStep, AnExceptionInsideTheStepIsRaisedAgainOnTheWorkerThread) {
    auto ui = UiThreadStep::create();
    {
        OneStep w(ui, [] { throw std::runtime_error("Шаг не удался"); });
        ASSERT_TRUE(pumpUntil([&] { return w.returned.load(); }));
        EXPECT_FALSE(w.result);
        EXPECT_EQ(w.error, "Шаг не удался");
    }
    {
        std::atomic<bool> ran{false};
        OneStep w(ui, [&] { ran = true; });
        ASSERT_TRUE(pumpUntil([&] { return w.returned.load(); }));
        EXPECT_TRUE(w.result);
        EXPECT_TRUE(ran);
        EXPECT_TRUE(w.error.empty());
    }
}

TEST(UiThreadStep, CancelledBeforeTheStepNothingRuns) {
    auto ui = UiThreadStep::create();
    EXPECT_EQ(ui->cancel(), UiThreadStep::Found::Nothing);
    EXPECT_TRUE(ui->isCancelled());
    std::atomic<bool> ran{false};
    OneStep w(ui, [&] { ran = true; });
    w.thread.join(); // returns at once: no event loop is needed
    EXPECT_FALSE(w.result);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// Cancelling a queued step wakes the worker at once (the event loop never ran), the step never runs,
// and the cancellation is for good.
TEST(UiThreadStep, CancelWhileQueuedWakesTheWorkerAndTheStepNeverRuns) {
    auto ui = UiThreadStep::create();
    std::atomic<bool> ran{false};
    {
        OneStep w(ui, [&] { ran = true; });
        waitQueued(w.entered);
        EXPECT_EQ(ui->cancel(), UiThreadStep::Found::StepDropped);
        w.thread.join(); // would hang if cancel did not end the wait
        EXPECT_FALSE(w.result);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    OneStep later(ui, [&] { ran = true; });
    later.thread.join();
    EXPECT_FALSE(later.result);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// Cancelled from inside the step (a nested event loop): the step ends first, so it may still use the
// worker's stack; its outcome, exception included, is nobody's.
TEST(UiThreadStep, CancelWhileRunningLetsTheStepFinishAndDropsItsOutcome) {
    auto ui = UiThreadStep::create();
    std::atomic<bool> finished{false};
    UiThreadStep::Found found = UiThreadStep::Found::Nothing;
    OneStep w(ui, [&] {
        found = ui->cancel();
        QCoreApplication::processEvents(); // the nested loop of a dialog
        finished = true;
        throw std::runtime_error("dropped");
    });
    ASSERT_TRUE(pumpUntil([&] { return w.returned.load(); }));
    EXPECT_EQ(found, UiThreadStep::Found::StepRunning);
    EXPECT_TRUE(finished) << "the worker went on before the step ended";
    EXPECT_FALSE(w.result);
    EXPECT_TRUE(w.error.empty());
}

TEST(UiThreadStep, AStepWhoseContextIsDestroyedBeforeItRanWakesItsWorker) {
    auto context = std::make_unique<QObject>();
    std::atomic<bool> ran{false};
    OneStep w(UiThreadStep::create(context.get()), [&] { ran = true; });
    waitQueued(w.entered);
    context.reset(); // drops the queued call with the object
    w.thread.join();
    EXPECT_FALSE(w.result);
    EXPECT_FALSE(ran);
}

// An owner that stops and joins its worker on the user-interface thread while the worker waits for a
// step queued behind the owner's own work: no deadlock, and the step never runs.
TEST(UiThreadStep, AnOwnerStoppingItsWorkerOnTheUserInterfaceThreadNeverDeadlocks) {
    std::atomic<int> steps{0};
    struct Owner {
        std::shared_ptr<UiThreadStep> ui = UiThreadStep::create();
        std::atomic<int> queued{0};
        std::thread worker;
        explicit Owner(std::atomic<int>& steps) {
            worker = std::thread([this, &steps] {
                for (;;) {
                    ++queued;
                    if (!ui->run([&steps] { ++steps; }))
                        return;
                }
            });
        }
        ~Owner() {
            ui->cancel();
            worker.join();
        }
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        steps = 0;
        {
            Owner owner(steps);
            // Odd rounds let a few steps through first, so the stop meets the worker at different points.
            if (round % 2 == 1)
                ASSERT_TRUE(pumpUntil([&] { return steps.load() >= round / 2; }));
            else
                while (owner.queued == 0)
                    std::this_thread::yield();
        } // stops and joins without running the event loop
        const int atStop = steps;
        QCoreApplication::processEvents();
        EXPECT_EQ(steps, atStop) << "a step ran after its owner stopped the worker";
    }
}
