#pragma once
// Description of a signer certificate, filled by every signing route.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace login {

class TCertificateInfo;

struct TCertInfo {
    QByteArray Certificate; // DER, when the route has it
    QString CertName;
    QString SerialNumber;   // upper-case hexadecimal
    double ValidFrom = 0;   // day counts
    double ValidTo = 0;
    double SigningTime = 0;
    int ProviderType = 0;
    int PublicKeyLength = 0; // bits
    QString PublicKey;       // hexadecimal DER of the subject public key info
    QString PublicKeySHA1;
    QString SubjectText, IssuerText;       // "CN=..., O=..." (RFC 2253 order reversed for reading)
    QString SubjectOIDText, IssuerOIDText; // "2.5.4.3=..., ..."
    QString SubjectX500, IssuerX500;       // RFC 2253
    QStringList ExtensionOIDs;
    std::vector<std::uintptr_t> AttributeCertificates; // handles attached by the vendor library

    // From a DER certificate; false when it cannot be decoded (the fields stay as they were).
    bool Describe(const QByteArray& der, int providerType);
    // From the crypto service's description.
    void Describe(const TCertificateInfo& info, int providerType);
};

} // namespace login
