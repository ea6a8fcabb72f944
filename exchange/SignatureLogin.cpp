// The stand-in login service's signature login.
#include "exchange/CallContext.h"
#include "exchange/Services.h"
#include "exchange/SessionClock.h"
#include "exchange/Store.h"
#include "exchange/localsign/CmsVerify.h"
#include "exchange/localsign/Ossl.h"

#include "soap/Errors.h"

#include <QString>

#include <openssl/bn.h>
#include <openssl/objects.h>

namespace exchange {

namespace {

constexpr int kCryptoServiceProviderType = 99999;

// Does not return, so code after a refusal may rely on the condition just checked, such as a
// trader being present.
[[noreturn]] void refuse(const QString& text) { throw soap::RemoteError("SOAP-ENV:Client", text.toStdString()); }

// Day count of an ASN.1 time (days since 1899-12-30, UTC).
double dayCount(const ASN1_TIME* t) {
    struct tm tm {};
    // A missing or unreadable time becomes 0 rather than an error.
    if (!t || !ASN1_TIME_to_tm(t, &tm)) return 0;
    // struct tm counts years from 1900 and months from 0, while QDate expects the full year and
    // months from 1.
    const QDateTime when(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                         QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
    // Noon on 1 January 1900 gives 2.5: two whole days and a half.
    return double(QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC).secsTo(when)) / 86400.0;
}

// Keeps the name's own order and repeated attributes. An attribute whose text can't be converted
// stays in the list with an empty value.
TArrayOfCertificateOIDs oidsOf(const X509_NAME* name) {
    TArrayOfCertificateOIDs out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        char oid[80];
        // The final 1 asks for the dotted number even where OpenSSL knows a name, so a common name
        // appears as 2.5.4.3.
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
        unsigned char* utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        out.push_back({oid, n > 0 ? std::string(reinterpret_cast<char*>(utf8), std::size_t(n)) : std::string()});
        // OpenSSL allocated this buffer and the string above has its own copy. After a failed
        // conversion the pointer is still null, which OPENSSL_free accepts.
        OPENSSL_free(utf8);
    }
    return out;
}

// A certificate that can't be read yields a record with only the provider type set; it does not
// fail the login.
TSignerCertificateData describe(const QByteArray& der, int providerType) {
    TSignerCertificateData d;
    d.ProviderType = providerType;
    localsign::X509Ptr cert = localsign::readCertificate(der);
    if (!cert) return d;
    // The BIGNUM and its hex text are separate allocations, each released with its own call. The
    // get0 results used here are borrowed from cert and must not be freed.
    if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr)) {
        char* hex = BN_bn2hex(serial);
        d.SerialNumber = hex ? hex : "";
        OPENSSL_free(hex);
        BN_free(serial);
    }
    // A null pointer makes i2d_PUBKEY allocate the buffer. It writes the key together with its
    // algorithm identifier, not the bare key bits.
    unsigned char* pub = nullptr;
    const int n = i2d_PUBKEY(X509_get0_pubkey(cert.get()), &pub);
    if (n > 0) d.PublicKey = QByteArray(reinterpret_cast<char*>(pub), n).toHex().toUpper().toStdString();
    OPENSSL_free(pub);
    d.ValidFrom = dayCount(X509_get0_notBefore(cert.get()));
    d.ValidTo = dayCount(X509_get0_notAfter(cert.get()));
    d.SubjectInfo = oidsOf(X509_get_subject_name(cert.get()));
    d.IssuerInfo = oidsOf(X509_get_issuer_name(cert.get()));
    return d;
}

} // namespace

// Each check refuses by throwing, and both outputs are written only after the last one, so a
// refused call leaves them untouched. An unregistered application is turned away before the
// temporary key is consumed.
void LoginService::LoginByElectronicSignature(Context&, const TAuthorisationDataEDS& AuthorisationData,
                                              TAuthorizedUserData& AuthorizedUserData,
                                              TSignerCertificateData& SignerCertificateData) {
    if (!store_.software(QString::fromStdString(AuthorisationData.IDApplication).trimmed().toStdString()))
        refuse(QStringLiteral("Программа не зарегистрирована для входа в систему ВЕСК"));
    // Used up first: a key that one attempt has seen never opens a second one.
    if (AuthorisationData.TempKey.empty() ||
        !store_.consumeTempKey(AuthorisationData.TempKey, clock_.read().curTime, kTempKeyLifeDays))
        refuse(QStringLiteral("Временный ключ недействителен или уже использован. Повторите вход."));

    const QString text = QString::fromStdString(AuthorisationData.TempKeySignature);
    // Splits at the first separator: "5!!!QUJD" gives type 5 and the Base64 text QUJD. With
    // nothing before the separator, or none at all, typeOk stays false and the format check below
    // refuses.
    const qsizetype sep = text.indexOf(QLatin1String("!!!"));
    bool typeOk = false;
    const int providerType = sep > 0 ? text.left(sep).trimmed().toInt(&typeOk) : 0;
    const QByteArray base64 = sep > 0 ? text.mid(sep + 3).trimmed().toLatin1() : QByteArray();
    // Without the abort option Qt would skip invalid characters and decode the rest.
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // The crypto service hands its signature over as Base64 text, which the terminal encodes once more.
    if (decoded && providerType == kCryptoServiceProviderType)
        decoded = QByteArray::fromBase64Encoding(decoded.decoded.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!typeOk || base64.isEmpty() || !decoded || decoded.decoded.isEmpty())
        refuse(QStringLiteral("Неверный формат подписи временного ключа"));
    if (trust_.caCertificate.isEmpty())
        refuse(QStringLiteral("Вход по ЭЦП на сервере не настроен"));

    // The CMS does not contain what it signs, so the temporary key's bytes are supplied here
    // exactly as received. A signature made over another key does not verify.
    const localsign::VerifyResult v = localsign::verifyDetachedCms(
        decoded.decoded, QByteArray::fromStdString(AuthorisationData.TempKey), trust_.caCertificate, {});
    if (!v.ok) refuse(v.error);
    // 0 means no binding was found. The match is on the whole DER, byte for byte, so a renewed
    // certificate needs a binding of its own. If a certificate is bound twice, the later entry
    // wins.
    int traderId = 0;
    for (const auto& [id, der] : trust_.bindings)
        if (der == v.signerDer) traderId = id;
    const auto trader = traderId ? store_.trader(traderId) : std::nullopt;
    if (!trader) refuse(QStringLiteral("Сертификат не зарегистрирован ни за одним трейдером системы ВЕСК"));

    AuthorizedUserData = admit(*trader);
    SignerCertificateData = describe(v.signerDer, providerType);
}

} // namespace exchange
