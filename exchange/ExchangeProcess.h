#pragma once
// Test kit: starts the built vemlo-exchange on an ephemeral loopback port with a fresh store and the
// control endpoint, and stops it again. Addresses of every service for the clients under test.
#include "exchange/ExchangeControl.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

class QProcess;

namespace exchange {

class ExchangeProcess {
public:
    struct Options {
        bool manualClock = true;
        QStringList extraArgs;  // e.g. {"--period-seconds", "1:60"}
        QString dbPath;         // empty: a new file in a temporary folder
        int startTimeoutMs = 15000;
    };

    ExchangeProcess();               // manual clock, fresh store
    explicit ExchangeProcess(Options options);
    ~ExchangeProcess();              // stops the program
    ExchangeProcess(const ExchangeProcess&) = delete;
    ExchangeProcess& operator=(const ExchangeProcess&) = delete;

    // Raises std::runtime_error when the program does not come up.
    void start();
    void stop();
    bool running() const;

    int port() const { return port_; }
    std::string baseUrl() const;          // http://127.0.0.1:<port>
    // Base addresses as the path service hands them out, and the SOAP endpoints below them.
    std::string pathLoaderUrl() const;    // give this to the path loader (".../scripts/PathLoaderSrv.dll")
    std::string tradingBase() const;      // Paths entry 0
    std::string updateBase() const;       // entry 1
    std::string loginBase() const;        // entry 2
    std::string noticesBase() const;      // entry 3
    std::string tradingEndpoint() const { return tradingBase() + "/soap/IBrovServer"; }
    std::string updateEndpoint() const { return updateBase() + "/soap/IUpdateSrv"; }
    std::string loginEndpoint() const { return loginBase() + "/soap/ILoginSRV"; }
    std::string noticesEndpoint() const { return noticesBase() + "/soap/IVESKInfo"; }
    std::string pathLoaderEndpoint() const { return pathLoaderUrl() + "/soap/IPathLoaderSrv"; }
    QString dbPath() const { return dbPath_; }

    ExchangeControl& control() { return *control_; }

    static QString executablePath(); // the built program

private:
    Options options_;
    QTemporaryDir dir_;
    QString dbPath_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<ExchangeControl> control_;
    int port_ = 0;
};

} // namespace exchange
