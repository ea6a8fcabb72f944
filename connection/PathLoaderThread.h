#pragma once
// TPathLoaderThread: one attempt of the path loader. Asks the dialog for its inputs, calls the path
// service at each address in turn and hands the connections or the failure back to the dialog.
//
// Threading contract: the constructor, start(), abandon() and the destructor run on the user-interface
// thread; the callbacks run there too, each while the worker waits for it. run() is the worker's own.
// After abandon() no callback runs and the transfer on the wire is cancelled; the destructor joins.
#include "platform/UiThreadStep.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TPathLoaderThread {
public:
    // Inputs: address list (CR LF separated), proxy, proxy user, proxy password, SoftwareID, MenuID.
    using TGetDataFromPLComponent = std::function<void(QString& urls, QString& proxy, QString& proxyUser,
                                                       QString& proxyPassword, QString& softwareId, QString& menuId)>;
    using TSendDataToPLComponent = std::function<void(const QString& menu, const QString& paths)>;
    // The text for the trader and the error code: the HTTP status, -1 for a refusal, 0 otherwise.
    using TSendErrorToPLComponent = std::function<void(const QString& message, int code)>;
    // The proxy used when the dialog gives none (the system's own).
    using SystemProxyQuery = std::function<QString()>;

    static constexpr const char* kServicePath = "/soap/IPathLoaderSrv";

    // uiContext: the object on whose thread the callbacks run; a callback due after it is gone is dropped.
    TPathLoaderThread(QObject* uiContext, TGetDataFromPLComponent getData, TSendDataToPLComponent sendData,
                      TSendErrorToPLComponent sendError, SystemProxyQuery systemProxy = {});
    ~TPathLoaderThread();
    TPathLoaderThread(const TPathLoaderThread&) = delete;
    TPathLoaderThread& operator=(const TPathLoaderThread&) = delete;

    void start();
    void abandon();
    bool isAbandoned() const { return uiStep_->isCancelled(); }
    bool isFinished() const { return finished_.load(); }

private:
    void run();

    TGetDataFromPLComponent getData_;
    TSendDataToPLComponent sendData_;
    TSendErrorToPLComponent sendError_;
    SystemProxyQuery systemProxy_;
    // The dialog's steps: abandon() cancels it (a step not begun never runs, the worker goes on at once).
    std::shared_ptr<platform::UiThreadStep> uiStep_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
