// The signing core: the container list over the PKCS#12 key folder, fake providers and the crypto
// service; signatures checked by the openssl command-line tool; the vendor-library path through a fake.
#include "Fixture.h"

#include "data/DayCount.h"
#include "exchange/localsign/CmsVerify.h"
#include "exchange/localsign/IdCardService.h"
#include "exchange/localsign/LocalCryptoService.h"
#include "login/CryptoApiErrors.h"
#include "login/SignCore.h"
#include "soap/Errors.h"

#include <QProcess>
#include <QRegularExpression>

#include <openssl/cms.h>
#include <openssl/objects.h>

#include <map>
#include <set>

using namespace login;

namespace {

// The day count is built from a UTC date and time, and the signing tests rely on that: day(2025,
// 3, 7, 9, 5, 0) has to come back from openssl as "Mar  7 09:05:00 2025 GMT" on a machine in any
// time zone.
double day(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return vemlo::toDayCount(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

// Turns the outcome of a call into one comparable string, so that a table row can expect success
// and failure alike. Only soap::GeneralError is caught, which takes in ECryptoError; an exception
// of another type passes through and fails the test under its own name.
QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const soap::GeneralError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// exitCode is the tool's own code, or -1 when the run did not finish; output holds what the tool
// printed, for use in failure messages.
struct ToolRun {
    int exitCode;
    QString output;
};

// Runs the openssl found on the PATH and blocks until it ends. A tool that cannot be started also
// makes waitForFinished return false, so it comes back as -1 with the "did not finish" text
// instead of looking like a rejected signature.
ToolRun openssl(const QStringList& args) {
    QProcess p;
    // openssl reports errors on stderr; merging the channels puts them into the output that the
    // assertions print.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000))
        return {-1, QStringLiteral("openssl did not finish")};
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// Reads the digest algorithm of the first signer directly from the DER signature, without going
// through the signing core. Bytes that do not parse as CMS give NID_undef, which matches none of
// the expected values.
int digestNid(const QByteArray& der) {
    // d2i_CMS_ContentInfo moves the pointer it is given past the bytes it has read, so it gets a
    // separate variable and not the array's own pointer.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(der.size()));
    if (!cms)
        return NID_undef;
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0), nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, digest);
    // The get0 calls hand out pointers that still belong to cms. The NID is a plain number and has
    // to be taken before cms is freed.
    const int nid = OBJ_obj2nid(obj);
    CMS_ContentInfo_free(cms);
    return nid;
}

// The key folder of these tests:
//   ivanov.p12             empty password, certificate readable → container certificate
//   petrov.p12 + .crt      password "pw", certificates encrypted → store certificate only
//   nocert.p12             password "pw", nothing readable       → no certificate
//   broken.p12             not PKCS#12
class KeyFolder : public ::testing::Test {
protected:
    // Google Test skips the test body when a fatal assertion fails here, so no test runs against a
    // half-filled folder.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto& pki = fixture::Pki::instance();
        // An empty password together with the false flag leaves the certificate readable without
        // any password, which is why this one counts as a container certificate. The name given
        // here is what the list later shows as ContainerName, while the file name becomes Text and
        // FQCN.
        ASSERT_TRUE(localsign::writePkcs12(file("ivanov.p12"), pki.ivanov, {}, {false, QStringLiteral("Ключ Иванова")}));
        ASSERT_TRUE(localsign::writePkcs12(file("petrov.p12"), petrov(), "pw"));
        // The certificate inside petrov.p12 cannot be read without "pw"; this file beside it is
        // what lets the listing find one.
        ASSERT_TRUE(localsign::writeFile(file("petrov.crt"), localsign::certificatePem(petrov().cert.get())));
        // Holds the same key and certificate as petrov.p12 but has no .crt under its own name. The
        // mode test expects it among the containers without a certificate, so petrov.crt must not
        // be credited to it.
        ASSERT_TRUE(localsign::writePkcs12(file("nocert.p12"), petrov(), "pw"));
        ASSERT_TRUE(localsign::writeFile(file("broken.p12"), "not a key store"));
        // A readable file in the folder that must not show up in any listing mode;
        // ContainerNamesOutsideTheFolderAreRefused also uses its name as one that must not open.
        ASSERT_TRUE(localsign::writeFile(file("notes.txt"), "not a container"));
    }
    QString file(const char* name) const { return fixture::path(dir, name); }
    // Created once and shared by the tests. petrov.p12, petrov.crt and nocert.p12 have to come
    // from one identity, because separate makeCertificate calls would give a certificate that does
    // not belong to the key in the container.
    static const localsign::Identity& petrov() {
        static localsign::Identity id = localsign::makeCertificate(
            fixture::Pki::instance().ca, {QStringLiteral("Петров Пётр"), QStringLiteral("ОАО Прокат"), "BY", 365, -1, "SHA256", true});
        return id;
    }
    // Has to be applied to each new core before use, since the folder is a different temporary
    // directory in each test. Tests that need the crypto service call this first and then replace
    // CryptoPort.
    void configure(TSimpleSignVerify& core) const {
        core.KeyFolder = dir.path();
        core.CryptoPort = 1; // nothing listens there: no crypto-service entries
        core.CryptoSendTimeOut = core.CryptoReciveTimeOut = 2;
    }
    // Looks an entry up by its displayed text with a core of its own and returns a copy, so the
    // result can be handed to another core. The default mode finds only containers for which a
    // certificate is known; nocert.p12 would need coListWithoutCert or coListAll.
    TContainerInfo container(const QString& text, TSignContainerList mode = coListWithCert) const {
        TSimpleSignVerify core;
        configure(core);
        TContainerList list;
        core.GetContainerList(list, mode);
        for (const auto& item : list)
            if (item.Text == text)
                return item.Info;
        // A fatal ASSERT cannot be used in a function that returns a value. The failure is
        // recorded and an empty entry is returned, so the calling test goes on and may report
        // follow-up errors.
        ADD_FAILURE() << "no container " << text.toStdString();
        return {};
    }

    // Google Test builds a new fixture object for each test, so files that one test adds, such as
    // hash.p12 or old.p12, are gone before the next one counts its containers.
    QTemporaryDir dir;
};

} // namespace

