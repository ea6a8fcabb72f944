#pragma once
// TMessageBoardThread: the one GetNotices call of the notice board, on its own thread while the waiting
// window is shown. Inputs are fetched from the window and the outcome handed to it on the
// user-interface thread; no retries.
//
// Threading contract: created, started and destroyed (which joins) on the user-interface thread; the
// callbacks run on the user-interface thread, everything else on the worker thread.
#include "core/TypedWorker.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>

class IVESKInfo;

namespace soap {
class TransportError;
}

// The text shown for a transport error of the notice service.
QString MessageBoardTransportErrorText(const soap::TransportError& error);

// What the notice board gives the request.
struct TMessageBoardInput {
    QString SoftwareID, URL, Proxy, ProxyUserName, ProxyPassword;
};

class TMessageBoardThread final : public vemlo::TypedPollingWorker<TMessageBoardInput, std::string> {
public:
    using TGetDataFromComponent = std::function<void(QString& SoftwareID, QString& URL, QString& Proxy,
                                                     QString& ProxyUserName, QString& ProxyPassword)>;
    using TSendDataToComponenent = std::function<void(const std::string& Response)>;
    // ErrorCode: the HTTP status of a transport error, -1 when the service answered false, 0 otherwise.
    // The error is valid during the call only.
    using TSendErrorToComponent = std::function<void(const std::exception& ErrorObject, int ErrorCode)>;

    TMessageBoardThread(TGetDataFromComponent getData, TSendDataToComponenent sendData,
                        TSendErrorToComponent sendError);
    ~TMessageBoardThread() override;

protected:
    // The notices text.
    std::string work(const TMessageBoardInput& input) override;
    void handleException(const std::exception& error) override;

private:
    int FErrorCode = 0;
    TSendErrorToComponent FSendErrorToComponent;
    std::unique_ptr<IVESKInfo> FClient; // the thread's own proxy
};
