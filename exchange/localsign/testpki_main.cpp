// Makes the demo's key material: vemlo-testpki --out DIR [--trader "Name"] [--firm "Firm"]
// DIR/ca.pem (the CA the stand-in login service trusts), DIR/keys/trader.p12 with its certificate beside
// it (for the key folder), DIR/crypto/trader.p12 (for the stand-in crypto service, password printed),
// DIR/card/cert.pem + key.pem (the test identity card). The password is made here and printed once.
#include "exchange/localsign/TestPki.h"

#include <QDir>

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QString out, trader = QStringLiteral("Иванов Иван Иванович"), firm = QStringLiteral("ООО «Металлоторг»");
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--out") == 0)
            out = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--trader") == 0)
            trader = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--firm") == 0)
            firm = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: %s --out DIR [--trader NAME] [--firm FIRM]\n", argv[0]);
        return 2;
    }
    using namespace localsign;
    const QDir dir(out);
    // mkpath also creates missing parents, so DIR itself need not exist, and a directory that is
    // already there counts as success. Running again into the same DIR is therefore possible.
    for (const char* sub : {"keys", "crypto", "card"})
        if (!dir.mkpath(QLatin1String(sub)))
            return 1;
    // Nine bytes are a multiple of three, so they encode to exactly 12 base64 characters with no
    // padding. The URL alphabet has - and _ in place of + and /.
    auto freshPassword = [] {
        unsigned char random[9];
        RAND_bytes(random, sizeof random);
        return QByteArray(reinterpret_cast<char*>(random), sizeof random).toBase64(QByteArray::Base64UrlEncoding);
    };
    // Two separate passwords: the trader's key goes into two PKCS#12 files, and the password of
    // one does not open the other.
    const QByteArray password = freshPassword();
    const QByteArray keyFolderPassword = freshPassword();

    // The members are filled in the order SubjectSpec declares them, so 3650 is days. The CA thus
    // outlasts the certificates below, which keep the default of 365.
    const Identity ca = makeCa({QStringLiteral("Тестовый УЦ биржи"), QStringLiteral("Биржа"), QStringLiteral("BY"), 3650});
    const Identity person = makeCertificate(ca, {trader, firm});
    const Identity card = makeCertificate(ca, {trader + QStringLiteral(" (ID-карта)"), QString()});
    // The && chain stops at the first failure and leaves the files already written in place. The
    // false in the PKCS#12 options leaves the certificate readable without the password. The CA's
    // key is not among the files.
    const bool ok = writeFile(dir.filePath(QStringLiteral("ca.pem")), certificatePem(ca.cert.get())) &&
                    writePkcs12(dir.filePath(QStringLiteral("keys/trader.p12")), person, keyFolderPassword, {false, trader}) &&
                    writeFile(dir.filePath(QStringLiteral("keys/trader.crt")), certificatePem(person.cert.get())) &&
                    writePkcs12(dir.filePath(QStringLiteral("crypto/trader.p12")), person, password, {false, trader}) &&
                    writeFile(dir.filePath(QStringLiteral("card/cert.pem")), certificatePem(card.cert.get())) &&
                    writeFile(dir.filePath(QStringLiteral("card/key.pem")), keyPem(card.key.get())) &&
                    writeFile(dir.filePath(QStringLiteral("trader.pem")), certificatePem(person.cert.get()));
    if (!ok) {
        std::fprintf(stderr, "vemlo-testpki: cannot write into %s\n", qPrintable(out));
        return 1;
    }
    // Reached only when every file was written, so a printed password belongs to a complete set.
    std::printf("crypto-service key password: %s\n", password.constData());
    std::printf("key-folder key password: %s\n", keyFolderPassword.constData());
    return 0;
}
