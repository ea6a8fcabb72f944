#pragma once
// The request documents of the local crypto service.
#include <QByteArray>
#include <QString>

namespace login {

// Operation codes of the package's first byte.
enum CryptoServiceOp : unsigned char {
    csErrorResponse = 96,
    csPrivateKeysEnumeration = 97,
    csSign = 98,
    csVerify = 99,
    csEnvelopSubscriber = 100,
    csCreateIAP = 101,
};

class TRequestsCreatorForCS {
public:
    // Signing keys only, valid ones, certificates described in XML.
    static QByteArray PrivateKeysEnumeration();
    // content64: Base64 of the bytes to sign; signingTime as TTimeManager::FormatSigningTime writes it.
    static QByteArray Sign(const QString& certificateId, const QString& password, const QString& signingTime,
                           const QByteArray& content64);
};

} // namespace login