// The per-range counts add up to the total, 33 + 17 + 32 + 1 + 60 = 143, so a row outside these
// five ranges would break at least one of the checks. When a row is added, both the total and the
// count of its range must change.
TEST(CryptoApiErrors, TableHasEveryRowOnceInCodeOrder) {
    int count = 0;
    const CryptoErrorRow* rows = cryptoErrorTable(&count);
    ASSERT_EQ(count, 143);
    std::set<QString> names;
    std::map<std::uint32_t, int> perRange;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // Strictly less, so a repeated code fails just as a misplaced one does.
            EXPECT_LT(rows[i - 1].code, rows[i].code) << rows[i].name;
        }
        EXPECT_TRUE(names.insert(QString::fromLatin1(rows[i].name)).second) << rows[i].name;
        EXPECT_FALSE(QString::fromUtf8(rows[i].text).isEmpty()) << rows[i].name;
        EXPECT_TRUE(QString::fromUtf8(rows[i].text).contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))))
            << rows[i].name;
        // The mask drops the low 12 bits and leaves the range: 0x8009200B is counted under
        // 0x80092000.
        ++perRange[rows[i].code & 0xFFFFF000];
    }
    EXPECT_EQ(perRange[0x80090000], 33);
    EXPECT_EQ(perRange[0x80091000], 17);
    EXPECT_EQ(perRange[0x80092000], 32);
    EXPECT_EQ(perRange[0x80093000], 1);
    EXPECT_EQ(perRange[0x80100000], 60);
    EXPECT_EQ(QString::fromLatin1(rows[0].name), QStringLiteral("NTE_BAD_UID"));
    EXPECT_EQ(QString::fromLatin1(rows[count - 1].name), QStringLiteral("SCARD_W_CARD_NOT_AUTHENTICATED"));
}

// For a code in the table, ErrorMessage() gives the symbolic name and message() the Russian text.
// For an unknown code both give the same generic text, so a caller cannot count on ErrorMessage()
// being a short name.
TEST(CryptoApiErrors, TellingRowsAndTheGenericForm) {
    struct Case {
        std::uint32_t code;
        const char* name;
        const char* text;
    } cases[] = {
        {0x80090006, "NTE_BAD_SIGNATURE", "Подпись не верна."},
        {0x8009000D, "NTE_NO_KEY", "Ключ не существует."},
        {0x80090010, "NTE_PERM", "Доступ запрещен."},
        {0x80090016, "NTE_BAD_KEYSET", "Ключевой набор не существует"},
        {0x80092004, "CRYPT_E_NOT_FOUND", "Объект или свойство не найдено."},
        {0x8009200B, "CRYPT_E_NO_KEY_PROPERTY", "Сертификат не имеет свойства содержащего приватный ключ"},
        {0x80092010, "CRYPT_E_REVOKED", "Сертификат или подпись была отозвана"},
        {0x8010000C, "SCARD_E_NO_SMARTCARD", "Для выполнения операции требуется наличие в считывателе смарт-карты"},
        {0x8010002E, "SCARD_E_NO_READERS_AVAILABLE", "Считыватель смарт-карт не найден."},
        {0x80100069, "SCARD_W_REMOVED_CARD", "Смарт-карта извлечена, дальнейшая работа с картой невозможна."},
        {0x8010006B, "SCARD_W_WRONG_CHV", "Смарт-карта недоступна - указан неверный PIN-код."},
        {0x8010006C, "SCARD_W_CHV_BLOCKED", "Смарт-карта недоступна - использованы все попытки ввода PIN-кода."},
        {0x8010006E, "SCARD_W_CANCELLED_BY_USER", "Операция отменена пользователем."},
    };
    for (const Case& c : cases) {
        const ECryptoError e(c.code);
        EXPECT_EQ(e.ErrorCode(), c.code);
        EXPECT_EQ(e.ErrorMessage(), QString::fromLatin1(c.name));
        EXPECT_EQ(e.message(), QString::fromUtf8(c.text));
    }
    // The first three values fall inside the ranges of the table but have no row, so a lookup that
    // picked the nearest row would be noticed; 2 lies far outside them.
    for (std::uint32_t unknown : {0x80090022u, 0x80092015u, 0x80100032u, 2u}) {
        const ECryptoError e(unknown);
        // The code is printed in decimal: 0x80090022 appears as 2148073506. Only the beginning is
        // compared, so the text after the line break is left open.
        const QString prefix = QStringLiteral("System Error.  Code: %1.\n").arg(unknown);
        EXPECT_TRUE(e.message().startsWith(prefix)) << e.message().toStdString();
        EXPECT_EQ(e.ErrorMessage(), e.message());
    }
}

// Checks the two sources of a certificate side by side: ivanov.p12 gets it from inside the
// container, petrov.p12 from the .crt beside it. The positions in the list are fixed as well, with
// ivanov first.
TEST_F(KeyFolder, ListsContainersThatHaveACertificate) {
    TSimpleSignVerify core;
    configure(core);
    TContainerList list;
    core.GetContainerList(list, coListWithCert);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Text, QStringLiteral("ivanov.p12"));
    // FQCN is the file name, and it is what signing uses to find the container again;
    // ContainerName is only the name stored inside the file.
    EXPECT_EQ(list[0].Info.FQCN, QStringLiteral("ivanov.p12"));
    EXPECT_EQ(list[0].Info.ContainerName, QStringLiteral("Ключ Иванова"));
    EXPECT_EQ(list[0].Info.ProviderType, kPkcs12ProviderType);
    EXPECT_EQ(list[0].Info.ProviderName, Pkcs12KeyStore::ProviderName());
    EXPECT_EQ(list[0].Info.KeySpecification, 2);
    // Set even though ivanov.p12 was written with an empty password.
    EXPECT_TRUE(list[0].Info.IsPasswordSet);
    EXPECT_TRUE(list[0].Info.IsCertInCont);
    EXPECT_EQ(list[0].Info.CertData.CertName, QStringLiteral("Иванов Иван"));
    EXPECT_EQ(list[1].Text, QStringLiteral("petrov.p12"));
    EXPECT_FALSE(list[1].Info.IsCertInCont);
    EXPECT_TRUE(list[1].Info.IsCertInStor);
    EXPECT_EQ(list[1].Info.CertData.CertName, QStringLiteral("Петров Пётр"));
    // With a store certificate the size must describe the bytes in CertStor, since this container
    // has none of its own to measure.
    EXPECT_EQ(list[1].Info.CertData.CertEncodedSize, list[1].Info.CertStor.size());
}

