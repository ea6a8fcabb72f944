#include "platform/UiThreadStep.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {

struct UiThreadStep::Call {
    enum class State { Pending, Running, Done, Dropped };
    State state = State::Pending;
    std::function<void()> step;
    std::exception_ptr error;
};

std::shared_ptr<UiThreadStep> UiThreadStep::create(QObject* context) {
    return std::shared_ptr<UiThreadStep>(new UiThreadStep(context));
}

UiThreadStep::UiThreadStep(QObject* context) : context_(context), useApplication_(context == nullptr) {}

bool UiThreadStep::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

UiThreadStep::Found UiThreadStep::cancel() {
    Found found = Found::Nothing;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (pending_) {
            if (pending_->state == Call::State::Running) {
                found = Found::StepRunning;
            } else if (pending_->state == Call::State::Pending) {
                pending_->state = Call::State::Dropped; // the queued call finds it and does nothing
                found = Found::StepDropped;
            }
        }
    }
    changed_.notify_all();
    return found;
}

bool UiThreadStep::run(std::function<void()> step) {
    QObject* target = useApplication_ ? QCoreApplication::instance() : context_.data();
    if (!target)
        return false;
    Q_ASSERT(QThread::currentThread() != target->thread());

    auto call = std::make_shared<Call>();
    call->step = std::move(step);
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return false;
        pending_ = call;
    }

    // Destroyed with the last copy of the queued call: when that call never ran (its context went
    // first), the waiter must not wait for it any longer.
    struct Unrun {
        std::shared_ptr<UiThreadStep> self;
        std::shared_ptr<Call> call;
        Unrun(std::shared_ptr<UiThreadStep> s, std::shared_ptr<Call> c) : self(std::move(s)), call(std::move(c)) {}
        Unrun(const Unrun&) = delete;
        Unrun& operator=(const Unrun&) = delete;
        ~Unrun() {
            {
                std::lock_guard lock(self->mutex_);
                if (call->state == Call::State::Pending)
                    call->state = Call::State::Dropped;
            }
            self->changed_.notify_all();
        }
    };
    auto unrun = std::make_shared<Unrun>(shared_from_this(), call);
    const bool posted = QMetaObject::invokeMethod(
        target,
        [unrun] {
            UiThreadStep& self = *unrun->self;
            Call& c = *unrun->call;
            {
                std::lock_guard lock(self.mutex_);
                if (c.state != Call::State::Pending)
                    return; // cancelled before it began
                c.state = Call::State::Running;
            }
            try {
                c.step();
            } catch (...) {
                c.error = std::current_exception();
            }
            std::function<void()> finished; // the step's captures go outside the lock
            {
                std::lock_guard lock(self.mutex_);
                c.state = Call::State::Done;
                finished = std::move(c.step);
            }
            self.changed_.notify_all();
        },
        Qt::QueuedConnection);
    unrun.reset();

    std::unique_lock lock(mutex_);
    if (posted) {
        changed_.wait(lock, [&] { return call->state == Call::State::Done || call->state == Call::State::Dropped; });
    } else if (call->state == Call::State::Pending) {
        call->state = Call::State::Dropped;
    }
    pending_.reset();
    if (call->state != Call::State::Done || cancelled_)
        return false;
    if (call->error) {
        std::exception_ptr error = std::move(call->error);
        lock.unlock();
        std::rethrow_exception(error);
    }
    return true;
}

} // namespace platform
