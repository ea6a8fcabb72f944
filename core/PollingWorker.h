#pragma once
// The machinery every worker of the terminal runs on: its own thread, an auto-reset wake-up event,
// the running counter, synchronous steps on the user-interface thread, the retry rules and the error
// path. A concrete worker adds only its inputs, its server calls and its parsing: in the typed form
// (core/TypedWorker.h) one input struct, one result struct and work(input) -> result.
//
// Threading contract: start(), stop() and the destructor run on the user-interface thread; wake()
// on any thread. runCycle() and the protected helpers run on the worker thread only.
//
// A cycle (polling mode), repeated until stopped:
//   wait for the event; if stopped, leave
//   running += 1; running-state callback (UI)            <- from here on, every way out runs the
//   runCycle(): input/header copy (UI), calls, parsing,      decrement and its callback (unless
//               result hand-over (UI)                       stopped)
//   transport failure count = 0
//   running -= 1; running-state callback (UI)
//   then, when the cycle failed: the retry rules below, or the error callback (UI)
// Retry rules: a transport error (when retryTransport) is retried quietly up to five times in a row,
// five seconds apart (the worker sets its own event after the wait); the sixth and every further one in
// a row are reported until a cycle succeeds. Any other error whose last ErrCode (of the last call
// checked with checkError in this cycle) is 37 is retried every fifteen seconds without limit (when
// retryErrCode37). Everything else is reported at once. Workers woken by a user action set neither flag.
//
// Stopping marks the worker terminated, wakes it, cancels a user-interface step it waits on, and joins
// the thread. After stop() begins no callback runs. A call already on the wire completes first (the
// transport's own time limits bound it). The owner joins: no worker thread is ever detached.
#include "core/AutoResetEvent.h"
#include "core/Clock.h"
#include "platform/UiThreadStep.h"
#include "server/TradingCodes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vemlo {

// Raised inside a worker that has been told to stop: unwinds the cycle silently, never reported.
class WorkerTerminated final : public std::exception {
public:
    const char* what() const noexcept override { return "worker terminated"; }
};

class PollingWorker {
public:
    enum class Mode {
        Polling, // waits for its event, runs a cycle per wake-up, until stopped
        OnePass, // runs one cycle at once, then ends (no event, no running counter, no retries)
    };

    struct Options {
        Mode mode = Mode::Polling;
        bool retryTransport = true;  // 5 quiet retries, 5 s apart, then reported
        bool retryErrCode37 = false; // retried every 15 s without limit
        Clock* clock = nullptr;      // the steady clock when null; tests pass a TestClock
    };

    static constexpr int kQuietTransportFailures = 5;
    static constexpr std::chrono::milliseconds kTransportRetryDelay{5000};
    static constexpr std::chrono::milliseconds kErrCode37RetryDelay{15000};
    static constexpr int kRetryErrCode = trading::ErrCode::PeriodStateBusy;

    // running: the number of cycles in progress (0 or 1).
    using RunningCallback = std::function<void(int running)>;
    // The error is valid during the call only.
    using ErrorCallback = std::function<void(const std::exception& error)>;

    PollingWorker(const PollingWorker&) = delete;
    PollingWorker& operator=(const PollingWorker&) = delete;
    // The most-derived class must call stop() in its destructor, so that the thread never runs into
    // a half-destroyed object; this base only checks that it happened.
    virtual ~PollingWorker();

    // Callbacks run on the user-interface thread; an empty one is skipped. Set them before start().
    void setRunningCallback(RunningCallback callback) { runningCallback_ = std::move(callback); }
    void setErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }
    // Told of every transport failure that is retried quietly (the error callback hears only those
    // reported), so that an owner can show the link as lost while the retries run.
    void setTransportRetryCallback(ErrorCallback callback) { transportRetryCallback_ = std::move(callback); }

    void start();
    // Asks for a cycle; wake-ups that arrive while a cycle runs fold into one further cycle.
    void wake() { event_.set(); }
    // Idempotent. Must not be called from inside one of this worker's own callbacks.
    void stop();

    bool isTerminated() const { return terminated_.load(); }
    bool isFinished() const { return finished_.load(); }
    int running() const { return running_.load(); }
    int transportFailures() const { return transportFailures_.load(); }
    // Whether a wake-up waits to be taken by the next cycle.
    bool wakePending() const { return event_.isSet(); }
    // Completed cycles (successful or not), for observers and tests.
    int cyclesDone() const { return cyclesDone_.load(); }

protected:
    explicit PollingWorker(Options options);

    // One cycle's own work, on the worker thread. Errors propagate; the machinery routes them.
    virtual void runCycle() = 0;
    // Reports an error that is not retried: by default runs the error callback on the UI thread.
    virtual void handleException(const std::exception& error);
    // What a layer of the machinery copies in every input step, on the user-interface thread, before
    // the worker's own input (the trading-server layer: the header). Nothing by default.
    virtual void takeSharedInput() {}

    // Runs fn on the user-interface thread and waits for it (platform::UiThreadStep). Raises
    // WorkerTerminated when the worker was told to stop (before or while waiting: fn then does not run);
    // an exception raised by fn is raised again here.
    void runOnUi(std::function<void()> fn);
    // Raises WorkerTerminated once the worker was told to stop (check before every server call).
    void checkTerminated() const;
    // Keeps errCode as the last ErrCode of this cycle and raises soap::GeneralError(errMsg) when it is
    // not 0.
    void checkError(int errCode, const std::string& errMsg);
    int lastErrCode() const { return lastErrCode_; }

    Clock& clock() const { return *clock_; }
    bool onWorkerThread() const;
    static bool onUiThread();

private:
    void threadMain();
    void runGuarded(bool counted);
    void notifyRunning();
    void handleError(std::exception_ptr error);
    // Waits for `delay` on the worker's clock; ends early when stopped. Returns false when stopped.
    bool sleepUnlessStopped(Clock::Duration delay);

    const Options options_;
    Clock* clock_;
    AutoResetEvent event_;
    std::thread thread_;

    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> running_{0};
    std::atomic<int> transportFailures_{0};
    std::atomic<int> cyclesDone_{0};
    int lastErrCode_ = 0; // worker thread only
    std::atomic<std::thread::id> workerId_{};

    RunningCallback runningCallback_;
    ErrorCallback errorCallback_;
    ErrorCallback transportRetryCallback_;

    // Guards terminated_ transitions for timed waits.
    std::mutex stateMutex_;
    std::condition_variable stopped_;
    const std::shared_ptr<platform::UiThreadStep> uiStep_ = platform::UiThreadStep::create();
};

} // namespace vemlo
