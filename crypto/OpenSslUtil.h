#pragma once
// Owning pointers and small conversions over OpenSSL objects: the login folder's, and the local stand-ins'
// (exchange/localsign) too.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace login {

struct OpenSslFree {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
using X509Ptr = std::unique_ptr<X509, OpenSslFree>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSslFree>;

X509Ptr x509FromDer(const QByteArray& der);
QByteArray x509ToDer(X509* cert);
// The subject's common name, else the whole subject in one line.
QString certificateDisplayName(X509* cert);

// One attribute of a distinguished name: its dotted OID and its value in UTF-8 (absent when the value
// cannot be converted).
struct NameEntry {
    std::string oid;
    std::optional<std::string> value;
};
std::vector<NameEntry> nameEntries(const X509_NAME* name);

// The OpenSSL error queue as one line (and cleared), for logs and tests.
QString takeOpenSslErrors();

} // namespace login