// petrov.p12 stands both under coListWithCert and under coListWithoutCert: the first accepts a
// store certificate, the second looks only at what can be read inside the container. Unreadable
// broken.p12 is still listed where no certificate is asked for. The expected texts are compared in
// order, so the listing must be sorted by file name.
TEST_F(KeyFolder, ModesChooseWhichContainersStay) {
    struct Case {
        TSignContainerList mode;
        QStringList texts;
    } cases[] = {
        {coListWithCert, {"ivanov.p12", "petrov.p12"}},
        {coListOnlyContainerCert, {"ivanov.p12"}},
        {coListWithoutCert, {"broken.p12", "nocert.p12", "petrov.p12"}},
        {coListAll, {"broken.p12", "ivanov.p12", "nocert.p12", "petrov.p12"}},
    };
    for (const Case& c : cases) {
        TSimpleSignVerify core;
        configure(core);
        TContainerList list;
        core.GetContainerList(list, c.mode);
        QStringList texts;
        for (const auto& item : list)
            texts << item.Text;
        EXPECT_EQ(texts, c.texts) << int(c.mode);
    }
}

// Signs with the core and lets the openssl tool judge the result, so an error shared by the
// project's own signing and verifying code would not hide itself. The signature is detached: the
// tool gets the signed bytes as a separate file.
TEST_F(KeyFolder, SignatureIsAcceptedByOpensslWithTheGivenSigningTime) {
    const QByteArray tempKey = "A1B2-C3D4-temporary";
    TSimpleSignVerify core;
    configure(core);
    QByteArray signature;
    TCertInfo info;
    core.SignByCont(container(QStringLiteral("ivanov.p12")), QString(), tempKey, signature, info,
                    day(2025, 3, 7, 9, 5, 0));
    EXPECT_EQ(info.CertName, QStringLiteral("Иванов Иван"));
    EXPECT_EQ(info.ProviderType, kPkcs12ProviderType);

    localsign::writeFile(file("sig.der"), signature);
    localsign::writeFile(file("data.bin"), tempKey);
    localsign::writeFile(file("ca.pem"), fixture::Pki::instance().caPem());
    // -binary keeps the tool from converting line endings before it hashes the content, and
    // -CAfile names the test authority that issued the certificate.
    const ToolRun verify = openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", file("sig.der"), "-content",
                                file("data.bin"), "-CAfile", file("ca.pem"), "-out", file("out.bin")});
    EXPECT_EQ(verify.exitCode, 0) << verify.output.toStdString();
    EXPECT_EQ(fixture::readAll(file("out.bin")), tempKey);

    // The printed structure shows two things the verification does not: the exact signing time
    // attribute, and that the content itself is absent from the signature.
    const ToolRun print = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file("sig.der")});
    ASSERT_EQ(print.exitCode, 0) << print.output.toStdString();
    EXPECT_TRUE(print.output.contains(QStringLiteral("UTCTIME:Mar  7 09:05:00 2025 GMT"))) << print.output.toStdString();
    EXPECT_TRUE(print.output.contains(QStringLiteral("eContent: <ABSENT>"))) << "not detached";

    // Over other bytes the same signature is refused.
    localsign::writeFile(file("data.bin"), "another key");
    // Only the content file has changed since the successful run, so the refusal must come from
    // the digest of the data.
    EXPECT_NE(openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", file("sig.der"), "-content",
                       file("data.bin"), "-CAfile", file("ca.pem"), "-out", file("out.bin")})
                  .exitCode,
              0);
}

// The digest is not passed to SignByCont; the core has to derive it from the algorithm with which
// the certificate itself was signed. A fixed SHA-256 would pass the first row and fail the other
// two.
TEST_F(KeyFolder, HashFollowsTheCertificateSignatureAlgorithm) {
    struct Case {
        const char* digest;
        int nid;
        bool rsa;
    } cases[] = {{"SHA256", NID_sha256, false}, {"SHA384", NID_sha384, false}, {"SHA512", NID_sha512, true}};
    for (const Case& c : cases) {
        const auto id = localsign::makeCertificate(fixture::Pki::instance().ca,
                                                   {QStringLiteral("Хеш"), {}, "BY", 30, -1, c.digest, c.rsa});
        // Each round overwrites the same file. container() lists the folder afresh, so the entry
        // passed to SignByCont carries the certificate of the current round and not that of the
        // previous one.
        ASSERT_TRUE(localsign::writePkcs12(file("hash.p12"), id, {}, {false, {}}));
        TSimpleSignVerify core;
        configure(core);
        QByteArray signature;
        TCertInfo info;
        core.SignByCont(container(QStringLiteral("hash.p12")), {}, "data", signature, info, day(2025, 1, 1));
        EXPECT_EQ(digestNid(signature), c.nid) << c.digest;
    }
}

// The entry carries the certificate from petrov.crt, while the key comes out of petrov.p12 with
// the password "pw". Checking against that same certificate proves that the two were paired
// correctly.
TEST_F(KeyFolder, StoreCertificateSignsForAContainerWithoutOne) {
    TSimpleSignVerify core;
    configure(core);
    QByteArray signature;
    TCertInfo info;
    core.SignByCont(container(QStringLiteral("petrov.p12")), QStringLiteral("pw"), "data", signature, info, day(2025, 1, 1));
    const auto result = localsign::verifyDetachedCms(signature, "data", fixture::Pki::instance().caPem(),
                                                     localsign::certificatePem(petrov().cert.get()));
    EXPECT_TRUE(result.ok) << result.error.toStdString();
}

