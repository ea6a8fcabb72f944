#pragma once
// The client of the local crypto service: lists the certificates whose keys it holds and signs with them.
// Each call opens its own connection and blocks the calling thread for at most the time-outs.
#include "login/CertificateInfo.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace login {

struct CryptoServiceSettings {
    QString host = QStringLiteral("127.0.0.1");
    int port = 49018;
    int sendTimeOut = 300;    // seconds
    int reciveTimeOut = 600;  // seconds
};

class TCryptoOperation {
public:
    TCryptoOperation(QString host, int reciveTimeOut, int sendTimeOut, int port);

    bool GetCertificateList(std::vector<TCertificateInfo>& certificates, QString& error);
    // signingTime: a day count (data/DayCount.h), sent as it is, clamped to the range the service accepts.
    bool SignStream(const QString& certificateId, const QString& password, QString& error,
                    TCertificateInfo& certificate, QByteArray& signature, const QByteArray& content,
                    double signingTime);

private:
    CryptoServiceSettings settings_;
};

// Entry functions of the signing core; on false the error text says why.
bool CSGetCertificateList(std::vector<TCertificateInfo>& certificates, QString& error, const QString& host,
                          int reciveTimeOut, int sendTimeOut, int port);
bool CSSignStream(const QString& certificateId, const QString& password, const QByteArray& content,
                  int reciveTimeOut, int sendTimeOut, int port, const QString& host, QString& error,
                  TCertificateInfo& certificate, QByteArray& signature, double signingTime);

} // namespace login
