/*
 * Lists the containers that can sign and signs data through one of several routes. Key store
 * providers, the Avest library and the crypto service each serve a route, chosen in SignByCont
 * from the container's provider type and name; ID card signing is a separate call. The routes
 * depend on a scan of the providers, which sets flags and loads the Avest library when a
 * provider's name calls for it. Listing repeats the scan, and SignByCont runs it if it is still
 * due. The loaded Avest library is shared by the process under a mutex.
 */
#include "login/SignCore.h"

#include "data/DayCount.h"
#include "login/CryptoApiErrors.h"
#include "login/CryptoServiceClient.h"
#include "login/IDCardClient.h"
#include "soap/Errors.h"

#include <QDateTime>

#include <algorithm>
#include <mutex>

namespace login {
namespace {

const QString kEmptyText = QStringLiteral("Нельзя подписывать пустые файлы");

// The vendor library's entry points are shared by the whole process.
std::mutex gAvestMutex;
// Set only after a library has passed the entry point check and AvCmInit, so a non-null pointer
// means it is ready for use. Access needs gAvestMutex.
std::shared_ptr<IAvestLibrary> gAvest;

bool isAvestName(const QString& name) { return name.toUpper().contains(QLatin1String("AVEST CSP")); }

QDateTime signingDateTime(double signingTime) {
    if (signingTime == 0) {
        // Zero stands for now. The local clock reading is relabelled as UTC without conversion, so
        // 15:00 on the user's clock stays 15:00 in the result.
        const QDateTime now = QDateTime::currentDateTime();
        return QDateTime(now.date(), now.time(), Qt::UTC);
    }
    return vemlo::fromDayCount(signingTime);
}

} // namespace

TSimpleSignVerify::TSimpleSignVerify() : avestLoader_(systemAvestLoader()) {}

TSimpleSignVerify::~TSimpleSignVerify() {
    // Only an object that initialised the library in loadAvest gets here; one that merely picked
    // up the shared gAvest leaves it alone.
    if (loadedAvestHere_ && avest_) {
        std::lock_guard lock(gAvestMutex);
        avest_->AvCmInit(2);
        if (gAvest == avest_)
            gAvest.reset();
    }
}

void TSimpleSignVerify::SetKeyStoreProviders(std::vector<std::shared_ptr<IKeyStoreProvider>> providers) {
    providers_ = std::move(providers);
    // An empty list also counts as set, so activeProviders will not add the default store.
    // Clearing examined_ makes the next ensureExamined scan the new providers.
    providersSet_ = true;
    examined_ = false;
}

void TSimpleSignVerify::SetAvestLoader(std::shared_ptr<IAvestLoader> loader) { avestLoader_ = std::move(loader); }

std::vector<std::shared_ptr<IKeyStoreProvider>> TSimpleSignVerify::activeProviders() {
    if (!providersSet_) {
        // Created on first use, so KeyFolder and KeyPasswordPrompt must be set before then; the
        // store keeps the folder it was built with.
        providers_ = {std::make_shared<Pkcs12KeyStore>(KeyFolder, KeyPasswordPrompt)};
        providersSet_ = true;
    }
    std::vector<std::shared_ptr<IKeyStoreProvider>> kept;
    // Types of 24 or less are dropped here, which puts them out of reach for scanning, listing and
    // lookup alike.
    for (const auto& p : providers_)
        if (p->Type() > 24)
            kept.push_back(p);
    return kept;
}

// An exact name match wins; otherwise the first provider of the type is returned, so a container
// with an unfamiliar provider name still gets one. Null means that no active provider has the
// type. The caller does not own the pointer: providers_ keeps the object alive after the temporary
// list is gone, until the providers are replaced.
IKeyStoreProvider* TSimpleSignVerify::providerFor(int type, const QString& name) {
    IKeyStoreProvider* byType = nullptr;
    for (const auto& p : activeProviders()) {
        if (p->Type() != type)
            continue;
        if (name.isEmpty() || p->Name() == name)
            return p.get();
        if (!byType)
            byType = p.get();
    }
    return byType;
}

// The library's own text for the code, then the call and the code's offset from the library's base.
static QString avestErrorText(IAvestLibrary& av, AvHandle session, std::uint32_t code, const char* call) {
    char buffer[1024] = {};
    // One byte less than the buffer is offered, and the returned length is capped to the same
    // 1023, so a larger reported length cannot cause a read past the end.
    std::uint32_t length = sizeof buffer - 1;
    QString text;
    if (av.AvCmGetErrorInfo(session, code, 1, buffer, &length, 8) == 0)
        text = QString::fromLocal8Bit(buffer, qsizetype(std::min<std::uint32_t>(length, sizeof buffer - 1)));
    while (text.endsWith(QChar(0)))
        text.chop(1);
    // Both sides are widened to signed 64 bits, so a code below the base gives a negative number
    // instead of wrapping. A code 5 above the base from AvCmLogin ends the text with (AvCmLogin)
    // 5.
    return text + QStringLiteral(" (") + QLatin1String(call) + QStringLiteral(") ") +
           QString::number(qint64(code) - qint64(kAvErrorBase));
}

// The text is built before the exception unwinds the caller, so signWithAvest's session has not
// yet been logged out when the library is asked about the code.
void TSimpleSignVerify::raiseAvest(AvHandle session, std::uint32_t code, const char* call) {
    throw soap::GeneralError(avestErrorText(*avest_, session, code, call));
}

void TSimpleSignVerify::loadAvest() {
    // Held through loading and initialising, so two objects cannot initialise the library at once;
    // the later one takes the shared copy.
    std::lock_guard lock(gAvestMutex);
    if (gAvest) {
        avest_ = gAvest;
        return;
    }
    int systemError = 0;
    std::shared_ptr<IAvestLibrary> lib = avestLoader_ ? avestLoader_->Load(systemError) : nullptr;
    if (!lib) {
        // No library with an error code is a failed load and is raised; no library with code 0 is
        // the ordinary case of a machine without it.
        if (systemError != 0)
            throw soap::GeneralError(QStringLiteral("сбой при обращении к AvestCSP : код ошибки ") +
                                     QString::number(systemError));
        return; // not installed: the Avest containers go through the key store
    }
    int count = 0;
    const AvestEntryPoint* points = avestEntryPoints(&count);
    // Missing functions are reported before AvCmInit is called. A throw from either step leaves
    // gAvest and avest_ empty, so the next scan tries again.
    for (int i = 0; i < count; ++i)
        if (!lib->HasEntryPoint(points[i].name))
            throw soap::GeneralError(QStringLiteral("AVEST CSPотсутствует функция ") + QString::fromUtf8(points[i].role));
    if (const std::uint32_t rc = lib->AvCmInit(1))
        throw soap::GeneralError(avestErrorText(*lib, 0, rc, "AvCmInit"));
    gAvest = lib;
    avest_ = lib;
    loadedAvestHere_ = true;
}

std::vector<int> TSimpleSignVerify::GetCryptoProvidersType() {
    std::vector<int> types;
    // The flags are rebuilt from nothing, so a replaced provider leaves no trace in them. Types
    // come out without duplicates in provider order: 423, 422, 423 gives 423, 422.
    hasAvest_ = false;
    has423_ = false;
    for (const auto& p : activeProviders()) {
        if (std::find(types.begin(), types.end(), p->Type()) == types.end())
            types.push_back(p->Type());
        if (isAvestName(p->Name()))
            hasAvest_ = true;
        if (p->Type() == 423)
            has423_ = true;
    }
    if (hasAvest_ && !avest_)
        loadAvest();
    examined_ = true;
    return types;
}

void TSimpleSignVerify::ensureExamined() {
    if (!examined_)
        GetCryptoProvidersType();
}

void TSimpleSignVerify::GetContainerInfo(const QString& fqcn, TContainerInfo& info, int providerType) {
    info = {};
    info.FQCN = fqcn;
    info.ProviderType = providerType;
    // The empty name makes providerFor return the first provider of this type.
    IKeyStoreProvider* provider = providerFor(providerType, {});
    if (!provider)
        throw ECryptoError(0x80090014); // NTE_BAD_PROV_TYPE
    provider->OpenContainer(fqcn, info);
    info.IsPasswordSet = true;
}

void TSimpleSignVerify::GetContainerList(TContainerList& list, TSignContainerList mode) {
    list.clear();
    // Scans anew instead of calling ensureExamined, so has423_ is current for the test below. A
    // failed Avest load is thrown from here, with the list already empty.
    GetCryptoProvidersType();
    for (const auto& provider : activeProviders()) {
        if (provider->Type() == 422 && has423_)
            continue;
        QStringList names;
        try {
            provider->EnumContainers(names); // a failure ends this provider early; the list keeps what it has
        } catch (const std::exception&) {
        }
        for (const QString& name : names) {
            TContainerListItem item{name, {}};
            try {
                item.Info.FQCN = name;
                item.Info.ProviderType = provider->Type();
                provider->OpenContainer(name, item.Info);
                item.Info.IsPasswordSet = true;
            } catch (const std::exception&) {
                // stays in the list without a container certificate
            }
            list.push_back(std::move(item));
        }
    }

    // Store certificates attach only to containers already listed, and both name and provider type
    // must match, since two providers may use the same name. If several match one container, the
    // last one stays.
    if (!list.empty() && mode != coListOnlyContainerCert) {
        for (const auto& provider : activeProviders()) {
            std::vector<StoreCertificate> store;
            try {
                store = provider->StoreCertificates();
            } catch (const std::exception&) {
                continue;
            }
            for (const StoreCertificate& cert : store)
                for (TContainerListItem& item : list)
                    if (item.Text == cert.ContainerName && item.Info.ProviderType == cert.ProviderType) {
                        item.Info.CertStor = cert.Der;
                        item.Info.CertStorName = cert.DisplayName;
                        item.Info.IsCertInStor = true;
                    }
        }
    }
    // Placed after the store pass has filled CertStor and before the filter tests
    // CertData.IsAvailable.
    for (TContainerListItem& item : list)
        item.Info.UpdateCertData();

    // Walks backwards so that erasing an entry does not shift those still to be visited. coListAll
    // keeps everything, coListWithoutCert keeps entries with no certificate in the container, and
    // the other modes keep entries whose certificate is available.
    for (auto i = qsizetype(list.size()) - 1; i >= 0; --i) {
        const TContainerInfo& info = list[size_t(i)].Info;
        const bool remove = mode == coListWithoutCert ? info.IsCertInCont
                            : mode == coListAll       ? false
                                                      : !info.CertData.IsAvailable;
        if (remove)
            list.erase(list.begin() + i);
    }

    std::vector<TCertificateInfo> certificates;
    QString error;
    // Service certificates are added after the filter, so mode does not affect them. When the call
    // returns false its error text is dropped and the local list stands.
    if (CSGetCertificateList(certificates, error, CryptoServer, CryptoReciveTimeOut, CryptoSendTimeOut, CryptoPort)) {
        for (const TCertificateInfo& c : certificates) {
            TContainerListItem item;
            item.Text = c.CertSubjectName();
            item.Info.ContainerName = item.Text;
            item.Info.ProviderType = kCryptoServiceProviderType;
            item.Info.ProviderName = kCryptoServiceProviderName;
            item.Info.IsPasswordSet = true;
            item.Info.FQCN = c.IDCertificate;
            list.push_back(std::move(item));
        }
    }
}

void TSimpleSignVerify::SignByCont(const TContainerInfo& container, const QString& password, const QByteArray& text,
                                   QByteArray& signature, TCertInfo& certificateInfo, double signingTime) {
    signature.clear();
    if (text.isEmpty())
        throw soap::GeneralError(kEmptyText);
    // The scan is what fills avest_; without it, an Avest container on a fresh object would go to
    // the key store route below.
    ensureExamined();

    if (container.ProviderType == kCryptoServiceProviderType) {
        QString error;
        TCertificateInfo signer;
        if (!CSSignStream(container.FQCN, password, text, CryptoReciveTimeOut, CryptoSendTimeOut, CryptoPort,
                          CryptoServer, error, signer, signature, signingTime))
            throw soap::GeneralError(error);
        certificateInfo.Describe(signer, container.ProviderType);
        certificateInfo.SigningTime = signingTime;
        return;
    }

    // With no library loaded, an Avest container falls through to the provider lookup instead of
    // failing here.
    if (isAvestName(container.ProviderName) && avest_) {
        signWithAvest(container, text, signature, certificateInfo);
        certificateInfo.SigningTime = signingTime;
        return;
    }

    IKeyStoreProvider* provider = providerFor(container.ProviderType, container.ProviderName);
    if (!provider)
        throw ECryptoError(NTE_BAD_KEYSET);
    // Sign needs the certificate's DER bytes, so a container listed without a certificate is
    // refused before the provider is called.
    if (!container.CertData.IsAvailable)
        throw ECryptoError(CRYPT_E_NOT_FOUND);
    signature = provider->Sign(container, password, text, container.CertData.CertEncodedData,
                               signingDateTime(signingTime));
    certificateInfo.Describe(container.CertData.CertEncodedData, container.ProviderType);
    certificateInfo.SigningTime = signingTime;
}

void TSimpleSignVerify::signWithAvest(const TContainerInfo& container, const QByteArray& text, QByteArray& signature,
                                      TCertInfo& certificateInfo) {
    IAvestLibrary& av = *avest_;
    certificateInfo.Describe(container.CertData.CertEncodedData, container.ProviderType);

    AvHandle session = 0;
    if (const auto rc = av.AvCmLogin(0, 0, &session, 1))
        raiseAvest(0, rc, "AvCmLogin");
    AvHandle message = 0;
    // Runs on every exit from here on, throws included. The references let it see the message
    // handle that is set later, and the message is closed before its session is logged out.
    struct Close {
        IAvestLibrary& av;
        AvHandle& session;
        AvHandle& message;
        ~Close() {
            if (message)
                av.AvCmCloseHandle(message, 0);
            av.AvCmLogout(session, 0);
        }
    } close{av, session, message};

    AvHandle opened = 0;
    if (const auto rc = av.AvCmOpenMsg(session, text.constData(), std::uint32_t(text.size()), &opened, 256))
        raiseAvest(session, rc, "AvCmOpenMsg");
    message = opened; // only a handle the library gave is closed

    const std::uint32_t enumParams[2] = {kAvAttributeCertificate, 0};
    AvHandle enumeration = 0;
    const auto enumRc = av.AvCmOpenCertEnum(session, 1, enumParams, &enumeration, 32768);
    // kAvEnumEmpty is a normal outcome: the message is then signed without attribute certificates.
    if (enumRc != 0 && enumRc != kAvEnumEmpty)
        raiseAvest(session, enumRc, "AvCmOpenCertEnumAttr");
    if (enumRc == 0) {
        // The inner scope closes the enumeration before the message is signed, and also when a
        // call in the loop throws.
        struct CloseEnum {
            IAvestLibrary& av;
            AvHandle h;
            ~CloseEnum() { av.AvCmCloseHandle(h, 0); }
        } closeEnum{av, enumeration};
        // The first request uses flag 128 and later ones 64. With two certificates the calls are
        // 128, 64, 64, and the third returns kAvEnumEnd.
        for (std::uint32_t flags = 128;; flags = 64) {
            AvHandle cert = 0;
            const auto rc = av.AvCmEnumGet(enumeration, &cert, flags);
            if (rc == kAvEnumEnd)
                break;
            if (rc != 0)
                raiseAvest(session, rc, "AvCmEnumGetAttr");
            const auto setRc = av.AvCmMsgSetAttribute(message, kAvAttributeCertificate, cert, 0, 0, 0);
            if (setRc != 0) {
                // This handle has no guard object, so it must be closed by hand before the throw.
                av.AvCmCloseHandle(cert, 0);
                raiseAvest(session, setRc, "AvCmMsgSetAttribute");
            }
            certificateInfo.AttributeCertificates.push_back(cert);
            av.AvCmCloseHandle(cert, 0);
        }
    }

    if (const auto rc = av.AvCmMsgSign(message, 0x2100000))
        raiseAvest(session, rc, "AvCmMsgSign");
    // Two calls are needed: the first, with a null buffer, yields the size to allocate, and the
    // second fills the buffer.
    std::uint32_t length = 0;
    if (const auto rc = av.AvCmGetMsg(message, nullptr, &length, 8192))
        raiseAvest(session, rc, "AvCmGetMsg1");
    QByteArray buffer(qsizetype(length), '\0');
    if (const auto rc = av.AvCmGetMsg(message, buffer.data(), &length, 8192))
        raiseAvest(session, rc, "AvCmGetMsg2");
    // The second call may report a different length: 3000 then 2950 keeps 2950 bytes, while a
    // larger figure is capped at the buffer. The output is assigned only now, so an earlier throw
    // leaves it empty.
    buffer.truncate(qsizetype(std::min<std::uint32_t>(length, std::uint32_t(buffer.size()))));
    signature = buffer;
}

void TSimpleSignVerify::SignByIDCard(const QByteArray& text, QString& encodedSignature, int& providerType,
                                     double signingTime) {
    (void)signingTime;
    if (text.isEmpty())
        throw soap::GeneralError(kEmptyText);
    providerType = kIdCardProviderType;
    // The card client is given Base64 text, not the raw bytes. providerType is already set at this
    // point, so it stays changed if the client throws.
    encodedSignature = TIDCardOperation(IdCardReaderURL).SignStringIdCard(EncodeMIME(text));
}

// Standard alphabet with padding and no line breaks: the bytes 1, 2, 3 give AQID.
QString TSimpleSignVerify::EncodeMIME(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64Encoding));
}

} // namespace login
