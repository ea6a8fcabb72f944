#pragma once
// The trading-server client of a screen that calls the server in the middle of its own steps (the
// messages and deposit screens). A call runs on a helper thread while the user-interface thread waits
// in a local event loop: the window keeps painting and its timers keep running, the screen's code stays
// one straight sequence (the effects happen in the order written), and the transport's stall limit ends
// a call that never answers. User input waits until the call is over, so the trader cannot start a
// second action meanwhile; a screen that is refreshed during a call defers that refresh (busy()).
#include "core/ServerWorker.h"
#include "server/BrovServerIntf.h"

#include <functional>
#include <memory>

class TAppSettings;

namespace vemlo {

class TScreenServer {
public:
    // settings must outlive this object; the address and proxy are taken again at every call.
    explicit TScreenServer(const TAppSettings& settings);
    // A call in flight is cancelled and its thread joined; the waiting step then raises.
    ~TScreenServer();
    TScreenServer(const TScreenServer&) = delete;
    TScreenServer& operator=(const TScreenServer&) = delete;

    // Runs call with the header attached, off the user-interface thread, and returns when it is done;
    // whatever the call raised is raised here. A second call while one waits is a programming error
    // (soap::GeneralError): callers check busy() first.
    void run(const TTraderHeader& header, const std::function<void(IBrovServer&)>& call);
    bool busy() const;

    // An operation answering ErrMsg and ErrCode: a SOAP fault goes to onFault and gives false; a
    // transport error, or a non-zero ErrCode (CheckError), is raised.
    using Operation = std::function<void(IBrovServer&, std::string& errMsg, int& errCode)>;
    bool call(const TTraderHeader& header, const Operation& op,
              const std::function<void(const std::exception&)>& onFault);

private:
    struct State;
    const TAppSettings& FSettings;
    std::shared_ptr<State> FState;
};

} // namespace vemlo
