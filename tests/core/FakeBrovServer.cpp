/*
 * Serves the IBrovServer operations over loopback HTTP and answers from what the test has
 * scripted. The POST handler takes the operation name from the SOAPAction header, fails the
 * request itself if an HTTP status is scripted, and otherwise passes it to the dispatcher, which
 * calls the methods below on this object. Those go through enter(), which logs the call and
 * applies other faults. Handlers run outside the test's thread, so the scripts and the log are
 * guarded by mutex_. It is not recursive: no method may call another locking one while holding it.
 */
#include "tests/core/FakeBrovServer.h"

#include "soap/Dispatcher.h"

#include <httplib.h>

#include <thread>

namespace vemlo::test {

struct FakeBrovServer::Http {
    soap::Dispatcher dispatcher{IBrovServerDesc()};
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

FakeBrovServer::FakeBrovServer() : http_(std::make_unique<Http>()) {
    bindIBrovServer(http_->dispatcher, *this);
    http_->server.Post("/soap/IBrovServer", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string action = req.get_header_value("SOAPAction");
        // Keeps the part after '#', or the whole action if there is none, and then drops a closing
        // quote, so an action ending in #GetTerm gives GetTerm with or without quotes.
        std::string op = action.substr(action.find('#') == std::string::npos ? 0 : action.find('#') + 1);
        if (!op.empty() && op.back() == '"')
            op.pop_back();
        if (const int status = httpFailure(op)) {
            {
                // enter() does not run for such a request, so the call is logged here to keep
                // calls() complete.
                std::lock_guard lock(mutex_);
                calls_.push_back(op);
            }
            res.status = status;
            res.set_content("unavailable", "text/plain");
            return;
        }
        const soap::Dispatcher::HttpReply reply = http_->dispatcher.handle(action, req.body);
        res.status = reply.status;
        res.set_content(reply.body, "text/xml; charset=utf-8");
    });
    // Binding before the thread starts gives url() its port by the time the constructor ends.
    http_->port = http_->server.bind_to_any_port("127.0.0.1");
    http_->thread = std::thread([this] { http_->server.listen_after_bind(); });
    // stop() before the accept loop has begun would be lost, and the destructor would wait for ever.
    while (!http_->server.is_running())
        std::this_thread::yield();
}

FakeBrovServer::~FakeBrovServer() {
    // stop() makes the listening thread return so that join() can end; a std::thread destroyed
    // while joinable would terminate the program.
    http_->server.stop();
    if (http_->thread.joinable())
        http_->thread.join();
}

std::string FakeBrovServer::url() const {
    return "http://127.0.0.1:" + std::to_string(http_->port) + "/soap/IBrovServer";
}

void FakeBrovServer::setFault(const std::string& operation, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[operation] = std::move(fault);
}

void FakeBrovServer::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void FakeBrovServer::setResponse(const std::string& operation, std::string response) {
    std::lock_guard lock(mutex_);
    responses_[operation] = std::move(response);
}

void FakeBrovServer::setDirectionHeader(std::optional<TTraderHeader> header) {
    std::lock_guard lock(mutex_);
    directionHeader_ = std::move(header);
}

std::vector<std::string> FakeBrovServer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::optional<TTraderHeader> FakeBrovServer::lastRequestHeader() const {
    std::lock_guard lock(mutex_);
    return lastHeader_;
}

// A fault with times 6 fails six calls, stays in the map at 0 and then lets calls pass; a negative
// count is not decremented and so does not run out.
int FakeBrovServer::httpFailure(const std::string& operation) {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(operation);
    if (it == faults_.end() || it->second.httpStatus == 0 || it->second.times == 0)
        return 0;
    if (it->second.times > 0)
        --it->second.times;
    return it->second.httpStatus;
}

bool FakeBrovServer::enter(const char* operation, const Context& ctx, std::string& errMsg, int& errCode) {
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(operation);
        lastHeader_ = ctx.header;
        auto it = faults_.find(operation);
        if (it != faults_.end() && it->second.httpStatus == 0 && it->second.times != 0) {
            // Copied under the lock so that the throw and the error text below work without it. An
            // entry with an HTTP status is skipped here because httpFailure() counts it. No match
            // leaves the default fault, whose errCode 0 means success.
            fault = it->second;
            if (it->second.times > 0)
                --it->second.times;
        }
    }
    if (fault.soapFault)
        throw soap::RemoteError("SOAP-ENV:Server", fault.message);
    errMsg.clear();
    errCode = fault.errCode;
    if (fault.errCode != 0) {
        errMsg = fault.message;
        return false;
    }
    return true;
}

