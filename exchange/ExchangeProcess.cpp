/*
 * Runs the exchange program as a child process and finds out which port it got by reading its
 * standard output. start() blocks until the listening line appears, then stores the port and
 * creates the ExchangeControl for it. The URLs and control() depend on that, so they are of use
 * after start() has returned. stop() ends the child and drops the control client, and the
 * destructor calls it too.
 */
#include "exchange/ExchangeProcess.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <stdexcept>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

#ifndef VEMLO_EXCHANGE_EXE
#define VEMLO_EXCHANGE_EXE ""
#endif

namespace exchange {

// The environment variable takes precedence over the path set at build time and is read anew on
// each call.
QString ExchangeProcess::executablePath() {
    const QString fromEnv = qEnvironmentVariable("VEMLO_EXCHANGE_EXE");
    return fromEnv.isEmpty() ? QString::fromUtf8(VEMLO_EXCHANGE_EXE) : fromEnv;
}

ExchangeProcess::ExchangeProcess() : ExchangeProcess(Options{}) {}

ExchangeProcess::ExchangeProcess(Options options) : options_(std::move(options)) {
    // Chosen once per object, so start() after stop() opens the same store again.
    dbPath_ = options_.dbPath.isEmpty() ? dir_.filePath("exchange.db") : options_.dbPath;
}

// The child must be gone before dir_ is destroyed, as that removes the folder with the store.
ExchangeProcess::~ExchangeProcess() { stop(); }

// Does nothing if the child already runs. On Linux, call it from a thread that outlives the
// server: the parent-death signal is tied to the thread that started the child.
void ExchangeProcess::start() {
    if (running()) return;
    process_ = std::make_unique<QProcess>();
    // Errors go straight to this process's error output, while standard output stays readable for
    // the port line.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // A test that dies without its destructor must not leave the server behind: an orphan keeps the
    // test runner's output pipes open and the whole run waits for it.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    // Port 0 lets the system choose a free port, so several instances can run side by side.
    QStringList args{"--port", "0", "--db", dbPath_, "--control"};
    if (options_.manualClock) args << "--manual-clock";
    args << options_.extraArgs;
    process_->start(executablePath(), args);
    if (!process_->waitForStarted(options_.startTimeoutMs))
        throw std::runtime_error("cannot start " + executablePath().toStdString());
    // A fresh time budget after the launch itself, so start() may take up to about twice
    // startTimeoutMs.
    QDeadlineTimer deadline(options_.startTimeoutMs);
    QByteArray seen;
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken first, as waiting would block for new data. The wait
        // also ends when the child exits.
        if (!process_->canReadLine() && !process_->waitForReadyRead(int(deadline.remainingTime()))) break;
        while (process_->canReadLine()) {
            const QByteArray line = process_->readLine().trimmed();
            seen += line + "\n";
            static const QByteArray prefix = "listening on 127.0.0.1:";
            if (line.startsWith(prefix)) {
                port_ = line.mid(prefix.size()).toInt();
                control_ = std::make_unique<ExchangeControl>(port_);
                return;
            }
        }
    }
    // Leaves no half-started child behind, so start() can be tried again.
    stop();
    throw std::runtime_error("the stand-in exchange did not come up; it wrote: " + seen.toStdString());
}

// Asks politely first and kills after 5 seconds. References obtained from control() are invalid
// afterwards.
void ExchangeProcess::stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
    control_.reset();
}

bool ExchangeProcess::running() const { return process_ && process_->state() == QProcess::Running; }

std::string ExchangeProcess::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string ExchangeProcess::pathLoaderUrl() const { return baseUrl() + "/scripts/PathLoaderSrv.dll"; }
std::string ExchangeProcess::tradingBase() const { return baseUrl() + "/scripts/BrovServer.dll"; }
std::string ExchangeProcess::updateBase() const { return baseUrl() + "/scripts/UpdateSrv.dll"; }
std::string ExchangeProcess::loginBase() const { return baseUrl() + "/scripts/LoginSrv.dll"; }
std::string ExchangeProcess::noticesBase() const { return baseUrl() + "/scripts/VESKInfo.dll"; }

} // namespace exchange
