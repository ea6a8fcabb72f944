#pragma once
// One usable signing key as the signing core lists it, and the list the login dialog shows.
#include <QByteArray>
#include <QString>

#include <vector>

namespace login {

// Provider types with a meaning of their own.
constexpr int kCryptoServiceProviderType = 99999; // a certificate of the local crypto service
constexpr int kIdCardProviderType = 424;          // the national identity card
constexpr int kPkcs12ProviderType = 100;          // the PKCS#12 key folder of this workstation
inline const QString kCryptoServiceProviderName = QStringLiteral("Contact");

struct TCertEncodedData {
    bool IsAvailable = false;
    QString CertName;
    QByteArray CertEncodedData; // DER
    int CertEncodedSize = 0;
};

struct TContainerInfo {
    QString ContainerName;
    QString FQCN;
    int ProviderType = 0;
    QString ProviderName;
    bool IsPasswordSet = false;
    int KeySpecification = 0; // 2 signature key, 1 exchange key only, 0 no usable key
    QString CertContName;
    QString CertStorName;
    QByteArray CertCont; // DER certificate found in the container
    QByteArray CertStor; // DER certificate found in the personal store
    bool IsCertInCont = false;
    bool IsCertInStor = false;
    TCertEncodedData CertData;

    // CertData from the container's certificate, else the store's, else not available.
    void UpdateCertData();
};

enum TSignContainerList { coListWithCert, coListWithoutCert, coListAll, coListOnlyContainerCert };

// An entry of the container list: its display text and the container it stands for.
struct TContainerListItem {
    QString Text;
    TContainerInfo Info;
};
using TContainerList = std::vector<TContainerListItem>;

inline void TContainerInfo::UpdateCertData() {
    CertData = {};
    if (IsCertInCont) {
        CertData = {true, CertContName, CertCont, int(CertCont.size())};
    } else if (IsCertInStor) {
        CertData = {true, CertStorName, CertStor, int(CertStor.size())};
    }
}

} // namespace login
