#pragma once
// The workstation's key store on Linux: PKCS#12 files (*.p12, *.pfx) in the user's key folder.
// A container is one file, its unique name the file name. Its certificate is the one the file shows
// without a password (certificates stored unencrypted, or a file protected by the empty password); a
// certificate file beside it with the same base name (*.crt, *.cer, *.pem; PEM or DER) is the
// personal store's certificate for that container.
#include "login/KeyStoreProvider.h"

#include <functional>

namespace login {

// Asks the user for the key's password when the empty one does not open it; false = cancelled.
using PasswordPrompt = std::function<bool(const QString& containerName, QString& password)>;

// Overwrites a password held in a QString and empties it, so it does not linger in freed memory.
void WipePassword(QString& password);

class Pkcs12KeyStore : public IKeyStoreProvider {
public:
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    explicit Pkcs12KeyStore(QString folder, PasswordPrompt prompt = {});

    // $VEMLO_KEY_FOLDER, else <user's config folder>/VESK/keys.
    static QString DefaultFolder();
    static QString ProviderName() { return QStringLiteral("VESK PKCS#12 Key Store"); }

    QString Name() const override { return ProviderName(); }
    int Type() const override { return kPkcs12ProviderType; }
    bool EnumContainers(QStringList& names) override;
    void OpenContainer(const QString& fqcn, TContainerInfo& info) override;
    std::vector<StoreCertificate> StoreCertificates() override;
    // password: UTF-8, as OpenSSL's own tools write PKCS#12 files. An empty password also tries the
    // file's "no password" form and then the prompt. Wrong password: SCARD_W_WRONG_CHV with the
    // key-password text (wrongKeyPasswordText), not the smart card's wrong-PIN text.
    QByteArray Sign(const TContainerInfo& container, const QString& password, const QByteArray& data,
                    const QByteArray& certDer, const QDateTime& signingTime) override;

private:
    QString pathOf(const QString& fqcn) const; // empty when the name is not a plain file name of the folder

    QString folder_;
    PasswordPrompt prompt_;
};

} // namespace login
