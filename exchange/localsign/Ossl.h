#pragma once
// OpenSSL helpers of the local stand-ins, over the terminal's own owning pointers and conversions.
#include <QByteArray>

#include "crypto/OpenSslUtil.h"

namespace localsign {

using login::BioPtr;
using login::CmsPtr;
using login::Pkcs12Ptr;
using login::PKeyPtr;
using login::StorePtr;
using login::X509Ptr;

QByteArray bioBytes(BIO* bio);
// PEM or DER.
X509Ptr readCertificate(const QByteArray& bytes);
QByteArray certificatePem(X509* cert);
// Subject key identifier in upper-case hexadecimal (the crypto service's certificate identifier).
QByteArray subjectKeyId(X509* cert);

// Detached DER CMS with the signer certificate and the given signing time (UTC), hash from the
// certificate's signature algorithm. Empty on failure.
QByteArray signCms(X509* cert, EVP_PKEY* key, const QByteArray& data, qint64 signingTimeUtcSecs);

} // namespace localsign
