/*
 * Presents a folder of .p12 and .pfx files as key containers, with the file name as the unique
 * name. Listing gives the names, opening shows what a file reveals without a typed password, and
 * StoreCertificates pairs each file with a certificate file of the same base name. Sign finds the
 * file again by FQCN, settles the password, extracts the key and passes it with the chosen
 * certificate to signDetachedCms. The folder and the prompt are the only members used; files are
 * read anew on each call.
 */
#include "login/Pkcs12KeyStore.h"

#include "crypto/OpenSslUtil.h"
#include "login/CmsSigner.h"
#include "login/CryptoApiErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace login {
namespace {

// Old PKCS#12 files (RC2, 3DES) need the legacy provider; it is loaded the first time one is met.
void loadLegacyProvider() {
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default"); // loading one provider explicitly drops the implicit default
    });
}

// Gives nullopt for a file that cannot be opened or is over the limit. The read is bounded as
// well, since the file can grow after its size was checked.
std::optional<QByteArray> readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > Pkcs12KeyStore::kMaxFileBytes)
        return std::nullopt;
    return file.read(Pkcs12KeyStore::kMaxFileBytes + 1);
}

Pkcs12Ptr parsePkcs12(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // d2i_PKCS12 moves the pointer it is given, hence the separate p. Bytes that are no PKCS#12
    // structure give null, and the error queue is emptied so that the failure does not show up in
    // a later OpenSSL call.
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, long(bytes.size())));
    ERR_clear_error();
    return p12;
}

// Overwrites the password on every way out of the scope, exceptions included; OPENSSL_cleanse is
// not optimised away as a plain fill could be.
struct Wiped {
    std::string s;
    ~Wiped() { OPENSSL_cleanse(s.data(), s.size()); }
};

// The password forms that open the file without asking: NULL and "" differ in PKCS#12.
bool macAccepts(PKCS12* p12, const char* pass) {
    // Length -1 lets OpenSSL measure the string, which it cannot do for a null password, so that
    // one gets 0.
    const bool ok = PKCS12_verify_mac(p12, pass, pass ? -1 : 0) == 1;
    ERR_clear_error();
    return ok;
}

struct Contents {
    bool hasKey = false;
    X509Ptr cert;
    QString friendlyName;
};

void readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, Contents& out) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        const int nid = PKCS12_SAFEBAG_get_nid(bag);
        // A shrouded key bag counts as a key without being decrypted, so hasKey can be true while
        // the password is still unknown.
        if (nid == NID_keyBag || nid == NID_pkcs8ShroudedKeyBag) {
            out.hasKey = true;
            if (char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag))) {
                out.friendlyName = QString::fromUtf8(name);
                OPENSSL_free(name);
            }
        } else if (nid == NID_certBag && !out.cert &&
                   PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
            out.cert.reset(PKCS12_SAFEBAG_get1_cert(bag));
        }
    }
}

// What the file shows without a password typed by the user.
Contents openWithoutPassword(PKCS12* p12) {
    Contents out;
    const char* pass = macAccepts(p12, nullptr) ? nullptr : macAccepts(p12, "") ? "" : nullptr;
    // Needed beside pass, where null stands both for "the null password fits" and for "neither
    // fits". In the second case encrypted safes are skipped: a file with its certificate in an
    // encrypted safe and its shrouded key in a plain one then gives hasKey without a certificate.
    const bool emptyOpens = macAccepts(p12, nullptr) || macAccepts(p12, "");
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; safes && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        const int nid = OBJ_obj2nid(p7->type);
        if (nid == NID_pkcs7_data) {
            bags = PKCS12_unpack_p7data(p7);
        } else if (nid == NID_pkcs7_encrypted && emptyOpens) {
            bags = PKCS12_unpack_p7encdata(p7, pass, pass ? -1 : 0);
            // The password has already passed the MAC check, so a failure here points to an old
            // cipher, and one retry follows with the legacy provider.
            if (!bags) {
                loadLegacyProvider();
                bags = PKCS12_unpack_p7encdata(p7, pass, pass ? -1 : 0);
            }
        }
        if (bags) {
            readBags(bags, out);
            // Frees the bags but not the results: the certificate holds its own reference and the
            // name was copied.
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        }
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    ERR_clear_error();
    return out;
}