// The prompt is a fallback for an empty password only. A cancelled prompt has its own message,
// whereas a wrong answer reads the same as a wrong password passed in directly.
TEST_F(KeyFolder, PasswordsAndTheirErrors) {
    const TContainerInfo petrovKey = container(QStringLiteral("petrov.p12"));
    struct Case {
        const char* what;
        QString password;
        std::optional<QString> prompted; // nullopt: no prompt set; empty optional value: cancelled
        // Makes the callback return false. This is separate from the password, because an empty
        // answer that was confirmed and a cancelled dialog are different results.
        bool cancel;
        QString error;
    } cases[] = {
        {"wrong password", QStringLiteral("wrong"), std::nullopt, false,
         QStringLiteral("Неверный пароль доступа к личному ключу")},
        {"empty, no prompt", QString(), std::nullopt, false,
         QStringLiteral("Неверный пароль доступа к личному ключу")},
        {"empty, prompt cancelled", QString(), QString(), true, QStringLiteral("Операция отменена пользователем.")},
        {"empty, prompt wrong", QString(), QStringLiteral("nope"), false,
         QStringLiteral("Неверный пароль доступа к личному ключу")},
        {"empty, prompt right", QString(), QStringLiteral("pw"), false, QStringLiteral("<no error>")},
        {"right password", QStringLiteral("pw"), std::nullopt, false, QStringLiteral("<no error>")},
    };
    for (const Case& c : cases) {
        TSimpleSignVerify core;
        configure(core);
        int prompts = 0;
        // In rows without an answer the callback stays unset, and the core must then report a
        // wrong password instead of calling an empty function.
        if (c.prompted)
            core.KeyPasswordPrompt = [&](const QString& name, QString& password) {
                ++prompts;
                // The user is shown the name of the container, not its file name from FQCN.
                EXPECT_EQ(name, petrovKey.ContainerName);
                password = *c.prompted;
                return !c.cancel;
            };
        QByteArray signature;
        TCertInfo info;
        EXPECT_EQ(errorOf([&] { core.SignByCont(petrovKey, c.password, "data", signature, info, day(2025, 1, 1)); }),
                  c.error)
            << c.what;
        // Exactly one question, even after the wrong answer "nope": the core does not ask again by
        // itself.
        EXPECT_EQ(prompts, c.prompted ? 1 : 0) << c.what;
        // A failed attempt must leave the output untouched, so a caller never finds a partial
        // signature next to an error.
        EXPECT_EQ(signature.isEmpty(), c.error != QStringLiteral("<no error>")) << c.what;
    }
}

// Catches the derived type, because errorOf sees only the message. Callers that react to the code
// depend on getting 0x8010006B here although the text differs from that code's row in the table.
TEST_F(KeyFolder, WrongPasswordIsACryptoErrorWithItsName) {
    TSimpleSignVerify core;
    configure(core);
    QByteArray signature;
    TCertInfo info;
    try {
        core.SignByCont(container(QStringLiteral("petrov.p12")), QStringLiteral("wrong"), "data", signature, info, 0);
        FAIL() << "no error";
    } catch (const ECryptoError& e) {
        EXPECT_EQ(e.ErrorCode(), 0x8010006Bu);
        EXPECT_EQ(e.ErrorMessage(), QStringLiteral("SCARD_W_WRONG_CHV"));
        // A key file is no smart card: its text is the key password's, the card's stays in the table.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Неверный пароль доступа к личному ключу"));
        EXPECT_EQ(cryptoErrorText(0x8010006B), QStringLiteral("Смарт-карта недоступна - указан неверный PIN-код."));
    }
}

