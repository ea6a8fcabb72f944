#pragma once
// The start-up services of the stand-in exchange: path, update, login and notice services.
#include "interfaces/LoginIntf.h"
#include "interfaces/PathLoaderSrvIntf.h"
#include "interfaces/UpdateSrvIntf.h"
#include "interfaces/VESKInfoIntf.h"

#include "soap/Dispatcher.h"

#include <QByteArray>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace exchange {

class Store;
class SessionClock;
struct Trader;

// Where each service lives below the server's base address; the path service hands these out.
struct ServicePaths {
    static constexpr const char* pathLoader = "/scripts/PathLoaderSrv.dll";
    static constexpr const char* trading = "/scripts/BrovServer.dll";
    static constexpr const char* update = "/scripts/UpdateSrv.dll";
    static constexpr const char* login = "/scripts/LoginSrv.dll";
    static constexpr const char* notices = "/scripts/VESKInfo.dll";
};

// GetDllPathAndMenu: the menus of a registered software, each with the four addresses of this server.
class PathService : public IPathLoaderSrvImpl {
public:
    PathService(Store& store, std::function<std::string()> baseUrl);
    const soap::Dispatcher& dispatcher() const { return dispatcher_; }
    bool GetDllPathAndMenu(Context& ctx, const std::string& SoftwareID, const std::string& MenuID, std::string& Menu,
                           std::string& Paths, std::string& Msg) override;

private:
    Store& store_;
    std::function<std::string()> baseUrl_;
    soap::Dispatcher dispatcher_;
};

// CheckVersionNew compares the first two numbers of the version with the current one in the store.
class UpdateService : public IUpdateSrvImpl {
public:
    UpdateService(Store& store, std::function<std::string()> baseUrl);
    const soap::Dispatcher& dispatcher() const { return dispatcher_; }
    int CheckVersionNew(Context& ctx, const std::string& strSoftwareID, const std::string& strVersion,
                        std::string& strErrMsg, int& iErrCode) override;
    std::string GetDownloadLinkNew(Context& ctx, const std::string& strSoftwareID, std::string& strErrMsg,
                                   int& iErrCode) override;

private:
    Store& store_;
    std::function<std::string()> baseUrl_;
    soap::Dispatcher dispatcher_;
};

// Who may log in by signature: the CA the service trusts and the certificate bound to each trader.
struct SignatureTrust {
    QByteArray caCertificate;                          // PEM or DER; empty: signature logins are refused
    std::vector<std::pair<int, QByteArray>> bindings;  // trader id, certificate DER
};

// Password login against the stored verifier, signature login against the trusted CA and the trader's
// bound certificate; a refusal is a SOAP fault with a Russian text.
class LoginService : public ILoginImpl {
public:
    static constexpr double kTempKeyLifeDays = 300.0 / 86400.0; // a temporary key lives five minutes

    LoginService(Store& store, SessionClock& clock);
    const soap::Dispatcher& dispatcher() const { return dispatcher_; }
    double GetServerDateTime(Context& ctx) override;
    void GetServerUTCDateTime(Context& ctx, double& ServerDateTime) override;
    void GetTempKey(Context& ctx, std::string& TempKey) override;
    void LoginByPassword(Context& ctx, const TAuthorisationData& AuthorisationData,
                         TAuthorizedUserData& AuthorizedUserData) override;
    // TempKeySignature is "<provider type>!!!<Base64 of a detached DER CMS over the temporary key>"; the key
    // must be one this service issued, unused and young; the signer must chain to the trusted CA and be
    // bound to a trader. The key is used up by the attempt whatever its outcome.
    void LoginByElectronicSignature(Context& ctx, const TAuthorisationDataEDS& AuthorisationData,
                                    TAuthorizedUserData& AuthorizedUserData,
                                    TSignerCertificateData& SignerCertificateData) override;

    void setSignatureTrust(SignatureTrust trust) { trust_ = std::move(trust); }

protected:
    Store& store_;
    SessionClock& clock_;

private:
    // Both logins end alike: a fresh session key bound to the trader, and his ids.
    TAuthorizedUserData admit(const Trader& trader);

    soap::Dispatcher dispatcher_;
    SignatureTrust trust_;
};

// GetNotices: the notices of a registered software, one per line.
class NoticeService : public IVESKInfoImpl {
public:
    explicit NoticeService(Store& store);
    const soap::Dispatcher& dispatcher() const { return dispatcher_; }
    bool GetNotices(Context& ctx, const std::string& Request, std::string& Response) override;

private:
    Store& store_;
    soap::Dispatcher dispatcher_;
};

// VersionNumber of a dotted version text: first * 100 + second; 0 with fewer than two dots.
int versionNumber(const std::string& version);

} // namespace exchange
