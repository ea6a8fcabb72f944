/*
 * Runs one connection attempt on a worker thread. The worker fetches the inputs through a step on
 * the user-interface thread, tries the addresses in order, and sends back either the first success
 * or the last failure. abandon() ends it early through two signals, one for the dialog steps and
 * one for the transfer.
 */
#include "connection/PathLoaderThread.h"

#include "connection/BrowserProxy.h"
#include "connection/TranslateHTTPError.h"
#include "interfaces/PathLoaderSrvIntf.h"
#include "platform/Logging.h"
#include "soap/Errors.h"

#include <QRegularExpression>

TPathLoaderThread::TPathLoaderThread(QObject* uiContext, TGetDataFromPLComponent getData,
                                     TSendDataToPLComponent sendData, TSendErrorToPLComponent sendError,
                                     SystemProxyQuery systemProxy)
    : getData_(std::move(getData)), sendData_(std::move(sendData)),
      sendError_(std::move(sendError)),
      systemProxy_(systemProxy ? std::move(systemProxy) : SystemProxyQuery(&GetSystemProxy)),
      uiStep_(platform::UiThreadStep::create(uiContext)) {}

// Abandoning must come before the join: a worker waiting for a dialog step would otherwise wait
// for the very thread that is blocked here.
TPathLoaderThread::~TPathLoaderThread() {
    abandon();
    if (thread_.joinable())
        thread_.join();
}

// A second call does nothing, since the thread stays joinable until the destructor, and an
// abandoned attempt never starts.
void TPathLoaderThread::start() {
    if (!thread_.joinable() && !isAbandoned())
        thread_ = std::thread([this] { run(); });
}

void TPathLoaderThread::abandon() {
    cancel_->store(true);
    uiStep_->cancel();
}

void TPathLoaderThread::run() {
    // The destructor sets the flag on each way out of run(), early returns included.
    struct Finished {
        std::atomic<bool>& flag;
        ~Finished() { flag = true; }
    } finished{finished_};

    QString urls, proxy, proxyUser, proxyPassword, softwareId, menuId;
    try {
        // The references to these locals stay valid because the worker waits for the step. False
        // ends the attempt without a report.
        if (!uiStep_->run([&] { getData_(urls, proxy, proxyUser, proxyPassword, softwareId, menuId); }))
            return;
    } catch (const std::exception& e) {
        qCWarning(platform::lcUi) << "path loader: the dialog gave no inputs:" << e.what();
        return;
    }

    QStringList addresses;
    // CR LF comes first in the pattern so that it counts as one break. Blank lines are dropped.
    for (const QString& line : urls.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        const QString address = line.trimmed();
        if (!address.isEmpty())
            addresses << address;
    }

    QString message;
    int code = 0;
    if (addresses.isEmpty()) {
        // Nothing to try would leave the dialog waiting for good.
        message = QStringLiteral("Не задан адрес службы подключений");
    } else {
        soap::HttpOptions options;
        if (proxy.trimmed().isEmpty()) {
            // The system's proxy, with the trader's credentials, and the hosts the system keeps off it.
            options.proxy = systemProxy_().toStdString();
            QString noProxy = qEnvironmentVariable("no_proxy");
            if (noProxy.isEmpty())
                noProxy = qEnvironmentVariable("NO_PROXY");
            options.noProxyFor = noProxy.toStdString();
        } else {
            options.proxy = proxy.trimmed().toStdString();
        }
        options.proxyUser = proxyUser.toStdString();
        options.proxyPassword = proxyPassword.toStdString();
        // This is the flag that abandon() sets, shared with the transport.
        options.cancel = cancel_;
        std::unique_ptr<IPathLoaderSrv> service;
        try {
            service = std::make_unique<IPathLoaderSrv>(options);
        } catch (const std::exception& e) {
            // An empty list skips the loop, so this message goes to the dialog with code 0.
            addresses.clear();
            message = QString::fromUtf8(e.what());
        }
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            if (isAbandoned())
                return;
            const bool last = i + 1 == addresses.size();
            options.url = (addresses[i] + QLatin1String(kServicePath)).toStdString();
            service->client().transport().setOptions(options);
            std::string menu, paths, msg;
            // Each address starts afresh: if the first fails with 503 and the second refuses, the
            // dialog gets -1 and the second's message.
            code = 0;
            try {
                if (service->GetDllPathAndMenu(softwareId.toStdString(), menuId.toStdString(), menu, paths, msg)) {
                    const QString m = QString::fromStdString(menu), p = QString::fromStdString(paths);
                    // Caught here, a failing callback doesn't reach the outer handlers, which
                    // would count it as a service failure and try the next address.
                    try {
                        uiStep_->run([&] { sendData_(m, p); });
                    } catch (const std::exception& e) {
                        qCWarning(platform::lcUi) << "path loader: the dialog refused the connections:" << e.what();
                    }
                    return;
                }
                code = -1;
                message = QString::fromStdString(msg);
            } catch (const soap::TransportError& e) {
                // An abandoned attempt ends without logging the failure or trying another address.
                if (isAbandoned())
                    return;
                code = e.status();
                message = TranslateHTTPError(e.status(), e.message());
            } catch (const std::exception& e) {
                code = 0;
                message = QString::fromUtf8(e.what());
            }
            qCInfo(platform::lcTransport) << "path service at" << addresses[i] << "failed:" << code << message;
            if (last)
                break;
        }
    }
    if (isAbandoned())
        return;
    try {
        uiStep_->run([&] { sendError_(message, code); });
    } catch (const std::exception& e) {
        qCWarning(platform::lcUi) << "path loader: the error could not be shown:" << e.what();
    }
}