// The -legacy option encrypts the file with old algorithms that OpenSSL 3 keeps in a separate
// provider. Without that provider loaded in this process the correct password would still not open
// the container.
TEST_F(KeyFolder, OldPkcs12FileNeedsTheLegacyProvider) {
    auto& pki = fixture::Pki::instance();
    // This file also has to stay in the folder: the certificate inside old.p12 is encrypted, and
    // container() finds only entries with a known certificate.
    localsign::writeFile(file("old.crt"), localsign::certificatePem(pki.ivanov.cert.get()));
    localsign::writeFile(file("old.key"), localsign::keyPem(pki.ivanov.key.get()));
    const ToolRun made = openssl({"pkcs12", "-export", "-legacy", "-in", file("old.crt"), "-inkey", file("old.key"), "-out",
                              file("old.p12"), "-passout", "pass:old"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // From here on the key can be taken only from a PKCS#12 container, not from the loose PEM
    // file.
    QFile::remove(file("old.key"));
    TSimpleSignVerify core;
    configure(core);
    QByteArray signature;
    TCertInfo info;
    core.SignByCont(container(QStringLiteral("old.p12")), QStringLiteral("old"), "data", signature, info, day(2025, 1, 1));
    EXPECT_TRUE(localsign::verifyDetachedCms(signature, "data", pki.caPem(), {}).ok);
}

// FQCN arrives from the caller, so it must be checked again when the container is opened and not
// only when the folder is listed. The names cover a parent path, an absolute path, a subfolder,
// the parent itself and a file that does exist in the folder but is no container. All of them give
// the same answer as a missing container.
TEST_F(KeyFolder, ContainerNamesOutsideTheFolderAreRefused) {
    TContainerInfo outside = container(QStringLiteral("ivanov.p12"));
    for (const char* name : {"../ivanov.p12", "/etc/passwd", "sub/ivanov.p12", "..", "notes.txt"}) {
        // The other fields still describe a valid container, so the refusal can only depend on the
        // name.
        outside.FQCN = QString::fromLatin1(name);
        TSimpleSignVerify core;
        configure(core);
        QByteArray signature;
        TCertInfo info;
        EXPECT_EQ(errorOf([&] { core.SignByCont(outside, {}, "data", signature, info, 0); }),
                  QStringLiteral("Ключевой набор не существует"))
            << name;
    }
}

// The container path and the card path each need this check. No card service is running here, so
// SignByIDCard has to refuse before it tries to reach one; otherwise a connection error would come
// back.
TEST_F(KeyFolder, EmptyTextIsNotSigned) {
    TSimpleSignVerify core;
    configure(core);
    QByteArray signature;
    TCertInfo info;
    QString encoded;
    int type = 0;
    EXPECT_EQ(errorOf([&] { core.SignByCont(container(QStringLiteral("ivanov.p12")), {}, {}, signature, info, 0); }),
              QStringLiteral("Нельзя подписывать пустые файлы"));
    EXPECT_EQ(errorOf([&] { core.SignByIDCard({}, encoded, type, 0); }), QStringLiteral("Нельзя подписывать пустые файлы"));
}

// Follows a certificate of the crypto service through listing and signing. The password goes to
// the service with the request, and a wrong one must end in the same message as for a key file.
TEST_F(KeyFolder, CryptoServiceCertificatesAreAppendedAndSign) {
    auto& pki = fixture::Pki::instance();
    // The name does not end in .p12, so the folder listing passes over the file. Otherwise the
    // list would have four entries instead of the two folder containers plus one from the service.
    ASSERT_TRUE(localsign::writePkcs12(file("cs.pfx.bin"), pki.ivanov, "секрет", {false, {}}));
    localsign::LocalCryptoService service({{file("cs.pfx.bin"), {}}});
    ASSERT_TRUE(service.start());
    TSimpleSignVerify core;
    configure(core);
    // Replaces the dead port set by configure(); the service must already be started, as its port
    // is read here.
    core.CryptoPort = service.port();
    TContainerList list;
    core.GetContainerList(list, coListWithCert);
    ASSERT_EQ(list.size(), 3u);
    // Service entries come after those of the key folder, so the positions of the folder
    // containers do not depend on whether the service is running.
    const TContainerListItem& cs = list.back();
    EXPECT_TRUE(cs.Text.startsWith(QStringLiteral("Иванов Иван (ООО Металл) на период с "))) << cs.Text.toStdString();
    EXPECT_EQ(cs.Info.ContainerName, cs.Text);
    EXPECT_EQ(cs.Info.ProviderType, 99999);
    EXPECT_EQ(cs.Info.ProviderName, QStringLiteral("Contact"));
    EXPECT_TRUE(cs.Info.IsPasswordSet);
    // For a service entry FQCN is the subject key identifier of the certificate, not a file name;
    // it is the only field that ties the entry to a key in the service.
    EXPECT_EQ(cs.Info.FQCN, QString::fromLatin1(localsign::subjectKeyId(pki.ivanov.cert.get())));

    QByteArray signature;
    TCertInfo info;
    core.SignByCont(cs.Info, QStringLiteral("секрет"), "temp-key", signature, info, day(2025, 5, 6, 7, 8, 9));
    EXPECT_EQ(info.ProviderType, 99999);
    // Through the service the signature arrives as base64 text, while a key-folder container gives
    // raw DER. Code that handles both kinds has to tell them apart by provider type.
    const auto result = localsign::verifyDetachedCms(QByteArray::fromBase64(signature), "temp-key", pki.caPem(),
                                                     localsign::certificatePem(pki.ivanov.cert.get()));
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    // The signing time has to survive the request to the service unchanged, to the second and in
    // UTC.
    EXPECT_EQ(result.signingTime, QDateTime(QDate(2025, 5, 6), QTime(7, 8, 9), Qt::UTC));
    EXPECT_EQ(errorOf([&] { core.SignByCont(cs.Info, QStringLiteral("нет"), "temp-key", signature, info, 0); }),
              QStringLiteral("Неверный пароль доступа к личному ключу"));
}

// configure() leaves CryptoPort at 1, where the connection fails. That must cost only the
// service's own entries and not raise an error.
TEST_F(KeyFolder, CryptoServiceDownLeavesTheKeyFolderEntries) {
    TSimpleSignVerify core;
    configure(core);
    TContainerList list;
    EXPECT_NO_THROW(core.GetContainerList(list, coListWithCert));
    EXPECT_EQ(list.size(), 2u);
}

// The request carries the bytes as base64, "temp-key" becoming "dGVtcC1rZXk=", but the signature
// must cover the original bytes. The verification therefore uses "temp-key" itself; a signature
// over the base64 text would fail it.
TEST(SignByIDCard, SignsTheBase64OfTheBytesThroughTheService) {
    auto& pki = fixture::Pki::instance();
    const auto card = localsign::makeCertificate(pki.ca, {QStringLiteral("Карта"), {}});
    localsign::IdCardService service(localsign::certificatePem(card.cert.get()), localsign::keyPem(card.key.get()));
    ASSERT_TRUE(service.start());
    TSimpleSignVerify core;
    core.IdCardReaderURL = service.url();
    QString encoded;
    int type = 0;
    core.SignByIDCard("temp-key", encoded, type, 0);
    EXPECT_EQ(type, 424);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].body, "{\"data\":\"" + QByteArray("temp-key").toBase64() + "\"}");
    EXPECT_TRUE(localsign::verifyDetachedCms(QByteArray::fromBase64(encoded.toLatin1()), "temp-key", pki.caPem(),
                                             localsign::certificatePem(card.cert.get()))
                    .ok);
    // The service is still reachable and answers with an error code, so this checks that the code
    // is translated into a message, not how a lost connection is handled.
    service.setErrorCode(1);
    EXPECT_EQ(errorOf([&] { core.SignByIDCard("temp-key", encoded, type, 0); }), QStringLiteral("Нет карты"));
}

// Three bytes 0xFB encode to "+/v7", so both characters that the URL-safe alphabet replaces occur
// in the text. The 200 bytes give 268 characters, far beyond the width at which line-wrapping
// encoders insert a break.
TEST(SignCore, EncodeMimeIsStandardBase64WithoutLineBreaks) {
    const QByteArray bytes(200, '\xfb');
    const QString text = TSimpleSignVerify::EncodeMIME(bytes);
    EXPECT_FALSE(text.contains(u'\n'));
    EXPECT_TRUE(text.contains(u'+') || text.contains(u'/'));
    EXPECT_EQ(QByteArray::fromBase64(text.toLatin1()), bytes);
}

// ---- fake providers and the vendor library ----

