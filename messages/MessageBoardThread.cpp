/*
 * Fetches the notices from the server in one pass and hands the answer to callbacks that run on
 * the user-interface thread. The pass first asks the component for its address, proxy and software
 * id, then builds a client from them, makes the request and delivers the response. The connection
 * fields are read right after the first runOnUi, so that call has to finish before the pass goes
 * on. Errors go to the error callback with a code: the HTTP status for transport errors,
 * FErrorCode for the rest.
 */
#include "messages/MessageBoardThread.h"

#include "messages/VESKInfoIntf.h"
#include "soap/Errors.h"

namespace {

// An empty result means the status has no text of its own, and the caller falls back to the
// error's message.
QString statusText(int status) {
    switch (status) {
    case 400: return QStringLiteral("Плохой запрос");
    case 401: return QStringLiteral("Не авторизован");
    case 403: return QStringLiteral("Запрещено");
    case 404: return QStringLiteral("Ресурс не найден");
    case 407: return QStringLiteral("Необходима авторизация прокси");
    case 408: return QStringLiteral("Время ожидания истекло");
    case 500: return QStringLiteral("Внутренняя ошибка сервера");
    case 502: return QStringLiteral("Плохой шлюз");
    case 503: return QStringLiteral("Сервис недоступен");
    default: return {};
    }
}

} // namespace

QString MessageBoardTransportErrorText(const soap::TransportError& error) {
    const QString byStatus = statusText(error.status());
    if (!byStatus.isEmpty())
        return byStatus;
    const QString message = error.message();
    // Lower-cased first, so the match does not depend on the message's capitals.
    if (message.toLower().contains(QStringLiteral("a connection with the server could not be established")))
        return QStringLiteral("Невозможно установить соединение с сервером");
    return message;
}

TMessageBoardThread::TMessageBoardThread(TGetDataFromComponent getData, TSendDataToComponenent sendData,
                                         TSendErrorToComponent sendError)
    : PollingWorker(Options{Mode::OnePass, false, false, nullptr}), FGetDataFromComponent(std::move(getData)),
      FSendDataToComponent(std::move(sendData)), FSendErrorToComponent(std::move(sendError)) {}

// Stops the worker while the callbacks and the client still exist; by the time the base destructor
// runs, these members are gone.
TMessageBoardThread::~TMessageBoardThread() { stop(); }

void TMessageBoardThread::runCycle() {
    // Reset so that a code left by an earlier pass is not reported with a new error.
    FErrorCode = 0;
    runOnUi([this] {
        if (FGetDataFromComponent)
            FGetDataFromComponent(FSoftwareID, FURL, FProxy, FProxyUserName, FProxyPassword);
    });
    soap::HttpOptions options;
    options.url = (FURL.trimmed() + QStringLiteral("/soap/IVESKInfo")).toStdString();
    options.proxy = FProxy.toStdString();
    options.proxyUser = FProxyUserName.toStdString();
    options.proxyPassword = FProxyPassword.toStdString();
    FClient = std::make_unique<IVESKInfo>(std::move(options));
    FResponse.clear();

    // Last point to notice a stop before the request to the server.
    checkTerminated();
    // On false FResponse holds the error text instead of notices; it travels in the exception, and
    // -1 goes with it as the code.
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
        // The text is replaced by the readable one, while the status stays as it was.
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
