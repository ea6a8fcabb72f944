#pragma once
// TUpdateThread: the one CheckVersionNew call of the update check, on its own thread while the splash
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

class IUpdateSrv;

namespace soap {
class TransportError;
}

// The text shown for a transport error of the update service.
QString UpdateTransportErrorText(const soap::TransportError& error);

// What the splash window gives the check, and what the check gives back (iErrCode and strErrMsg).
struct TUpdateInput {
    QString SoftwareID, Version, URL, Proxy, ProxyUserName, ProxyPassword;
};
struct TUpdateOutcome {
    QString ErrMsg;
    int ErrCode = 0;
};

class TUpdateThread final : public vemlo::TypedPollingWorker<TUpdateInput, TUpdateOutcome> {
public:
    using TGetDataFromForm = std::function<void(QString& SoftwareID, QString& Version, QString& URL, QString& Proxy,
                                                QString& ProxyUserName, QString& ProxyPassword)>;
    using TSendDataToForm = std::function<void(const QString& ErrMsg, int ErrCode)>;
    // The error is valid during the call only; a transport error's text is already the user text.
    using TSendErrorToForm = std::function<void(const std::exception& ErrorObject)>;

    TUpdateThread(TGetDataFromForm getData, TSendDataToForm sendData, TSendErrorToForm sendError);
    ~TUpdateThread() override;

protected:
    TUpdateOutcome work(const TUpdateInput& input) override;
    void handleException(const std::exception& error) override;

private:
    TSendErrorToForm FSendErrorToForm;
    std::unique_ptr<IUpdateSrv> FClient; // the thread's own proxy
};