namespace {

// Offers the given names as containers, each with Ivanov's certificate, and returns a fixed text
// as signature. That text tells a test which path was taken; it is not a signature that could be
// verified.
class FakeProvider : public IKeyStoreProvider {
public:
    FakeProvider(QString name, int type, QStringList containers)
        : name_(std::move(name)), type_(type), containers_(std::move(containers)) {}
    QString Name() const override { return name_; }
    int Type() const override { return type_; }
    bool EnumContainers(QStringList& names) override {
        names = containers_;
        return true;
    }
    // FQCN is left unset. Sign() later reads the container name from that field, so the core has
    // to fill it in after this call.
    void OpenContainer(const QString& fqcn, TContainerInfo& info) override {
        info.ContainerName = fqcn;
        info.ProviderName = name_;
        info.KeySpecification = 2;
        info.CertCont = login::x509ToDer(fixture::Pki::instance().ivanov.cert.get());
        info.CertContName = QStringLiteral("Иванов Иван");
        info.IsCertInCont = true;
    }
    std::vector<StoreCertificate> StoreCertificates() override { return {}; }
    QByteArray Sign(const TContainerInfo& c, const QString&, const QByteArray&, const QByteArray&,
                    const QDateTime&) override {
        signedWith << c.FQCN;
        return "key-store signature";
    }
    // Gets one entry per Sign() call. An empty list shows that the vendor library did the signing
    // instead.
    QStringList signedWith;

private:
    QString name_;
    int type_;
    QStringList containers_;
};

// Records every call as text; results are scripted per call name.
class FakeAvest : public IAvestLibrary {
public:
    std::vector<std::string> calls;
    std::map<std::string, std::uint32_t> fail; // call name → result code
    // Names for which HasEntryPoint answers no, as if the installed library did not export them.
    std::set<std::string> missing;
    // How many certificates AvCmEnumGet hands out before it reports kAvEnumEnd.
    int attributeCerts = 1;
    // Lets AvCmOpenCertEnum answer kAvEnumEmpty, a nonzero result that the core must not treat as
    // a failure.
    bool emptyEnum = false;
    QByteArray message = "avest signature";

    bool HasEntryPoint(const char* name) const override { return !missing.count(name); }
    std::uint32_t AvCmInit(std::uint32_t flags) override { return log("AvCmInit(" + n(flags) + ")", "AvCmInit"); }
    // Records the code relative to kAvErrorBase, so kAvErrorBase + 0x2A shows up as 42. The text
    // is written without a closing zero; the reader has to go by *length.
    std::uint32_t AvCmGetErrorInfo(AvHandle session, std::uint32_t code, std::uint32_t kind, char* buffer,
                                   std::uint32_t* length, std::uint32_t flags) override {
        calls.push_back("AvCmGetErrorInfo(" + n(session) + "," + n(code - kAvErrorBase) + "," + n(kind) + "," + n(flags) + ")");
        const std::string text = "Ошибка Avest";
        std::memcpy(buffer, text.data(), text.size());
        *length = std::uint32_t(text.size());
        return 0;
    }
    // The session handle is written even when a failure is scripted, so the core has to go by the
    // result code: after a failed login it must neither use 11 nor log out of it.
    std::uint32_t AvCmLogin(AvHandle params, std::uint32_t count, AvHandle* session, std::uint32_t flags) override {
        *session = 11;
        return log("AvCmLogin(" + n(params) + "," + n(count) + "," + n(flags) + ")", "AvCmLogin");
    }
    std::uint32_t AvCmLogout(AvHandle session, std::uint32_t flags) override {
        return log("AvCmLogout(" + n(session) + "," + n(flags) + ")", "AvCmLogout");
    }
    // The data is recorded as text of exactly the given size, so a wrong length shows up in the
    // call list as well as wrong bytes.
    std::uint32_t AvCmOpenMsg(AvHandle session, const void* data, std::uint32_t size, AvHandle* msg,
                              std::uint32_t flags) override {
        *msg = 22;
        return log("AvCmOpenMsg(" + n(session) + "," + std::string(static_cast<const char*>(data), size) + "," + n(size) +
                       "," + n(flags) + ")",
                   "AvCmOpenMsg");
    }
    std::uint32_t AvCmOpenCertEnum(AvHandle session, std::uint32_t kind, const std::uint32_t* params, AvHandle* e,
                                   std::uint32_t flags) override {
        *e = 33;
        const std::uint32_t rc =
            log("AvCmOpenCertEnum(" + n(session) + "," + n(kind) + "," + n(params[0]) + "," + n(flags) + ")", "AvCmOpenCertEnum");
        // A scripted failure takes precedence over emptyEnum.
        return rc ? rc : emptyEnum ? kAvEnumEmpty : 0;
    }
    // A scripted failure comes first, then the end of the list, then the next handle. With
    // attributeCerts = 2 the calls give 100, 101 and then kAvEnumEnd.
    std::uint32_t AvCmEnumGet(AvHandle e, AvHandle* cert, std::uint32_t flags) override {
        const std::uint32_t rc = log("AvCmEnumGet(" + n(e) + "," + n(flags) + ")", "AvCmEnumGet");
        if (rc)
            return rc;
        if (given >= attributeCerts)
            return kAvEnumEnd;
        *cert = 100 + AvHandle(given++);
        return 0;
    }
    std::uint32_t AvCmMsgSetAttribute(AvHandle m, std::uint32_t attr, AvHandle v, std::uint32_t a, std::uint32_t b,
                                      std::uint32_t c) override {
        return log("AvCmMsgSetAttribute(" + n(m) + "," + n(attr) + "," + n(v) + "," + n(a) + "," + n(b) + "," + n(c) + ")",
                   "AvCmMsgSetAttribute");
    }
    std::uint32_t AvCmCloseHandle(AvHandle h, std::uint32_t flags) override {
        return log("AvCmCloseHandle(" + n(h) + "," + n(flags) + ")", "AvCmCloseHandle");
    }
    std::uint32_t AvCmMsgSign(AvHandle m, std::uint32_t flags) override {
        return log("AvCmMsgSign(" + n(m) + "," + n(flags) + ")", "AvCmMsgSign");
    }
    // Follows the usual two-step pattern: a null buffer asks for the size, the second call copies
    // the bytes. The steps have separate names for scripting, AvCmGetMsg1 and AvCmGetMsg2, so that
    // either can fail alone.
    std::uint32_t AvCmGetMsg(AvHandle m, void* buffer, std::uint32_t* length, std::uint32_t flags) override {
        const bool sizing = buffer == nullptr;
        const std::uint32_t rc = log("AvCmGetMsg(" + n(m) + "," + (sizing ? "null" : "buffer") + "," + n(flags) + ")",
                                     sizing ? "AvCmGetMsg1" : "AvCmGetMsg2");
        if (rc)
            return rc;
        if (!sizing)
            std::memcpy(buffer, message.constData(), size_t(message.size()));
        *length = std::uint32_t(message.size());
        return 0;
    }

private:
    static std::string n(std::uint64_t v) { return std::to_string(v); }
    // The call is recorded before its result is looked up, so a failing call also appears in the
    // list. Names that are not scripted succeed with 0.
    std::uint32_t log(std::string call, const std::string& name) {
        calls.push_back(std::move(call));
        auto it = fail.find(name);
        return it == fail.end() ? 0 : it->second;
    }
    // Is not reset when a new enumeration is opened: a second signature with the same fake would
    // find no certificates.
    int given = 0;
};

// Plays three situations: a library, a null pointer with error 0 for a library that is not
// installed, and a null pointer with an error code for one that failed to load. The core must take
// the second as normal and the third as an error.
class FakeLoader : public IAvestLoader {
public:
    explicit FakeLoader(std::shared_ptr<FakeAvest> lib, int error = 0) : lib_(std::move(lib)), error_(error) {}
    std::shared_ptr<IAvestLibrary> Load(int& systemError) override {
        ++loads;
        systemError = error_;
        return error_ ? nullptr : lib_;
    }
    int loads = 0;

private:
    std::shared_ptr<FakeAvest> lib_;
    int error_;
};

// Wires a core to one provider of type 420 and to the fake library. The core sits behind a
// unique_ptr so that a test can destroy it early and still read from lib what its destructor
// called.
struct AvestSetup {
    std::shared_ptr<FakeProvider> avestProvider =
        std::make_shared<FakeProvider>(QStringLiteral("Avest CSP Bel Pro"), 420, QStringList{QStringLiteral("avest-1")});
    std::shared_ptr<FakeAvest> lib = std::make_shared<FakeAvest>();
    std::shared_ptr<FakeLoader> loader;
    std::unique_ptr<TSimpleSignVerify> core = std::make_unique<TSimpleSignVerify>();

