#include "update/UpdateThread.h"

#include "soap/Errors.h"
#include "update/UpdateSrvIntf.h"

namespace {

QString statusText(int status) {
    switch (status) {
    case 400: return QStringLiteral("Некорректный запрос");
    case 401: return QStringLiteral("Не авторизован");
    case 403: return QStringLiteral("Запрещено");
    case 404: return QStringLiteral("Ресурс не найден");
    case 407: return QStringLiteral("Необходима авторизация прокси");
    case 408: return QStringLiteral("Время ожидания истекло");
    case 500: return QStringLiteral("Внутренняя ошибка сервера");
    case 502: return QStringLiteral("Некорректный шлюз");
    case 503: return QStringLiteral("Сервис недоступен");
    default: return {};
    }
}

} // namespace

QString UpdateTransportErrorText(const soap::TransportError& error) {
    const QString byStatus = statusText(error.status());
    if (!byStatus.isEmpty())
        return byStatus;
    const QString message = error.message();
    if (message.toLower().contains(QStringLiteral("a connection with the server could not be established")))
        return QStringLiteral("Невозможно установить соединение с сервером");
    return message;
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
    soap::HttpOptions options;
    options.url = (FURL.trimmed() + QStringLiteral("/soap/IUpdateSrv")).toStdString();
    options.proxy = FProxy.toStdString();
    options.proxyUser = FProxyUserName.toStdString();
    options.proxyPassword = FProxyPassword.toStdString();
    FClient = std::make_unique<IUpdateSrv>(std::move(options));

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