X509Ptr readCertificateFile(const QString& path) {
    const auto bytes = readSmallFile(path);
    if (!bytes)
        return nullptr;
    // The BIO reads straight from bytes without a copy. The content, not the file extension,
    // decides between PEM, tried first, and DER.
    BioPtr bio(BIO_new_mem_buf(bytes->constData(), int(bytes->size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        cert = x509FromDer(*bytes);
    ERR_clear_error();
    return cert;
}

bool isContainerFile(const QFileInfo& f) {
    // Only the part after the last dot counts, in any case: "Key.P12" is accepted, "key.p12.bak"
    // is not.
    const QString suffix = f.suffix().toLower();
    return f.isFile() && (suffix == QLatin1String("p12") || suffix == QLatin1String("pfx"));
}

} // namespace

void WipePassword(QString& password) {
    if (!password.isEmpty()) {
        QChar* chars = password.data(); // detaches: a shared copy elsewhere is left to its owner
        // Overwriting has to precede clear(), which only lets go of the buffer. The length is in
        // bytes, two per character.
        OPENSSL_cleanse(chars, std::size_t(password.size()) * sizeof(QChar));
    }
    password.clear();
}

Pkcs12KeyStore::Pkcs12KeyStore(QString folder, PasswordPrompt prompt)
    : folder_(std::move(folder)), prompt_(std::move(prompt)) {}

QString Pkcs12KeyStore::DefaultFolder() {
    const QString env = qEnvironmentVariable("VEMLO_KEY_FOLDER");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/VESK/keys");
}

// Gives an empty path for a refused name or a file that is missing or of another type; callers
// report that as NTE_BAD_KEYSET. "a.p12" resolves inside the folder, "../a.p12" is refused for its
// slash.
QString Pkcs12KeyStore::pathOf(const QString& fqcn) const {
    // The unique name comes back from the list, but it is a file name and nothing else.
    if (fqcn.isEmpty() || fqcn.contains(u'/') || fqcn.contains(u'\0') || fqcn == QLatin1String(".") ||
        fqcn == QLatin1String(".."))
        return {};
    const QFileInfo f(QDir(folder_).filePath(fqcn));
    return isContainerFile(f) ? f.filePath() : QString();
}

// Judges files by name only; one that is no valid PKCS#12 file is listed too and fails in
// OpenContainer.
bool Pkcs12KeyStore::EnumContainers(QStringList& names) {
    names.clear();
    const QDir dir(folder_);
    if (!dir.exists())
        return true; // no key folder: no containers
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files, QDir::Name))
        if (isContainerFile(f))
            names << f.fileName();
    return true;
}

void Pkcs12KeyStore::OpenContainer(const QString& fqcn, TContainerInfo& info) {
    const QString path = pathOf(fqcn);
    const auto bytes = path.isEmpty() ? std::nullopt : readSmallFile(path);
    Pkcs12Ptr p12 = bytes ? parsePkcs12(*bytes) : nullptr;
    if (!p12)
        throw ECryptoError(NTE_BAD_KEYSET);
    const Contents contents = openWithoutPassword(p12.get());
    // Without a friendly name the file name minus its last suffix is shown: "trader.main.p12"
    // gives "trader.main".
    info.ContainerName = contents.friendlyName.isEmpty() ? QFileInfo(path).completeBaseName() : contents.friendlyName;
    info.ProviderName = Name();
    info.IsPasswordSet = true;
    info.KeySpecification = contents.hasKey ? 2 : 0;
    // Otherwise the certificate fields keep what the caller passed in, so info should arrive
    // fresh. FQCN is not set here either, though Sign depends on it.
    if (contents.hasKey && contents.cert) {
        info.CertCont = x509ToDer(contents.cert.get());
        info.CertContName = certificateDisplayName(contents.cert.get());
        info.IsCertInCont = !info.CertCont.isEmpty();
    }
}

