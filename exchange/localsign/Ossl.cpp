/*
 * Converts certificates between encodings and builds detached CMS signatures. Results leave as
 * byte arrays copied out of memory BIOs, and failures show as null or empty values, not
 * exceptions.
 */
#include "exchange/localsign/Ossl.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace localsign {

QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // Copies the bytes, because the data pointer belongs to the BIO and dies with it.
    return QByteArray(data, n);
}

X509Ptr readCertificate(const QByteArray& bytes) {
    BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // DER input makes the PEM attempt fail, and that expected error must not stay in the queue.
    ERR_clear_error();
    return cert ? std::move(cert) : login::x509FromDer(bytes);
}

QByteArray certificatePem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return bioBytes(bio.get());
}

QByteArray subjectKeyId(X509* cert) {
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert);
    if (!ski)
        return {};
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)), ASN1_STRING_length(ski))
        .toHex()
        .toUpper();
}

QByteArray signCms(X509* cert, EVP_PKEY* key, const QByteArray& data, qint64 signingTimeUtcSecs) {
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    int mdNid = NID_undef;
    OBJ_find_sigid_algs(X509_get_signature_nid(cert), &mdNid, nullptr);
    // A signature algorithm without a separate hash, such as Ed25519, leaves md null, and OpenSSL
    // then chooses its default for the key.
    const EVP_MD* md = mdNid == NID_undef ? nullptr : EVP_get_digestbynid(mdNid);
    // CMS_PARTIAL postpones the signature until CMS_final. The signing time is a signed attribute,
    // so it has to be added before then.
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL));
    CMS_SignerInfo* si = cms ? CMS_add1_signer(cms.get(), cert, key, md, flags | CMS_PARTIAL) : nullptr;
    if (!si)
        return {};
    ASN1_TIME* when = ASN1_TIME_set(nullptr, time_t(signingTimeUtcSecs));
    const bool added = when && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, when->type, when, -1);
    ASN1_TIME_free(when);
    BioPtr in(BIO_new_mem_buf(data.constData(), int(data.size())));
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!added || !CMS_final(cms.get(), in.get(), nullptr, flags) || !i2d_CMS_bio(out.get(), cms.get())) {
        ERR_clear_error();
        return {};
    }
    return bioBytes(out.get());
}

} // namespace localsign
