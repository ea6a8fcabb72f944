#pragma once
// A key-store provider: what a CryptoAPI provider offers the signing core (containers, their
// certificates, the personal store's certificates bound to them, signing). The PKCS#12 key folder is the
// one provider on Linux; tests add their own.
#include "login/ContainerInfo.h"

#include <QDateTime>
#include <QStringList>

#include <vector>

namespace login {

// A certificate of the personal store with the key-provider information that binds it to a container.
struct StoreCertificate {
    QByteArray Der;
    QString DisplayName;
    QString ContainerName; // the container's unique name
    int ProviderType = 0;
};

class IKeyStoreProvider {
public:
    virtual ~IKeyStoreProvider() = default;
    virtual QString Name() const = 0;
    virtual int Type() const = 0;
    // Unique container names; false when the enumeration ended early on a failure (names holds what was read).
    virtual bool EnumContainers(QStringList& names) = 0;
    // Fills ContainerName, ProviderName, KeySpecification and the container certificate; throws ECryptoError
    // when the container cannot be opened.
    virtual void OpenContainer(const QString& fqcn, TContainerInfo& info) = 0;
    // Certificates of the personal store whose container can be opened silently.
    virtual std::vector<StoreCertificate> StoreCertificates() = 0;
    // A detached DER CMS signature with the container's key and the certificate certDer; throws ECryptoError.
    virtual QByteArray Sign(const TContainerInfo& container, const QString& password, const QByteArray& data,
                            const QByteArray& certDer, const QDateTime& signingTime) = 0;
};

} // namespace login
