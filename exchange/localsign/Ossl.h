#pragma once
// Owning pointers over OpenSSL objects for the local stand-ins.
#include <QByteArray>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

namespace localsign {

struct Free {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
using X509Ptr = std::unique_ptr<X509, Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Free>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;
using StorePtr = std::unique_ptr<X509_STORE, Free>;

QByteArray bioBytes(BIO* bio);
// PEM or DER.
X509Ptr readCertificate(const QByteArray& bytes);
QByteArray certificateDer(X509* cert);
QByteArray certificatePem(X509* cert);
// Subject key identifier in upper-case hexadecimal (the crypto service's certificate identifier).
QByteArray subjectKeyId(X509* cert);

// Detached DER CMS with the signer certificate and the given signing time (UTC), hash from the
// certificate's signature algorithm. Empty on failure.
QByteArray signCms(X509* cert, EVP_PKEY* key, const QByteArray& data, qint64 signingTimeUtcSecs);

} // namespace localsign
