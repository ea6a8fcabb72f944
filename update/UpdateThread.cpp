/*
 * Runs one version check on a worker thread and brings its result or its error back to the window.
 * The base worker fetches the input through the first lambda, passes it to work and hands the
 * returned outcome to the second lambda. An exception goes to handleException instead, which calls
 * the error callback on the user-interface thread.
 */
#include "update/UpdateThread.h"

#include "interfaces/UpdateSrvIntf.h"
#include "soap/Errors.h"
#include "soap/ServiceOptions.h"
#include "soap/TransportErrorText.h"

QString UpdateTransportErrorText(const soap::TransportError& error) {
    constexpr soap::TransportTextWording wording{.correctWording = true, .knowsReset = false};
    return soap::TransportErrorText(error.status(), error.message(), wording);
}

TUpdateThread::TUpdateThread(TGetDataFromForm getData, TSendDataToForm sendData, TSendErrorToForm sendError)
    : TypedWorker(
          [getData = std::move(getData)] {
              TUpdateInput in;
              if (getData)
                  getData(in.SoftwareID, in.Version, in.URL, in.Proxy, in.ProxyUserName, in.ProxyPassword);
              return in;
          },
          [sendData = std::move(sendData)](TUpdateOutcome&& out) {
              if (sendData)
                  sendData(out.ErrMsg, out.ErrCode);
          },
          Options{Mode::OnePass, false, false, nullptr}),
      FSendErrorToForm(std::move(sendError)) {}

// Stopping has to happen here: by the time the base destructor runs, FClient and the overrides of
// this class are already gone.
TUpdateThread::~TUpdateThread() { stop(); }

TUpdateOutcome TUpdateThread::work(const TUpdateInput& in) {
    FClient = std::make_unique<IUpdateSrv>(
        soap::serviceOptions(in.URL, "IUpdateSrv", in.Proxy, in.ProxyUserName, in.ProxyPassword));

    checkTerminated();
    std::string errMsg;
    int errCode = 0;
    FClient->CheckVersionNew(in.SoftwareID.toStdString(), in.Version.toStdString(), errMsg, errCode);
    return {QString::fromStdString(errMsg), errCode};
}

void TUpdateThread::handleException(const std::exception& error) {
    // The error is rebuilt with the same status but with the text meant for the user. The lambdas
    // capture locals by reference, so they must have run before this method returns.
    if (const auto* transport = dynamic_cast<const soap::TransportError*>(&error)) {
        const soap::TransportError shown(transport->status(), UpdateTransportErrorText(*transport).toStdString());
        runOnUi([&] {
            if (FSendErrorToForm)
                FSendErrorToForm(shown);
        });
        return;
    }
    runOnUi([&] {
        if (FSendErrorToForm)
            FSendErrorToForm(error);
    });
}
