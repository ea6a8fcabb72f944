#include "SquidProxy.h"

#include "tests/support/ClosedPort.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace {

const char* const kAuthHelper = "/usr/lib/squid/basic_ncsa_auth";

QString squidProgram() {
    QString exe = QStandardPaths::findExecutable("squid");
    if (exe.isEmpty())
        exe = QStandardPaths::findExecutable("squid", {"/usr/sbin", "/sbin"});
    return exe;
}

} // namespace

SquidProxy::SquidProxy(QString user, QString password) : user_(std::move(user)), password_(std::move(password)) {}

SquidProxy::~SquidProxy() { stop(); }

QString SquidProxy::unavailableReason() {
    if (squidProgram().isEmpty())
        return "squid is not installed";
    if (!QFileInfo(kAuthHelper).isExecutable())
        return QString(kAuthHelper) + " is missing";
    if (QStandardPaths::findExecutable("htpasswd").isEmpty())
        return "htpasswd (apache2-utils) is not installed";
    return {};
}

void SquidProxy::start() {
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    const QString d = dir_.path();

    // The password goes to htpasswd on its standard input, not on its command line.
    QProcess htpasswd;
    htpasswd.start(QStandardPaths::findExecutable("htpasswd"), {"-i", "-c", d + "/passwd", user_});
    htpasswd.waitForStarted();
    htpasswd.write(password_.toUtf8() + "\n");
    htpasswd.closeWriteChannel();
    if (!htpasswd.waitForFinished(10000) || htpasswd.exitCode() != 0)
        throw std::runtime_error("htpasswd failed: " + htpasswd.readAllStandardError().toStdString());

    // Squid refuses to keep root rights: started as root it runs as Debian's proxy user, which must
    // then reach the folder.
    QString runAs;
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("proxy");
        if (!pw)
            throw std::runtime_error("running as root and there is no proxy user for squid");
        runAs = "proxy";
        ::chmod(d.toLocal8Bit().constData(), 0755);
        if (::chown(d.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot hand the squid folder to the proxy user");
        ::chmod((d + "/passwd").toLocal8Bit().constData(), 0644);
    } else {
        const passwd* pw = ::getpwuid(::geteuid());
        runAs = pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
    }

    port_ = testing_support::closedLoopbackPort();
    QFile conf(d + "/squid.conf");
    if (!conf.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write squid.conf");
    QString text = QStringLiteral(
        "http_port 127.0.0.1:%1\n"
        "pid_filename %2/squid.pid\n"
        "cache_log %2/cache.log\n"
        "access_log stdio:%2/access.log\n"
        "cache_store_log none\n"
        "cache deny all\n"
        "cache_mem 0 MB\n"
        "coredump_dir %2\n"
        "netdb_filename none\n"
        "shutdown_lifetime 0 seconds\n"
        "dns_v4_first on\n"
        "auth_param basic program %3 %2/passwd\n"
        "auth_param basic children 2\n"
        "auth_param basic realm vemlo-test\n"
        "acl authed proxy_auth REQUIRED\n"
        "http_access allow authed\n"
        "http_access deny all\n")
                       .arg(port_)
                       .arg(d, QString(kAuthHelper));
    if (!runAs.isEmpty())
        text += "cache_effective_user " + runAs + "\n";
    conf.write(text.toUtf8());
    conf.close();

    // -N: foreground, no daemon; -n: a service name of its own, so that its shared-memory segments
    // never meet another squid's.
    const QString service = QStringLiteral("vemlo%1x%2").arg(::getpid()).arg(port_);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Dies with the test, so an aborted test never leaves a proxy holding the runner's pipes.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(squidProgram(), {"-N", "-n", service, "-f", conf.fileName()});
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("squid did not start");
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 20000;
    while (QDateTime::currentMSecsSinceEpoch() < deadline) {
        if (process_.state() != QProcess::Running)
            break;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port_);
        if (probe.waitForConnected(200))
            return;
        QThread::msleep(100);
    }
    QFile log(d + "/cache.log");
    log.open(QIODevice::ReadOnly);
    const std::string details = (process_.readAll() + log.readAll()).right(2000).toStdString();
    stop();
    throw std::runtime_error("squid did not come up: " + details);
}

void SquidProxy::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString SquidProxy::accessLog() const {
    QFile f(dir_.path() + "/access.log");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}
