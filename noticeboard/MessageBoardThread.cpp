#include "noticeboard/MessageBoardThread.h"

#include "interfaces/VESKInfoIntf.h"
#include "soap/Errors.h"
#include "soap/ServiceOptions.h"
#include "soap/TransportErrorText.h"

QString MessageBoardTransportErrorText(const soap::TransportError& error) {
    constexpr soap::TransportTextWording wording{.correctWording = false, .knowsReset = false};
    return soap::TransportErrorText(error.status(), error.message(), wording);
}

TMessageBoardThread::TMessageBoardThread(TGetDataFromComponent getData, TSendDataToComponenent sendData,
                                         TSendErrorToComponent sendError)
    : PollingWorker(Options{Mode::OnePass, false, false, nullptr}), FGetDataFromComponent(std::move(getData)),
      FSendDataToComponent(std::move(sendData)), FSendErrorToComponent(std::move(sendError)) {}

TMessageBoardThread::~TMessageBoardThread() { stop(); }

void TMessageBoardThread::runCycle() {
    FErrorCode = 0;
    runOnUi([this] {
        if (FGetDataFromComponent)
            FGetDataFromComponent(FSoftwareID, FURL, FProxy, FProxyUserName, FProxyPassword);
    });
    FClient = std::make_unique<IVESKInfo>(
        soap::serviceOptions(FURL, "IVESKInfo", FProxy, FProxyUserName, FProxyPassword));
    FResponse.clear();

    checkTerminated();
    if (!FClient->GetNotices(FSoftwareID.toStdString(), FResponse)) {
        FErrorCode = -1;
        throw soap::GeneralError(FResponse);
    }
    runOnUi([this] {
        if (FSendDataToComponent)
            FSendDataToComponent(FResponse);
    });
}

void TMessageBoardThread::handleException(const std::exception& error) {
    if (const auto* transport = dynamic_cast<const soap::TransportError*>(&error)) {
        const soap::TransportError shown(transport->status(), MessageBoardTransportErrorText(*transport).toStdString());
        runOnUi([&] {
            if (FSendErrorToComponent)
                FSendErrorToComponent(shown, transport->status());
        });
        return;
    }
    runOnUi([&] {
        if (FSendErrorToComponent)
            FSendErrorToComponent(error, FErrorCode);
    });
}
