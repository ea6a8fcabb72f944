#include "update/UpdateThread.h"

#include "soap/Errors.h"
#include "soap/ServiceOptions.h"
#include "soap/TransportErrorText.h"
#include "interfaces/UpdateSrvIntf.h"

QString UpdateTransportErrorText(const soap::TransportError& error) {
    constexpr soap::TransportTextWording wording{.correctWording = true, .knowsReset = false};
    return soap::TransportErrorText(error.status(), error.message(), wording);
}

TUpdateThread::TUpdateThread(TGetDataFromForm getData, TSendDataToForm sendData, TSendErrorToForm sendError)
    : PollingWorker(Options{Mode::OnePass, false, false, nullptr}), FGetDataFromForm(std::move(getData)),
      FSendDataToForm(std::move(sendData)), FSendErrorToForm(std::move(sendError)) {}

TUpdateThread::~TUpdateThread() { stop(); }

void TUpdateThread::runCycle() {
    runOnUi([this] {
        if (FGetDataFromForm)
            FGetDataFromForm(FSoftwareID, FVersion, FURL, FProxy, FProxyUserName, FProxyPassword);
    });
    FClient = std::make_unique<IUpdateSrv>(
        soap::serviceOptions(FURL, "IUpdateSrv", FProxy, FProxyUserName, FProxyPassword));

    checkTerminated();
    std::string errMsg;
    int errCode = 0;
    FClient->CheckVersionNew(FSoftwareID.toStdString(), FVersion.toStdString(), errMsg, errCode);
    FErrMsg = QString::fromStdString(errMsg);
    FErrCode = errCode;
    runOnUi([this] {
        if (FSendDataToForm)
            FSendDataToForm(FErrMsg, FErrCode);
    });
}

void TUpdateThread::handleException(const std::exception& error) {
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