std::vector<StoreCertificate> Pkcs12KeyStore::StoreCertificates() {
    std::vector<StoreCertificate> out;
    QStringList containers;
    EnumContainers(containers);
    const QDir dir(folder_);
    for (const QString& container : containers) {
        const QString base = QFileInfo(container).completeBaseName();
        // The first readable file wins, so an unreadable .crt falls through to .cer and then .pem.
        for (const char* ext : {".crt", ".cer", ".pem"}) {
            X509Ptr cert = readCertificateFile(dir.filePath(base + QLatin1String(ext)));
            if (!cert)
                continue;
            out.push_back({x509ToDer(cert.get()), certificateDisplayName(cert.get()), container, Type()});
            break;
        }
    }
    return out;
}

QByteArray Pkcs12KeyStore::Sign(const TContainerInfo& container, const QString& password, const QByteArray& data,
                                const QByteArray& certDer, const QDateTime& signingTime) {
    const QString path = pathOf(container.FQCN);
    const auto bytes = path.isEmpty() ? std::nullopt : readSmallFile(path);
    Pkcs12Ptr p12 = bytes ? parsePkcs12(*bytes) : nullptr;
    if (!p12)
        throw ECryptoError(NTE_BAD_KEYSET);

    Wiped pass{password.toStdString()};
    const char* passArg = pass.s.c_str();
    // Without a MAC the password cannot be tested beforehand, and PKCS12_parse below is the first
    // to judge it.
    const bool hasMac = PKCS12_mac_present(p12.get());
    if (hasMac) {
        bool opened = macAccepts(p12.get(), passArg);
        if (!opened && pass.s.empty() && macAccepts(p12.get(), nullptr)) {
            passArg = nullptr;
            opened = true;
        }
        // Only an empty password leads to the prompt, and only once; a wrong non-empty one fails
        // at once.
        if (!opened && pass.s.empty() && prompt_) {
            QString typed;
            const bool answered = prompt_(container.ContainerName, typed);
            if (!answered) {
                WipePassword(typed);
                throw ECryptoError(SCARD_W_CANCELLED_BY_USER);
            }
            pass.s = typed.toStdString();
            WipePassword(typed);
            // The assignment may have moved the string's buffer, so the pointer must be taken
            // again.
            passArg = pass.s.c_str();
            opened = macAccepts(p12.get(), passArg);
        }
        if (!opened)
            throw ECryptoError(SCARD_W_WRONG_CHV, wrongKeyPasswordText());
    }

    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    int parsed = PKCS12_parse(p12.get(), passArg, &rawKey, &rawCert, nullptr);
    if (!parsed) {
        ERR_clear_error();
        loadLegacyProvider();
        parsed = PKCS12_parse(p12.get(), passArg, &rawKey, &rawCert, nullptr);
    }
    // Both results get owners before any throw below; ownCert is not used for signing but must
    // still be freed.
    PKeyPtr key(rawKey);
    X509Ptr ownCert(rawCert);
    ERR_clear_error();
    if (!parsed) {
        // With a MAC the password is already proven, so the content is at fault; without one, a
        // wrong password is reported.
        if (hasMac)
            throw ECryptoError(NTE_BAD_KEYSET);
        throw ECryptoError(SCARD_W_WRONG_CHV, wrongKeyPasswordText());
    }
    if (!key)
        throw ECryptoError(NTE_NO_KEY);
    X509Ptr cert = x509FromDer(certDer);
    if (!cert)
        throw ECryptoError(CRYPT_E_NOT_FOUND);
    // certDer may come from a separate certificate file, so it can belong to another key; such a
    // pair is refused before signing.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        throw ECryptoError(CRYPT_E_NO_KEY_PROPERTY);
    }
    return signDetachedCms(cert.get(), key.get(), data, signingTime);
}

} // namespace login
