#pragma once
// The signing core: one container list over the workstation's key stores, the local crypto service and
// the identity card, and one signing operation. A core is used by one thread at a time.
#include "login/AvestLibrary.h"
#include "login/CertInfo.h"
#include "login/ContainerInfo.h"
#include "login/KeyStoreProvider.h"
#include "login/Pkcs12KeyStore.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace login {

class TSimpleSignVerify {
public:
    TSimpleSignVerify();
    ~TSimpleSignVerify();
    TSimpleSignVerify(const TSimpleSignVerify&) = delete;
    TSimpleSignVerify& operator=(const TSimpleSignVerify&) = delete;

    // Properties.
    QString About = QStringLiteral("VESK ZidivuZARedez v0.8");
    QString CryptoServer = QStringLiteral("127.0.0.1");
    int CryptoPort = 49018;
    int CryptoSendTimeOut = 300;   // seconds
    int CryptoReciveTimeOut = 600; // seconds
    QString IdCardReaderURL;
    QString KeyFolder = Pkcs12KeyStore::DefaultFolder(); // read when the providers are examined
    PasswordPrompt KeyPasswordPrompt;                     // for key-folder files the empty password does not open

    // Key-store providers instead of the key folder (tests, other platforms); before the first use.
    void SetKeyStoreProviders(std::vector<std::shared_ptr<IKeyStoreProvider>> providers);
    void SetAvestLoader(std::shared_ptr<IAvestLoader> loader);

    // Provider types above 24; loads the Avest library when an Avest provider is installed.
    std::vector<int> GetCryptoProvidersType();
    void GetContainerList(TContainerList& list, TSignContainerList mode);
    void GetContainerInfo(const QString& fqcn, TContainerInfo& info, int providerType);
    // signingTime: a day count taken as it stands (the server's clock); 0 = the local clock now.
    // Throws ECryptoError for key-store failures, soap::GeneralError with the route's text otherwise.
    void SignByCont(const TContainerInfo& container, const QString& password, const QByteArray& text,
                    QByteArray& signature, TCertInfo& certificateInfo, double signingTime);
    // The identity-card service's answer as it stands; the provider type is 424. The time is not used.
    void SignByIDCard(const QByteArray& text, QString& encodedSignature, int& providerType, double signingTime);

    static QString EncodeMIME(const QByteArray& bytes);

    bool AvestLoaded() const { return avest_ != nullptr; }

private:
    void ensureExamined();
    std::vector<std::shared_ptr<IKeyStoreProvider>> activeProviders();
    IKeyStoreProvider* providerFor(int type, const QString& name);
    void loadAvest();
    void signWithAvest(const TContainerInfo& container, const QByteArray& text, QByteArray& signature,
                       TCertInfo& certificateInfo);
    [[noreturn]] void raiseAvest(AvHandle session, std::uint32_t code, const char* call);

    std::vector<std::shared_ptr<IKeyStoreProvider>> providers_;
    bool providersSet_ = false;
    std::shared_ptr<IAvestLoader> avestLoader_;
    bool examined_ = false;
    bool hasAvest_ = false;
    bool has423_ = false;
    std::shared_ptr<IAvestLibrary> avest_; // the process-wide library, while this core uses it
    bool loadedAvestHere_ = false;
};

} // namespace login
