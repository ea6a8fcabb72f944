/*
 * Checks a detached CMS signature over given bytes and reports the outcome as a VerifyResult.
 * Undecodable input, a signer count other than one or an unreadable CA certificate leaves early
 * through refuse, with no signer details filled in. Once CMS_verify has run, the signer
 * certificate and signing time are collected whatever its outcome. The comparison with the
 * expected certificate comes last, and ok is set only after it.
 */
#include "exchange/localsign/CmsVerify.h"

#include "exchange/localsign/Ossl.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace localsign {
namespace {

VerifyResult refuse(const char* text) {
    ERR_clear_error();
    VerifyResult r;
    r.error = QString::fromUtf8(text);
    return r;
}

QDateTime signingTimeOf(CMS_SignerInfo* si) {
    const int idx = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (idx < 0)
        return {};
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, idx);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return {};
    struct tm tm {};
    if (!ASN1_TIME_to_tm(reinterpret_cast<ASN1_TIME*>(value->value.asn1_string), &tm))
        return {};
    // struct tm counts years from 1900 and months from 0, so 125 and 0 become January 2025.
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

} // namespace

VerifyResult verifyDetachedCms(const QByteArray& signatureDer, const QByteArray& data, const QByteArray& caCert,
                               const QByteArray& expectedCert) {
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(signatureDer.constData());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, long(signatureDer.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return refuse("Формат ЭЦП некорректен");
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1)
        return refuse("Формат ЭЦП некорректен");
    X509Ptr ca = readCertificate(caCert);
    if (!ca)
        return refuse("Не удалось загрузить сертификат удостоверяющего центра");
    StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), ca.get());

    BioPtr content(BIO_new_mem_buf(data.constData(), int(data.size())));
    // No extra certificates are passed, so the signer certificate must be embedded in the CMS
    // itself. CMS_BINARY hashes the data as it stands, without line-ending conversion.
    const bool verified = CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) == 1;
    VerifyResult result;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    X509* signer = nullptr;
    // The signer pointer is borrowed from cms and must not be freed. It is null when CMS_verify
    // matched no certificate to the signer.
    CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
    if (signer)
        result.signerDer = login::x509ToDer(signer);
    result.signingTime = signingTimeOf(si);
    ERR_clear_error();
    if (!verified) {
        result.error = QStringLiteral("Подпись не верна или сертификат не выдан доверенным центром");
        return result;
    }
    if (!expectedCert.isEmpty()) {
        X509Ptr expected = readCertificate(expectedCert);
        // An unreadable expected certificate refuses the login just as a different one does.
        if (!expected || !signer || X509_cmp(expected.get(), signer) != 0) {
            result.error = QStringLiteral("Сертификат подписи не принадлежит пользователю");
            return result;
        }
    }
    result.ok = true;
    return result;
}

} // namespace localsign
