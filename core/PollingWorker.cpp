/*
 * Runs a worker's cycles on a thread of its own and brings their results and errors back to the
 * user-interface thread. threadMain waits for the event and calls runGuarded, which wraps runCycle
 * in the running counter and catches whatever it raises. handleError then either sleeps and sets
 * the event again or reports. Both threads share the terminated flag, the event and the UI step,
 * and stop() acts on all three before it joins.
 */
#include "core/PollingWorker.h"

#include "soap/Errors.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

Q_LOGGING_CATEGORY(lcWorkers, "vemlo.workers")

namespace vemlo {

PollingWorker::PollingWorker(Options options)
    : options_([&] {
          // A single pass never returns to the event, so a retry that sets it would go unheard;
          // with both flags off, a failure goes to the report path.
          if (options.mode == Mode::OnePass) {
              options.retryTransport = false;
              options.retryErrCode37 = false;
          }
          return options;
      }()),
      clock_(options.clock ? options.clock : &Clock::steady()) {
    Q_ASSERT(onUiThread());
}

PollingWorker::~PollingWorker() {
    if (thread_.joinable())
        qFatal("PollingWorker destroyed while its thread runs: the most-derived destructor must call stop()");
}

bool PollingWorker::onUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

bool PollingWorker::onWorkerThread() const { return std::this_thread::get_id() == workerId_.load(); }

void PollingWorker::start() {
    Q_ASSERT(onUiThread());
    Q_ASSERT(!thread_.joinable() && !finished_);
    thread_ = std::thread([this] { threadMain(); });
}

void PollingWorker::stop() {
    Q_ASSERT(onUiThread());
    {
        // The flag changes under the mutex used by the timed wait. Otherwise the sleeper could
        // test the flag, miss the change and sleep through the notification.
        std::lock_guard lock(stateMutex_);
        terminated_ = true;
    }
    stopped_.notify_all();
    // Set after the flag, so a loop idle in wait() wakes, sees terminated_ and leaves without
    // another cycle.
    event_.set();
    // A step running on this thread means a nested event loop of the worker's own callback reached
    // stop(): joining would wait for ourselves. A step running elsewhere simply completes.
    if (uiStep_->cancel() == platform::UiThreadStep::Found::StepRunning && onUiThread())
        qFatal("PollingWorker::stop() called from inside the worker's own callback");
    if (thread_.joinable())
        thread_.join();
}

void PollingWorker::threadMain() {
    workerId_ = std::this_thread::get_id();
    try {
        if (options_.mode == Mode::OnePass) {
            if (!terminated_)
                runGuarded(false);
        } else {
            for (;;) {
                event_.wait();
                if (terminated_)
                    break;
                runGuarded(true);
            }
        }
    } catch (...) {
        // runGuarded routes every error; this only keeps a fault in that routing from ending the process.
        qCCritical(lcWorkers) << "worker loop ended by an unexpected error";
    }
    finished_ = true;
}

void PollingWorker::runGuarded(bool counted) {
    // Cleared for each cycle, so a 37 left from an earlier one cannot turn an unrelated failure
    // into a retry.
    lastErrCode_ = 0;
    std::exception_ptr error;
    if (counted)
        ++running_;
    try {
        if (counted) {
            checkTerminated();
            notifyRunning();
        }
        runCycle();
        transportFailures_ = 0;
    } catch (...) {
        error = std::current_exception();
    }
    if (counted) {
        // Reached after success and failure alike, because the cycle's exception was caught above.
        // An error from this second callback is kept only when the cycle itself had none, so the
        // first cause is the one handled.
        --running_;
        try {
            notifyRunning();
        } catch (const WorkerTerminated&) {
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        handleError(error);
    ++cyclesDone_;
}

void PollingWorker::notifyRunning() {
    if (!runningCallback_) {
        checkTerminated();
        return;
    }
    const int running = running_.load();
    runOnUi([&] { runningCallback_(running); });
}

void PollingWorker::handleError(std::exception_ptr error) {
    auto report = [this](const std::exception& e) {
        if (terminated_)
            return;
        try {
            handleException(e);
        } catch (const WorkerTerminated&) {
        } catch (const std::exception& failure) {
            qCWarning(lcWorkers) << "error callback failed:" << failure.what();
        } catch (...) {
            qCWarning(lcWorkers) << "error callback failed";
        }
    };
    // Sleeps on the worker thread, then sets the worker's own event. A wake() that arrives during
    // the sleep merges with it into one cycle.
    auto retryAfter = [this](Clock::Duration delay) {
        if (sleepUnlessStopped(delay))
            event_.set();
    };
    // Rethrown to sort by type. The handlers for WorkerTerminated and TransportError must stay
    // ahead of the std::exception one, which would otherwise take them.
    try {
        std::rethrow_exception(error);
    } catch (const WorkerTerminated&) {
    } catch (const soap::TransportError& e) {
        // Failures 1 to 5 sleep and retry; the sixth fails the test against 5 and is reported. No
        // event is set then, so the next cycle needs an outside wake().
        const int failures = ++transportFailures_;
        if (options_.retryTransport && failures <= kQuietTransportFailures) {
            if (transportRetryCallback_ && !terminated_) {
                try {
                    runOnUi([&] { transportRetryCallback_(e); });
                } catch (const WorkerTerminated&) {
                    return;
                } catch (...) {
                    qCWarning(lcWorkers) << "transport retry callback failed";
                }
            }
            retryAfter(kTransportRetryDelay);
        } else
            report(e);
    } catch (const std::exception& e) {
        if (options_.retryErrCode37 && lastErrCode_ == kRetryErrCode)
            retryAfter(kErrCode37RetryDelay);
        else
            report(e);
    } catch (...) {
        report(soap::GeneralError(std::string("Неизвестная ошибка")));
    }
}

void PollingWorker::handleException(const std::exception& error) {
    if (!errorCallback_)
        return;
    runOnUi([&] { errorCallback_(error); });
}

bool PollingWorker::sleepUnlessStopped(Clock::Duration delay) {
    const Clock::TimePoint deadline = clock_->now() + delay;
    // The wait yields the predicate's value, so the negation gives true for a full sleep and false
    // for a stop.
    return !clock_->waitUntil(stateMutex_, stopped_, deadline, [this] { return terminated_.load(); });
}

void PollingWorker::checkTerminated() const {
    if (terminated_)
        throw WorkerTerminated();
}

void PollingWorker::checkError(int errCode, const std::string& errMsg) {
    // Stored before the throw, because handleError reads it to recognise code 37.
    lastErrCode_ = errCode;
    if (errCode != 0)
        throw soap::GeneralError(errMsg);
}

void PollingWorker::runOnUi(std::function<void()> fn) {
    Q_ASSERT(onWorkerThread());
    checkTerminated();
    if (!uiStep_->run(std::move(fn)))
        throw WorkerTerminated();
}

} // namespace vemlo
