#include "connection/PathLoaderThread.h"

#include "connection/BrowserProxy.h"
#include "interfaces/PathLoaderSrvIntf.h"
#include "connection/TranslateHTTPError.h"
#include "platform/Logging.h"
#include "soap/Errors.h"

#include <QMetaObject>
#include <QRegularExpression>

#include <exception>

namespace {

struct UiCall {
    bool done = false;
    std::exception_ptr error;
};

} // namespace

TPathLoaderThread::TPathLoaderThread(QObject* uiContext, TGetDataFromPLComponent getData,
                                     TSendDataToPLComponent sendData, TSendErrorToPLComponent sendError,
                                     SystemProxyQuery systemProxy)
    : uiContext_(uiContext), getData_(std::move(getData)), sendData_(std::move(sendData)),
      sendError_(std::move(sendError)),
      systemProxy_(systemProxy ? std::move(systemProxy) : SystemProxyQuery(&GetSystemProxy)) {}

TPathLoaderThread::~TPathLoaderThread() {
    abandon();
    if (thread_.joinable())
        thread_.join();
}

void TPathLoaderThread::start() {
    if (!thread_.joinable() && !isAbandoned())
        thread_ = std::thread([this] { run(); });
}

void TPathLoaderThread::abandon() {
    cancel_->store(true);
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    state_->changed.notify_all();
}

bool TPathLoaderThread::runOnUi(const std::function<void()>& fn) {
    auto call = std::make_shared<UiCall>();
    auto state = state_;
    // fn lives on the worker's stack: the step touches it only while the worker still waits, which
    // is exactly while the attempt is not abandoned (both are decided on the user-interface thread).
    const bool posted = QMetaObject::invokeMethod(
        uiContext_,
        [state, call, &fn] {
            if (!state->abandoned) {
                try {
                    fn();
                } catch (...) {
                    call->error = std::current_exception();
                }
            }
            std::lock_guard lock(state->mutex);
            call->done = true;
            state->changed.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted)
        return false;
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return call->done || state->abandoned.load(); });
    if (state->abandoned)
        return false;
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

void TPathLoaderThread::run() {
    struct Finished {
        std::atomic<bool>& flag;
        ~Finished() { flag = true; }
    } finished{finished_};

    QString urls, proxy, proxyUser, proxyPassword, softwareId, menuId;
    try {
        if (!runOnUi([&] { getData_(urls, proxy, proxyUser, proxyPassword, softwareId, menuId); }))
            return;
    } catch (const std::exception& e) {
        qCWarning(platform::lcUi) << "path loader: the dialog gave no inputs:" << e.what();
        return;
    }

    QStringList addresses;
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
        options.cancel = cancel_;
        std::unique_ptr<IPathLoaderSrv> service;
        try {
            service = std::make_unique<IPathLoaderSrv>(options);
        } catch (const std::exception& e) {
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
            code = 0;
            try {
                if (service->GetDllPathAndMenu(softwareId.toStdString(), menuId.toStdString(), menu, paths, msg)) {
                    const QString m = QString::fromStdString(menu), p = QString::fromStdString(paths);
                    try {
                        runOnUi([&] { sendData_(m, p); });
                    } catch (const std::exception& e) {
                        qCWarning(platform::lcUi) << "path loader: the dialog refused the connections:" << e.what();
                    }
                    return;
                }
                code = -1;
                message = QString::fromStdString(msg);
            } catch (const soap::TransportError& e) {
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
        runOnUi([&] { sendError_(message, code); });
    } catch (const std::exception& e) {
        qCWarning(platform::lcUi) << "path loader: the error could not be shown:" << e.what();
    }
}