    // The default gives a working library, (false) one that is not installed, and (false, 13) one
    // whose loading fails with code 13.
    explicit AvestSetup(bool installed = true, int loadError = 0) {
        loader = std::make_shared<FakeLoader>(installed ? lib : nullptr, loadError);
        core->SetKeyStoreProviders({avestProvider});
        core->SetAvestLoader(loader);
        core->CryptoPort = 1;
    }
    // Listing is also what loads and initialises the library, so the tests call this before they
    // clear the recorded calls or script a failure.
    TContainerInfo container() {
        TContainerList list;
        core->GetContainerList(list, coListWithCert);
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? TContainerInfo{} : list[0].Info;
    }
};

} // namespace

// Two different filters are at work. Type 24 is dropped from the provider types altogether, while
// 422 stays among them and is only left out of the container list as long as a provider of type
// 423 is present.
TEST(SignCoreProviders, StandardTypesAndType422BesideType423AreNotListed) {
    auto p422 = std::make_shared<FakeProvider>(QStringLiteral("Prov 422"), 422, QStringList{QStringLiteral("old")});
    auto p423 = std::make_shared<FakeProvider>(QStringLiteral("Prov 423"), 423, QStringList{QStringLiteral("new")});
    auto rsa = std::make_shared<FakeProvider>(QStringLiteral("Base RSA"), 24, QStringList{QStringLiteral("rsa")});
    TSimpleSignVerify core;
    core.CryptoPort = 1;
    core.SetKeyStoreProviders({p422, rsa, p423});
    EXPECT_EQ(core.GetCryptoProvidersType(), (std::vector<int>{422, 423}));
    TContainerList list;
    core.GetContainerList(list, coListWithCert);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Text, QStringLiteral("new"));

    TSimpleSignVerify without423;
    without423.CryptoPort = 1;
    without423.SetKeyStoreProviders({p422});
    // The same list object is passed again and must end with one entry, so GetContainerList
    // replaces earlier contents instead of adding to them.
    without423.GetContainerList(list, coListWithCert);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Text, QStringLiteral("old"));
}

// Fixes the complete sequence with its arguments, since the order carries the ownership rules:
// each certificate handle is closed before the next is fetched, the enumeration before signing,
// and the message before the logout. A change to the signing steps has to be made in this list
// too.
TEST(SignCoreAvest, SignsThroughTheLibraryInItsCallOrder) {
    AvestSetup s;
    s.lib->attributeCerts = 2;
    const TContainerInfo c = s.container();
    EXPECT_TRUE(s.core->AvestLoaded());
    // Listing alone initialises the library but must not open a session.
    ASSERT_EQ(s.lib->calls, std::vector<std::string>{"AvCmInit(1)"});
    s.lib->calls.clear();
    QByteArray signature;
    TCertInfo info;
    // The password given here appears in none of the expected calls; for this library the core
    // logs in without parameters and leaves the password out.
    s.core->SignByCont(c, QStringLiteral("not passed"), "tk-1", signature, info, day(2025, 1, 1));
    EXPECT_EQ(signature, "avest signature");
    EXPECT_EQ(info.ProviderType, 420);
    EXPECT_EQ(info.CertName, QStringLiteral("Иванов Иван"));
    EXPECT_EQ(info.AttributeCertificates, (std::vector<AvHandle>{100, 101}));
    EXPECT_TRUE(s.avestProvider->signedWith.isEmpty());
    // The first AvCmEnumGet has the flag 128 and the following ones 64, and the third returns the
    // end of the list, so no attribute call follows it. AvCmGetMsg runs twice, first for the size
    // and then for the bytes.
    EXPECT_EQ(s.lib->calls, (std::vector<std::string>{
                                "AvCmLogin(0,0,1)",
                                "AvCmOpenMsg(11,tk-1,4,256)",
                                "AvCmOpenCertEnum(11,1,803,32768)",
                                "AvCmEnumGet(33,128)",
                                "AvCmMsgSetAttribute(22,803,100,0,0,0)",
                                "AvCmCloseHandle(100,0)",
                                "AvCmEnumGet(33,64)",
                                "AvCmMsgSetAttribute(22,803,101,0,0,0)",
                                "AvCmCloseHandle(101,0)",
                                "AvCmEnumGet(33,64)",
                                "AvCmCloseHandle(33,0)",
                                "AvCmMsgSign(22,34603008)",
                                "AvCmGetMsg(22,null,8192)",
                                "AvCmGetMsg(22,buffer,8192)",
                                "AvCmCloseHandle(22,0)",
                                "AvCmLogout(11,0)",
                            }));
    s.lib->calls.clear();
    // Destroying the core must release the library, seen as a second AvCmInit with another flag
    // and with no session call beside it.
    s.core.reset();
    EXPECT_EQ(s.lib->calls, std::vector<std::string>{"AvCmInit(2)"});
}

