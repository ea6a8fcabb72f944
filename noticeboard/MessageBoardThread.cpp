/*
 * Makes one GetNotices call on a worker thread and carries its outcome to the user interface. The
 * base worker gets one function that fills the input and one that takes the response, with work()
 * between them; errors go through handleException(), which reads the code that work() left in
 * FErrorCode.
 */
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
    : TypedWorker(
          [getData = std::move(getData)] {
              TMessageBoardInput in;
              if (getData)
                  getData(in.SoftwareID, in.URL, in.Proxy, in.ProxyUserName, in.ProxyPassword);
              return in;
          },
          [sendData = std::move(sendData)](std::string&& response) {
              if (sendData)
                  sendData(response);
          },
          Options{Mode::OnePass, false, false, nullptr}),
      FSendErrorToComponent(std::move(sendError)) {}

// Stopped here, while FClient and the error callback still exist; by the time a base destructor
// runs they are already gone.
TMessageBoardThread::~TMessageBoardThread() { stop(); }

std::string TMessageBoardThread::work(const TMessageBoardInput& in) {
    // Stays 0 until the service answers false, so a failure while building the client is not
    // reported as a refusal.
    FErrorCode = 0;
    FClient = std::make_unique<IVESKInfo>(
        soap::serviceOptions(in.URL, "IVESKInfo", in.Proxy, in.ProxyUserName, in.ProxyPassword));

    checkTerminated();
    std::string response;
    // When the call returns false, response holds the service's error text and not notices.
    if (!FClient->GetNotices(in.SoftwareID.toStdString(), response)) {
        FErrorCode = -1;
        throw soap::GeneralError(response);
    }
    return response;
}

void TMessageBoardThread::handleException(const std::exception& error) {
    if (const auto* transport = dynamic_cast<const soap::TransportError*>(&error)) {
        const soap::TransportError shown(transport->status(), MessageBoardTransportErrorText(*transport).toStdString());
        // The lambda captures local objects by reference, so it has to finish before this method
        // returns.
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
