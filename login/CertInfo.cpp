/*
 * Fills a signer certificate's description from one of two sources. With DER at hand, OpenSSL
 * decodes it and the helpers turn its names into text and its times into day counts. With the
 * crypto service's description, the ready fields are copied and joined, and fewer fields are
 * filled.
 */
#include "login/CertInfo.h"

#include "crypto/OpenSslUtil.h"
#include "data/DayCount.h"
#include "login/CertificateInfo.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace login {
namespace {

// BIO_get_mem_data gives a pointer into the BIO with no terminator, so the text is built with the
// explicit length and copied out before the BIO is freed.
QString nameText(const X509_NAME* name, unsigned long flags) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, flags);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QString text = QString::fromUtf8(data, n);
    BIO_free(bio);
    return text;
}

QString oidText(const X509_NAME* name) {
    QStringList parts;
    for (const NameEntry& e : nameEntries(name))
        parts << QString::fromLatin1(e.oid) + u'=' + (e.value ? QString::fromStdString(*e.value) : QString());
    return parts.join(QStringLiteral(", "));
}

double dayCount(const ASN1_TIME* t) {
    struct tm tm {};
    if (!ASN1_TIME_to_tm(t, &tm))
        return 0;
    // struct tm counts years from 1900 and months from 0: 124 and 0 stand for January 2024.
    const QDateTime dt(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                       Qt::UTC);
    return vemlo::toDayCount(dt);
}

} // namespace

bool TCertInfo::Describe(const QByteArray& der, int providerType) {
    X509Ptr cert = x509FromDer(der);
    if (!cert)
        return false;
    X509* x = cert.get();
    Certificate = der;
    ProviderType = providerType;
    CertName = certificateDisplayName(x);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    SerialNumber = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(serial->data), serial->length).toHex().toUpper());
    ValidFrom = dayCount(X509_get0_notBefore(x));
    ValidTo = dayCount(X509_get0_notAfter(x));
    const EVP_PKEY* key = X509_get0_pubkey(x);
    // OpenSSL gives no key object for an algorithm it does not know; the length is then 0, while
    // the encoded key below is still taken.
    PublicKeyLength = key ? EVP_PKEY_get_bits(key) : 0;
    unsigned char* spki = nullptr;
    // Given a null pointer, i2d allocates the buffer itself, hence the OPENSSL_free below.
    const int spkiLen = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &spki);
    if (spkiLen > 0) {
        const QByteArray bytes(reinterpret_cast<char*>(spki), spkiLen);
        PublicKey = QString::fromLatin1(bytes.toHex().toUpper());
        unsigned char sha[SHA_DIGEST_LENGTH];
        // The hash covers the whole encoded key info, algorithm included, so it differs from a key
        // identifier taken over the key bits alone.
        SHA1(spki, size_t(spkiLen), sha);
        PublicKeySHA1 = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(sha), SHA_DIGEST_LENGTH).toHex().toUpper());
    }
    OPENSSL_free(spki);
    // Clearing ESC_MSB leaves non-ASCII letters, such as Cyrillic, as UTF-8 instead of escaping
    // their bytes.
    const unsigned long readable = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB;
    SubjectText = nameText(X509_get_subject_name(x), readable);
    IssuerText = nameText(X509_get_issuer_name(x), readable);
    SubjectOIDText = oidText(X509_get_subject_name(x));
    IssuerOIDText = oidText(X509_get_issuer_name(x));
    SubjectX500 = nameText(X509_get_subject_name(x), XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    IssuerX500 = nameText(X509_get_issuer_name(x), XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    ExtensionOIDs.clear();
    for (int i = 0; i < X509_get_ext_count(x); ++i) {
        char oid[128];
        OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(X509_get_ext(x, i)), 1);
        ExtensionOIDs << QString::fromLatin1(oid);
    }
    return true;
}

// Writes just the fields this source supplies; Certificate, SerialNumber and the others not
// assigned here keep their values.
void TCertInfo::Describe(const TCertificateInfo& info, int providerType) {
    ProviderType = providerType;
    CertName = info.CertSubjectName();
    ValidFrom = info.ValidFrom;
    ValidTo = info.ValidTo;
    PublicKey = info.PublicKey;
    SubjectText = info.SubjectCommonName;
    if (!info.SubjectOrganizationName.isEmpty())
        SubjectText += QStringLiteral(", ") + info.SubjectOrganizationName;
    IssuerText = info.IssuerCommonName;
    if (!info.IssuerOrganizationName.isEmpty())
        IssuerText += QStringLiteral(", ") + info.IssuerOrganizationName;
}

} // namespace login
