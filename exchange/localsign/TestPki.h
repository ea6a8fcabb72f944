#pragma once
// Test and demo key material made on the spot: a CA, trader certificates and PKCS#12 files. Nothing of
// it is ever written into the source tree.
#include "exchange/localsign/Ossl.h"

#include <QString>

namespace localsign {

struct Identity {
    X509Ptr cert;
    PKeyPtr key;
};

struct SubjectSpec {
    QString commonName;
    QString organization;
    QString country = QStringLiteral("BY");
    int days = 365;
    int startOffsetDays = -1;      // notBefore relative to now
    const char* digest = "SHA256"; // the issuer's signature hash (the signer's CMS hash follows it)
    bool rsa = false;              // RSA 2048 instead of EC P-256
};

Identity makeCa(const SubjectSpec& spec);
Identity makeCertificate(const Identity& issuer, const SubjectSpec& spec);

struct Pkcs12Options {
    bool encryptCertificates = true; // false: the certificate can be read without the password
    QString friendlyName;
};
// password empty: the file is protected by the empty password.
bool writePkcs12(const QString& path, const Identity& id, const QByteArray& password, const Pkcs12Options& options = {});
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray keyPem(EVP_PKEY* key);

} // namespace localsign
