#pragma once
// A real HTTP proxy for tests: Debian's squid on a free loopback port with basic authentication
// (one user), caching off, its own configuration, pid and log files in a temporary folder.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class SquidProxy {
public:
    SquidProxy(QString user, QString password);
    ~SquidProxy();

    // Why the proxy cannot be used here (missing programs); empty when it can.
    static QString unavailableReason();

    // Raises std::runtime_error when squid does not come up.
    void start();
    void stop();

    int port() const { return port_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // The access log so far (one line per request: result code, URL, user).
    QString accessLog() const;

private:
    QString user_, password_;
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};
