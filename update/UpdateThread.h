#pragma once
// TUpdateThread: the one CheckVersionNew call of the update check, on its own thread while the splash
// window is shown. Inputs are fetched from the window and the outcome handed to it on the
// user-interface thread; no retries.
//
// Threading contract: created, started and destroyed (which joins) on the user-interface thread; the
// callbacks run on the user-interface thread, everything else on the worker thread.
#include "core/PollingWorker.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>

class IUpdateSrv;

namespace soap {
class TransportError;
}

// The text shown for a transport error of the update service.
QString UpdateTransportErrorText(const soap::TransportError& error);

class TUpdateThread final : public vemlo::PollingWorker {
public:
    using TGetDataFromForm = std::function<void(QString& SoftwareID, QString& Version, QString& URL, QString& Proxy,
                                                QString& ProxyUserName, QString& ProxyPassword)>;
    using TSendDataToForm = std::function<void(const QString& ErrMsg, int ErrCode)>;
    // The error is valid during the call only; a transport error's text is already the user text.
    using TSendErrorToForm = std::function<void(const std::exception& ErrorObject)>;

    TUpdateThread(TGetDataFromForm getData, TSendDataToForm sendData, TSendErrorToForm sendError);
    ~TUpdateThread() override;

protected:
    void runCycle() override;
    void handleException(const std::exception& error) override;

private:
    QString FSoftwareID, FVersion, FURL, FProxy, FProxyUserName, FProxyPassword;
    int FErrCode = 0;
    QString FErrMsg;
    TGetDataFromForm FGetDataFromForm;
    TSendDataToForm FSendDataToForm;
    TSendErrorToForm FSendErrorToForm;
    std::unique_ptr<IUpdateSrv> FClient; // the thread's own proxy
};