// kAvEnumEmpty means that there are no attribute certificates. The core has to go on and sign
// without them, not report the code as an error.
TEST(SignCoreAvest, NothingToEnumerateSkipsTheEnumeration) {
    AvestSetup s;
    s.lib->emptyEnum = true;
    const TContainerInfo c = s.container();
    s.lib->calls.clear();
    QByteArray signature;
    TCertInfo info;
    s.core->SignByCont(c, {}, "tk", signature, info, 0);
    for (const std::string& call : s.lib->calls)
        EXPECT_EQ(call.find("AvCmEnumGet"), std::string::npos) << call;
    EXPECT_EQ(signature, "avest signature");
}

// Fails each step of the signing sequence in turn and checks the message, the cleanup and the
// session used to ask for the error text.
TEST(SignCoreAvest, FailingCallsGiveTheLibraryTextAndStillCloseTheSession) {
    struct Case {
        // The key under which the fake looks up the failure. The name in the message can differ: a
        // failing AvCmEnumGet is reported as AvCmEnumGetAttr.
        const char* failing;
        const char* name;
        bool loggedIn;
    } cases[] = {
        {"AvCmLogin", "AvCmLogin", false},
        {"AvCmOpenMsg", "AvCmOpenMsg", true},
        {"AvCmOpenCertEnum", "AvCmOpenCertEnumAttr", true},
        {"AvCmEnumGet", "AvCmEnumGetAttr", true},
        {"AvCmMsgSetAttribute", "AvCmMsgSetAttribute", true},
        {"AvCmMsgSign", "AvCmMsgSign", true},
        {"AvCmGetMsg1", "AvCmGetMsg1", true},
        {"AvCmGetMsg2", "AvCmGetMsg2", true},
    };
    for (const Case& c : cases) {
        AvestSetup s;
        const TContainerInfo container = s.container();
        // Set only after the container has been listed, so the failure hits the signing and not
        // the setup. 0x2A is the 42 at the end of the message.
        s.lib->fail[c.failing] = kAvErrorBase + 0x2A;
        QByteArray signature;
        TCertInfo info;
        EXPECT_EQ(errorOf([&] { s.core->SignByCont(container, {}, "tk", signature, info, 0); }),
                  QStringLiteral("Ошибка Avest (%1) 42").arg(QLatin1String(c.name)))
            << c.failing;
        EXPECT_TRUE(signature.isEmpty());
        const auto& calls = s.lib->calls;
        // Logging out must be the very last call, after the error text has been fetched, because
        // that request still needs the session.
        const bool loggedOut = !calls.empty() && calls.back() == "AvCmLogout(11,0)";
        EXPECT_EQ(loggedOut, c.loggedIn) << c.failing;
        // A failed login has no session, so the error text is requested with handle 0; after a
        // login it is requested with 11.
        const std::string errorInfo = std::string("AvCmGetErrorInfo(") + (c.loggedIn ? "11" : "0") + ",42,1,8)";
        EXPECT_NE(std::find(calls.begin(), calls.end(), errorInfo), calls.end()) << c.failing;
        // The message handle exists only once AvCmOpenMsg has succeeded. The fake writes 22 even
        // when that call fails, so closing by handle value instead of by result would be noticed
        // here.
        const bool messageOpened = std::string(c.failing) != "AvCmLogin" && std::string(c.failing) != "AvCmOpenMsg";
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "AvCmCloseHandle(22,0)") != calls.end(), messageOpened)
            << c.failing;
    }
}

// A library that is not installed is no error: the same container is signed by its own provider,
// and the vendor library receives no call at all.
TEST(SignCoreAvest, WithoutTheLibraryTheContainerGoesThroughTheKeyStore) {
    AvestSetup s(false);
    const TContainerInfo c = s.container();
    EXPECT_FALSE(s.core->AvestLoaded());
    QByteArray signature;
    TCertInfo info;
    s.core->SignByCont(c, {}, "tk", signature, info, 0);
    EXPECT_EQ(signature, "key-store signature");
    EXPECT_EQ(s.avestProvider->signedWith, QStringList{QStringLiteral("avest-1")});
    EXPECT_TRUE(s.lib->calls.empty());
}

// Each way of failing to load stops the listing with a message of its own, unlike a library that
// is simply not installed. In the cases of a missing entry point and a failed initialisation the
// core must also not consider the library loaded.
TEST(SignCoreAvest, LoadingFailures) {
    {
        AvestSetup s(false, 13);
        TContainerList list;
        EXPECT_EQ(errorOf([&] { s.core->GetContainerList(list, coListWithCert); }),
                  QStringLiteral("сбой при обращении к AvestCSP : код ошибки 13"));
    }
    // AvCmImport is demanded although the signing sequence does not use it, so the core checks its
    // full set of functions when loading and not at the first use.
    struct Case {
        const char* missing;
        const char* role;
    } cases[] = {
        {"AvCmGetErrorInfo", "обработки ошибок"},
        {"AvCmLogin", "авторизации"},
        {"AvCmGetMsg", "завершения сеанса"},
        {"AvCmEnumGet", "перебора сертификатов"},
        {"AvCmImport", "импорта сертификатов в хранилище"},
    };
    for (const Case& c : cases) {
        // A fresh setup per row, so exactly one entry point is missing each time and the role in
        // the message can be tied to it.
        AvestSetup s;
        s.lib->missing.insert(c.missing);
        TContainerList list;
        EXPECT_EQ(errorOf([&] { s.core->GetContainerList(list, coListWithCert); }),
                  QStringLiteral("AVEST CSPотсутствует функция ") + QString::fromUtf8(c.role))
            << c.missing;
        EXPECT_FALSE(s.core->AvestLoaded());
        EXPECT_TRUE(s.lib->calls.empty()) << "AvCmInit must not run with an entry point missing";
    }
    {
        AvestSetup s;
        // The failure is scripted before the first listing, since that is when AvCmInit runs. The
        // message shows the code without its base: kAvErrorBase + 3 is printed as 3.
        s.lib->fail["AvCmInit"] = kAvErrorBase + 3;
        TContainerList list;
        EXPECT_EQ(errorOf([&] { s.core->GetContainerList(list, coListWithCert); }), QStringLiteral("Ошибка Avest (AvCmInit) 3"));
        EXPECT_FALSE(s.core->AvestLoaded());
    }
}
