/*
 * Creates keys, certificates and key files for a small certificate hierarchy. makeCa and
 * makeCertificate both go through issue, which returns the certificate with its private key;
 * writePkcs12 and keyPem then turn that key into stored forms. Failures to generate a key, add an
 * extension or sign throw, while the file functions return false.
 */
#include "exchange/localsign/TestPki.h"

#include <QFile>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace localsign {
namespace {

PKeyPtr newKey(bool rsa) {
    PKeyPtr key(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("key generation failed");
    return key;
}

void addName(X509_NAME* name, const char* field, const QString& value) {
    if (value.isEmpty())
        return;
    // Kept in a variable so the pointer passed below stays valid. The length of -1 makes OpenSSL
    // measure the text up to its terminating zero.
    const QByteArray utf8 = value.toUtf8();
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(utf8.constData()),
                               -1, -1, 0);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the certificates from which "hash" and "keyid" values are computed.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("extension failed");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA; otherwise the result is an end-entity certificate signed
// with the issuer's key.
Identity issue(const SubjectSpec& spec, const Identity* issuer) {
    Identity id;
    id.key = newKey(spec.rsa);
    id.cert.reset(X509_new());
    X509* x = id.cert.get();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    unsigned char serial[12];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial fits in 12 bytes of DER, without a leading zero byte to
    // keep it positive.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(x), long(spec.startOffsetDays) * 86400);
    // Both ends count from now: an offset of -10 with 30 days runs from ten days ago to twenty
    // days ahead, and -40 with 30 gives a certificate already expired.
    X509_gmtime_adj(X509_getm_notAfter(x), long(spec.startOffsetDays + spec.days) * 86400);
    X509_set_pubkey(x, id.key.get());
    X509_NAME* name = X509_get_subject_name(x);
    addName(name, "C", spec.country);
    addName(name, "O", spec.organization);
    addName(name, "CN", spec.commonName);
    X509* issuerCert = issuer ? issuer->cert.get() : x;
    X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
    // The hash is taken over the public key, so the key must be set before this.
    addExtension(x, issuerCert, NID_subject_key_identifier, "hash");
    if (issuer) {
        // Copies the issuer's subject key identifier, which certificates made by this function
        // carry.
        addExtension(x, issuerCert, NID_authority_key_identifier, "keyid:always");
        addExtension(x, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x, issuerCert, NID_key_usage, "critical,digitalSignature,nonRepudiation");
    } else {
        addExtension(x, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    const EVP_MD* md = EVP_get_digestbyname(spec.digest);
    // The signature covers all fields and extensions, so nothing may be changed after it.
    if (!X509_sign(x, issuer ? issuer->key.get() : id.key.get(), md))
        throw std::runtime_error("certificate signing failed");
    return id;
}

} // namespace

Identity makeCa(const SubjectSpec& spec) { return issue(spec, nullptr); }

Identity makeCertificate(const Identity& issuer, const SubjectSpec& spec) { return issue(spec, &issuer); }

bool writePkcs12(const QString& path, const Identity& id, const QByteArray& password, const Pkcs12Options& options) {
    const QByteArray name = options.friendlyName.toUtf8();
    // AES for the key (and the certificates unless asked otherwise), as OpenSSL 3 writes by default.
    const int certPbe = options.encryptCertificates ? 0 : -1;
    // For the encryption arguments 0 selects OpenSSL's default and -1 none. Only with -1 can
    // LocalCryptoService read the certificate without a certPath.
    Pkcs12Ptr p12(PKCS12_create(password.isEmpty() ? "" : password.constData(),
                                name.isEmpty() ? nullptr : name.constData(), id.key.get(), id.cert.get(), nullptr,
                                0, certPbe, 0, 0, 0));
    if (!p12) {
        ERR_clear_error();
        return false;
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(bio.get(), p12.get());
    return writeFile(path, bioBytes(bio.get()));
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Access is narrowed to the owner before the first byte is written, since the content may be a
    // private key.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size();
}

QByteArray keyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the PEM is unencrypted, and IdCardService can load it without a
    // password.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioBytes(bio.get());
}

} // namespace localsign
