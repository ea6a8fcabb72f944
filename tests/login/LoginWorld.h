#pragma once
// The world of the login tests: key material, the stand-in exchange trusting the test CA with the
// trader petrov's certificates bound, and the trader's local signing services.
#include "exchange/ExchangeProcess.h"
#include "exchange/Seed.h"
#include "exchange/localsign/IdCardService.h"
#include "exchange/localsign/LocalCryptoService.h"
#include "exchange/localsign/TestPki.h"
#include "login/ClientLoginThreads.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace loginworld {

inline constexpr int kPetrov = 3;     // the buyer whose certificates are bound
inline constexpr int kPetrovFirm = 3;
inline const QByteArray kCryptoKeyPassword = "Kl-2024!x";

// A loopback port nobody listens on (bound, then released).
inline int closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

struct World {
    QTemporaryDir dir;
    localsign::Identity ca, petrov, card, unbound, strangerCa, stranger;
    std::unique_ptr<exchange::ExchangeProcess> ex;
    std::unique_ptr<localsign::LocalCryptoService> crypto;
    std::unique_ptr<localsign::IdCardService> idCard;

    QString file(const QString& name) const { return dir.filePath(name); }

    // A key folder holding one PKCS#12 file of the identity (empty password unless given; a protected
    // file keeps its certificate readable under the friendly name).
    QString keyFolder(const QString& name, const localsign::Identity& id, const QByteArray& password = {},
                      const QString& friendlyName = {}) const {
        const QString folder = file(QStringLiteral("keys-") + name);
        QDir().mkpath(folder);
        const localsign::Pkcs12Options options =
            password.isEmpty() ? localsign::Pkcs12Options{} : localsign::Pkcs12Options{false, friendlyName};
        EXPECT_TRUE(localsign::writePkcs12(folder + QStringLiteral("/") + name + QStringLiteral(".p12"), id, password,
                                           options));
        return folder;
    }

    World() {
        using namespace localsign;
        ca = makeCa({QStringLiteral("Тестовый УЦ биржи"), QStringLiteral("Биржа")});
        petrov = makeCertificate(ca, {QStringLiteral("Петров Сергей Александрович"), QStringLiteral("ОАО «СтальИнвест»")});
        card = makeCertificate(ca, {QStringLiteral("Петров Сергей (ID-карта)"), QString()});
        unbound = makeCertificate(ca, {QStringLiteral("Сидоров Пётр"), QStringLiteral("ООО «Чужая фирма»")});
        strangerCa = makeCa({QStringLiteral("Посторонний УЦ"), QStringLiteral("Никто")});
        stranger = makeCertificate(strangerCa, {QStringLiteral("Петров Сергей Александрович"), QString()});
        EXPECT_TRUE(writeFile(file(QStringLiteral("ca.pem")), certificatePem(ca.cert.get())));
        EXPECT_TRUE(writeFile(file(QStringLiteral("petrov.pem")), certificatePem(petrov.cert.get())));
        EXPECT_TRUE(writeFile(file(QStringLiteral("card.pem")), certificatePem(card.cert.get())));
        EXPECT_TRUE(writePkcs12(file(QStringLiteral("crypto.p12")), petrov, kCryptoKeyPassword,
                                {false, QStringLiteral("Петров Сергей Александрович")}));

        exchange::ExchangeProcess::Options o;
        o.extraArgs = {QStringLiteral("--trusted-ca"), file(QStringLiteral("ca.pem")),
                       QStringLiteral("--bind-certificate"), QStringLiteral("petrov=") + file(QStringLiteral("petrov.pem")),
                       QStringLiteral("--bind-certificate"), QStringLiteral("petrov=") + file(QStringLiteral("card.pem"))};
        ex = std::make_unique<exchange::ExchangeProcess>(o);
        ex->start();

        crypto = std::make_unique<LocalCryptoService>(
            std::vector<LocalCryptoService::Entry>{{file(QStringLiteral("crypto.p12")), {}}});
        EXPECT_TRUE(crypto->start()) << crypto->loadError().toStdString();
        idCard = std::make_unique<IdCardService>(certificatePem(card.cert.get()), keyPem(card.key.get()));
        EXPECT_TRUE(idCard->start());
    }

    // Signing settings: the given key folder (empty: an empty one), the crypto service when asked for.
    login::TLocalSigningSettings signing(const QString& keyFolder, bool withCryptoService) const {
        login::TLocalSigningSettings s;
        s.KeyFolder = keyFolder.isEmpty() ? file(QStringLiteral("no-keys")) : keyFolder;
        s.CryptoPort = withCryptoService ? crypto->port() : closedPort();
        s.CryptoSendTimeOut = 5;
        s.CryptoReciveTimeOut = 5;
        s.IdCardReaderURL = idCard->url();
        return s;
    }

    static World& instance() { return *current(); }
    static std::unique_ptr<World>& current() {
        static std::unique_ptr<World> w;
        return w;
    }
};

// Made once per test program, inside the application's lifetime (before QApplication goes away).
class WorldEnvironment : public ::testing::Environment {
public:
    void SetUp() override { World::current() = std::make_unique<World>(); }
    void TearDown() override { World::current().reset(); }
};

} // namespace loginworld
