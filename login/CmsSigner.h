#pragma once
// A detached DER CMS SignedData over bytes, with the signer certificate enclosed and the signing time
// given by the caller (the server's clock), not the workstation's.
#include <QByteArray>
#include <QDateTime>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace login {

// The hash follows the certificate's own signature algorithm (sha256WithRSA → SHA-256, ...).
// signingTime's date and time fields are written as they stand (UTC form of the attribute).
// Throws ECryptoError on failure.
QByteArray signDetachedCms(X509* cert, EVP_PKEY* key, const QByteArray& data, const QDateTime& signingTime);

// The digest that the certificate's signature algorithm names; nullptr when it names none (Ed25519).
const EVP_MD* digestOfCertificate(X509* cert);

} // namespace login
