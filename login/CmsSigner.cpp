/*
 * Builds the signature with OpenSSL in stages: an empty structure, the signer, the signing time,
 * the digest over the data, then DER encoding. Each stage that fails throws ECryptoError with a
 * code of its own.
 */
#include "login/CmsSigner.h"

#include "crypto/OpenSslUtil.h"
#include "login/CryptoApiErrors.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

namespace login {

// An algorithm unknown to OpenSSL also gives nullptr, so callers can't tell it from one without a
// digest.
const EVP_MD* digestOfCertificate(X509* cert) {
    int mdNid = NID_undef;
    if (!OBJ_find_sigid_algs(X509_get_signature_nid(cert), &mdNid, nullptr) || mdNid == NID_undef)
        return nullptr;
    return EVP_get_digestbynid(mdNid);
}

QByteArray signDetachedCms(X509* cert, EVP_PKEY* key, const QByteArray& data, const QDateTime& signingTime) {
    ERR_clear_error();
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    int mdNid = NID_undef;
    if (!OBJ_find_sigid_algs(X509_get_signature_nid(cert), &mdNid, nullptr))
        throw ECryptoError(CRYPT_E_UNKNOWN_ALGO);
    // No named digest, as with Ed25519, passes null and leaves the choice to OpenSSL; a named but
    // unavailable one is an error.
    const EVP_MD* md = mdNid == NID_undef ? nullptr : EVP_get_digestbynid(mdNid);
    if (mdNid != NID_undef && !md)
        throw ECryptoError(CRYPT_E_UNKNOWN_ALGO);

    // CMS_PARTIAL keeps the structure open, so the time attribute can still be added before
    // CMS_final signs.
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL));
    if (!cms)
        throw ECryptoError(NTE_FAIL);
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert, key, md, flags | CMS_PARTIAL);
    if (!si)
        throw ECryptoError(NTE_BAD_KEY);
    // Added before finalising, so OpenSSL does not stamp its own clock.
    const QDateTime wall(signingTime.date(), signingTime.time(), Qt::UTC);
    // The clock reading is relabelled, not converted: 14:30 at UTC+5 is written as 14:30 UTC, not
    // 09:30.
    ASN1_TIME* when = ASN1_TIME_set(nullptr, time_t(wall.toSecsSinceEpoch()));
    const bool added = when && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, when->type, when, -1);
    ASN1_TIME_free(when);
    if (!added)
        throw ECryptoError(NTE_FAIL);
    BioPtr in(BIO_new_mem_buf(data.constData(), int(data.size())));
    if (!in || !CMS_final(cms.get(), in.get(), nullptr, flags))
        throw ECryptoError(NTE_BAD_SIGNATURE);
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || !i2d_CMS_bio(out.get(), cms.get()))
        throw ECryptoError(CRYPT_E_BAD_ENCODE);
    char* bytes = nullptr;
    const long n = BIO_get_mem_data(out.get(), &bytes);
    // Copies the bytes, which belong to the BIO and vanish with it.
    return QByteArray(bytes, n);
}

} // namespace login
