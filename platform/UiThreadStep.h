#pragma once
// UiThreadStep: runs steps of a worker thread on the user-interface thread and waits for them, like a
// blocking queued invocation, except that the wait can be cancelled. Every worker of the terminal that
// needs the user-interface thread in the middle of its work (the polling workers, the login workers, the
// path loader) goes through one of these.
//
// Rules:
// - A step runs on the thread of the context object (the application object by default), in its event
//   loop; run() waits for it on the worker thread.
// - Exceptions: an exception raised inside a step is caught on the user-interface thread and raised
//   again by run() on the worker thread, so the worker's own error path decides what it means.
// - Cancellation is for good: cancel() (any thread) makes the current and every later run() return
//   false. A step not yet begun never runs, and its waiter wakes at once. A step already running (which
//   can only be cancelled from a nested event loop inside it) finishes first: the waiter waits for its
//   end, so a step may use the worker's stack and object; its outcome, exception included, is dropped.
// - A step whose context object is destroyed before it ran counts as cancelled (its waiter wakes).
//
// Owned through a shared pointer: a queued step keeps it alive, even after the worker is gone.
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class UiThreadStep : public std::enable_shared_from_this<UiThreadStep> {
public:
    // What cancel() found. StepRunning on the context's own thread means it was called from inside the
    // step: whoever then joins the worker would wait for itself.
    enum class Found { Nothing, StepDropped, StepRunning };

    // context: the object on whose thread the steps run; null: the application object.
    static std::shared_ptr<UiThreadStep> create(QObject* context = nullptr);

    UiThreadStep(const UiThreadStep&) = delete;
    UiThreadStep& operator=(const UiThreadStep&) = delete;

    // Worker thread (never the context's thread: it would wait for itself). True when the step ran to
    // its end; false when cancelled (before or while waiting) or when there is no context to run on.
    // Raises again what the step raised.
    bool run(std::function<void()> step);

    // Any thread; idempotent.
    Found cancel();
    bool isCancelled() const;

private:
    struct Call;
    explicit UiThreadStep(QObject* context);

    QPointer<QObject> context_;
    bool useApplication_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    std::shared_ptr<Call> pending_; // the step a worker waits for
};

} // namespace platform
