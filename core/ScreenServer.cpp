/*
 * Runs one server call on a helper thread while the caller waits in a local event loop, then
 * raises the call's failure in the caller. The state block holds the client, the thread and the
 * flags shared by run() and the destructor. The call() wrapper adds the handling of faults and
 * error codes on top of run().
 */
#include "core/ScreenServer.h"

#include "base/Utility.h"
#include "soap/Errors.h"

#include <QEventLoop>

#include <atomic>
#include <exception>
#include <thread>

namespace vemlo {

struct TScreenServer::State {
    ServerConnection connection;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<IBrovServer> server;
    std::thread thread;
    bool busy = false;
    bool destroyed = false;
};

TScreenServer::TScreenServer(const TAppSettings& settings) : FSettings(settings), FState(std::make_shared<State>()) {}

TScreenServer::~TScreenServer() {
    FState->destroyed = true;
    // The flag is handed to every client built in run(), so it reaches the call in flight, and the
    // join then waits for that call to end.
    FState->cancel->store(true);
    if (FState->thread.joinable()) FState->thread.join();
}

bool TScreenServer::busy() const { return FState->busy; }

void TScreenServer::run(const TTraderHeader& header, const std::function<void(IBrovServer&)>& call) {
    std::shared_ptr<State> state = FState; // outlives this object when a step in the wait destroys it
    if (state->busy) throw soap::GeneralError(std::string("Предыдущий запрос к серверу ещё не завершён"));
    ServerConnection wanted = ServerConnection::fromSettings(FSettings);
    // The client is kept while the connection settings stay equal and rebuilt when one differs.
    // The busy test above ensures no call is using the old one.
    if (!state->server || wanted != state->connection) {
        soap::HttpOptions options = wanted.httpOptions();
        options.cancel = state->cancel;
        state->server = std::make_unique<IBrovServer>(std::move(options));
        state->connection = std::move(wanted);
    }
    state->server->setHeader(header);

    state->busy = true;
    QEventLoop loop;
    std::exception_ptr failure;
    IBrovServer* server = state->server.get();
    state->thread = std::thread([&loop, &failure, &call, server] {
        try {
            call(*server);
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued, so a call that finishes before exec() starts still ends the loop; a direct
        // quit() at that point would be lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The join comes before failure is read, since the helper thread writes it. The destructor may
    // have joined already, hence the test.
    if (state->thread.joinable()) state->thread.join();
    state->busy = false;
    if (state->destroyed) throw soap::GeneralError(std::string("Запрос к серверу прерван: экран закрыт"));
    if (failure) std::rethrow_exception(failure);
}

bool TScreenServer::call(const TTraderHeader& header, const Operation& op,
                         const std::function<void(const std::exception&)>& onFault) {
    std::string msg;
    int code = 0;
    try {
        run(header, [&](IBrovServer& server) { op(server, msg, code); });
    } catch (const soap::RemoteError& fault) {
        if (onFault) onFault(fault);
        return false;
    }
    CheckError(code, msg);
    return true;
}

} // namespace vemlo