bool FakeBrovServer::textOperation(const char* operation, const Context& ctx, std::string& response,
                                   std::string& errMsg, int& errCode) {
    if (!enter(operation, ctx, errMsg, errCode))
        return true; // the Boolean result is not what the client looks at
    // Taken only now because enter() locks the same mutex. An operation without a scripted
    // response answers with empty text.
    std::lock_guard lock(mutex_);
    auto it = responses_.find(operation);
    response = it == responses_.end() ? std::string() : it->second;
    return successReturn;
}

bool FakeBrovServer::GetPeriodState(Context& ctx, TPeriodData& p, std::string& m, int& c) {
    if (enter("GetPeriodState", ctx, m, c)) {
        std::lock_guard lock(mutex_);
        p = period;
    }
    return successReturn;
}

bool FakeBrovServer::GetSessionState(Context& ctx, TSessionData& s, std::string& m, int& c) {
    if (enter("GetSessionState", ctx, m, c)) {
        std::lock_guard lock(mutex_);
        s = session;
    }
    return successReturn;
}

bool FakeBrovServer::GetSalerBuyerState(Context& ctx, std::string& m, int& c) {
    // The result is ignored, so the direction header is set together with a scripted ErrCode too;
    // a SOAP fault throws before that.
    enter("GetSalerBuyerState", ctx, m, c);
    std::lock_guard lock(mutex_);
    ctx.responseHeader = directionHeader_;
    return successReturn;
}

bool FakeBrovServer::User_LogOff(Context& ctx, int& c, std::string& m) {
    // This operation takes ErrCode before ErrMsg, so the two are swapped back for enter().
    enter("User_LogOff", ctx, m, c);
    return successReturn;
}

// The method's name is also turned into the string key for faults, responses and the log, so they
// cannot drift apart.
#define VEMLO_FAKE_TEXT_OP(Name)                                                                            \
    bool FakeBrovServer::Name(Context& ctx, std::string& r, std::string& m, int& c) {                      \
        return textOperation(#Name, ctx, r, m, c);                                                          \
    }
VEMLO_FAKE_TEXT_OP(GetCurrencyList)
VEMLO_FAKE_TEXT_OP(GetBuyerClients)
VEMLO_FAKE_TEXT_OP(GetBranchesList)
VEMLO_FAKE_TEXT_OP(GetIncotermDelivery)
VEMLO_FAKE_TEXT_OP(GetVEMLONDS)
VEMLO_FAKE_TEXT_OP(GetVEMLOStepPrice)
VEMLO_FAKE_TEXT_OP(GetVolumes)
VEMLO_FAKE_TEXT_OP(GetPaymentMoments)
VEMLO_FAKE_TEXT_OP(GetPaymentConditions)
VEMLO_FAKE_TEXT_OP(GetDelivMethod)
VEMLO_FAKE_TEXT_OP(GetTerm)
#undef VEMLO_FAKE_TEXT_OP

bool FakeBrovServer::GetFunds(Context& ctx, int session, std::string& r, std::string& m, int& c) {
    {
        // The inner block releases the mutex before textOperation() locks it again.
        std::lock_guard lock(mutex_);
        fundsSessionAsked = session;
    }
    return textOperation("GetFunds", ctx, r, m, c);
}

} // namespace vemlo::test
