#pragma once
// The one shape of a worker: its input is one struct, copied in one user-interface step at the start of
// every cycle; its result is one struct, handed over whole in one user-interface step at the end. A
// concrete worker writes only work(): its server calls and its parsing, on the worker thread.
//
//   cycle: UI step { takeSharedInput() (the header, for a trading-server worker); input = source() }
//          result = work(input)                      (worker thread)
//          UI step { sink(std::move(result)) }
//
// An error anywhere ends the cycle before the hand-over and takes the machinery's error path
// (PollingWorker): a receiver never sees part of a result. A field added to Input or Result travels with
// the struct; nothing copies field by field.
#include "core/PollingWorker.h"

#include <functional>
#include <utility>

namespace vemlo {

// An input of nothing beyond what the machinery copies itself (the header).
struct NoInput {};

template <class Base, class Input, class Result>
class TypedWorker : public Base {
public:
    // Runs on the user-interface thread; reads the owner's current values. Empty: a default Input.
    using InputSource = std::function<Input()>;
    // Runs on the user-interface thread; takes the result over. Empty: the result is dropped.
    using ResultSink = std::function<void(Result&& result)>;

protected:
    template <class... BaseArgs>
    TypedWorker(InputSource source, ResultSink sink, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...), source_(std::move(source)), sink_(std::move(sink)) {}

    // Worker thread: the calls and the parsing. Raises on failure.
    virtual Result work(const Input& input) = 0;

private:
    void runCycle() final {
        Input input{};
        this->runOnUi([&] {
            this->takeSharedInput();
            if (source_)
                input = source_();
        });
        Result result = work(input);
        if (!sink_) {
            this->checkTerminated();
            return;
        }
        this->runOnUi([&] { sink_(std::move(result)); });
    }

    InputSource source_;
    ResultSink sink_;
};

// A worker of any service (its own client built in work()). The trading-server form, with its own
// IBrovServer and header copy, is TypedServerWorker (core/ServerWorker.h).
template <class Input, class Result>
using TypedPollingWorker = TypedWorker<PollingWorker, Input, Result>;

} // namespace vemlo
