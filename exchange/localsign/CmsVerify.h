#pragma once
// Verification of a detached DER CMS signature as the stand-in login service needs it: the signature
// is sound over the data, its signer chains to the trusted CA, and the signer is the expected certificate.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace localsign {

struct VerifyResult {
    bool ok = false;
    QString error;           // why not, in Russian (shown to the trader as the login's refusal)
    QByteArray signerDer;    // the signer certificate when the signature could be read
    QDateTime signingTime;   // the signing-time attribute (UTC), invalid when absent
};

// caCert and expectedCert: PEM or DER. An empty expectedCert accepts any signer that chains to the CA.
VerifyResult verifyDetachedCms(const QByteArray& signatureDer, const QByteArray& data, const QByteArray& caCert,
                               const QByteArray& expectedCert);

} // namespace localsign
