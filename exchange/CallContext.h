#pragma once
// What the HTTP layer knows about the call being served, for the services to add to (the caller's trader).
namespace exchange {

struct CallContext {
    int trader = 0;
};

// The call served on this thread, or nullptr outside a call.
CallContext* currentCall();
void setCurrentCall(CallContext* c);

inline void noteCallTrader(int traderId) {
    if (auto* c = currentCall()) c->trader = traderId;
}

} // namespace exchange
