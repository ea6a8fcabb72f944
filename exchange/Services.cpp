/*
 * Answers the SOAP calls a client makes around start-up: where the services live, whether its
 * version is current, logging in, and notices. Each service binds itself to its own dispatcher
 * when constructed, and all of them work on the Store passed in. Calls that carry a software
 * identifier look it up trimmed before doing anything else. The path, update and notice services
 * report a refusal through their result and a text, while a refused login throws a SOAP fault.
 */
#include "exchange/Services.h"

#include "exchange/CallContext.h"
#include "exchange/Secrets.h"
#include "exchange/Seed.h"
#include "exchange/SessionClock.h"
#include "exchange/Store.h"

#include "server/TradingCodes.h"
#include "soap/Errors.h"

#include <QString>
#include <QStringList>

namespace exchange {

namespace {
const char* const kLoginRefused = "Неверное имя пользователя или пароль";

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }
} // namespace

// Only the first two parts count: "2.15.7" gives 2 * 100 + 15 = 215, and so does "2.15.9". The
// third part must exist but is not read. Ordering by this number holds while the second part stays
// below 100, since "1.100.0" and "2.0.0" both give 200.
int versionNumber(const std::string& version) {
    const QStringList parts = QString::fromStdString(version).split('.');
    if (parts.size() < 3) return 0;
    bool ok1 = false, ok2 = false;
    const int a = parts[0].trimmed().toInt(&ok1), b = parts[1].trimmed().toInt(&ok2);
    return ok1 && ok2 ? a * 100 + b : 0;
}

// ---- path service ----

PathService::PathService(Store& store, std::function<std::string()> baseUrl)
    : store_(store), baseUrl_(std::move(baseUrl)), dispatcher_(IPathLoaderSrvDesc()) {
    bindIPathLoaderSrv(dispatcher_, *this);
}

// All three outputs are cleared first, so a refusal leaves Menu and Paths empty and puts its
// reason in Msg.
bool PathService::GetDllPathAndMenu(Context&, const std::string& SoftwareID, const std::string& MenuID,
                                    std::string& Menu, std::string& Paths, std::string& Msg) {
    Menu.clear();
    Paths.clear();
    Msg.clear();
    const std::string id = trimmed(SoftwareID);
    if (id.empty() || !store_.software(id)) {
        Msg = "Программа с идентификатором " + SoftwareID + " не зарегистрирована в системе ВЕСК";
        return false;
    }
    // A blank MenuID is not refused; it selects kMenuId.
    const std::string menuId = trimmed(MenuID).empty() ? std::string(kMenuId) : trimmed(MenuID);
    const auto captions = store_.menuCaptions(id, menuId);
    if (captions.empty()) {
        Msg = "Для меню \"" + menuId + "\" нет доступных подключений";
        return false;
    }
    // Asked on each call and only once in it, so the four addresses share one base.
    const std::string base = baseUrl_();
    // Tab-separated and unlabelled: an address is known only by its position, in the order
    // trading, update, login, notices.
    const std::string line = base + ServicePaths::trading + "\t" + base + ServicePaths::update + "\t" + base +
                             ServicePaths::login + "\t" + base + ServicePaths::notices;
    // Menu and Paths stay parallel: line i of one belongs to line i of the other. Newlines go
    // between entries, so three captions give three lines and two newlines in each.
    for (std::size_t i = 0; i < captions.size(); ++i) {
        if (i) {
            Menu += '\n';
            Paths += '\n';
        }
        Menu += captions[i];
        Paths += line;
    }
    return true;
}

// ---- update service ----

UpdateService::UpdateService(Store& store, std::function<std::string()> baseUrl)
    : store_(store), baseUrl_(std::move(baseUrl)), dispatcher_(IUpdateSrvDesc()) {
    bindIUpdateSrv(dispatcher_, *this);
}

// The verdict goes out twice, as the result and in iErrCode. When the version is outdated,
// strErrMsg carries the current version number instead of an error text.
int UpdateService::CheckVersionNew(Context&, const std::string& strSoftwareID, const std::string& strVersion,
                                   std::string& strErrMsg, int& iErrCode) {
    const auto sw = store_.software(trimmed(strSoftwareID));
    if (!sw) {
        strErrMsg = "Программа не зарегистрирована на сервере обновлений";
        return iErrCode = trading::VersionCheck::Failed;
    }
    const int have = versionNumber(strVersion);
    if (have == 0) {
        strErrMsg = "Некорректный номер версии программы: \"" + strVersion + "\"";
        return iErrCode = trading::VersionCheck::Failed;
    }
    // With "2.16.0" in the store, a client at "2.15.3" compares 215 < 216 and is outdated; an
    // equal or higher number is current. A stored version that can't be read counts as 0, so a
    // positive client number then passes.
    if (have < versionNumber(sw->currentVersion)) {
        strErrMsg = sw->currentVersion;
        return iErrCode = trading::VersionCheck::Outdated;
    }
    strErrMsg.clear();
    return iErrCode = trading::VersionCheck::Current;
}

// An unregistered software and a registered one without a link get the same answer: code 1 and an
// empty string.
std::string UpdateService::GetDownloadLinkNew(Context&, const std::string& strSoftwareID, std::string& strErrMsg,
                                              int& iErrCode) {
    const auto sw = store_.software(trimmed(strSoftwareID));
    if (!sw || sw->downloadLink.empty()) {
        strErrMsg = "Нет ссылки для загрузки новой версии программы";
        iErrCode = 1;
        return {};
    }
    strErrMsg.clear();
    iErrCode = 0;
    // A link kept as a path points at this server.
    return sw->downloadLink.front() == '/' ? baseUrl_() + sw->downloadLink : sw->downloadLink;
}

// ---- login service ----

LoginService::LoginService(Store& store, SessionClock& clock)
    : store_(store), clock_(clock), dispatcher_(ILoginDesc()) {
    bindILogin(dispatcher_, *this);
}

double LoginService::GetServerDateTime(Context&) { return clock_.read().curTime; }

// Exchange time is UTC plus a fixed two hours and the value counts days, hence 2/24: 10:00 becomes
// 08:00.
void LoginService::GetServerUTCDateTime(Context&, double& ServerDateTime) {
    ServerDateTime = clock_.read().curTime - 2.0 / 24.0;
}

// Stamped with the session clock, the same clock whose time the signature login passes to
// consumeTempKey.
void LoginService::GetTempKey(Context&, std::string& TempKey) { TempKey = store_.issueTempKey(clock_.read().curTime); }

void LoginService::LoginByPassword(Context&, const TAuthorisationData& AuthorisationData,
                                   TAuthorizedUserData& AuthorizedUserData) {
    if (!store_.software(trimmed(AuthorisationData.IDApplication)))
        throw soap::RemoteError("SOAP-ENV:Client", "Программа не зарегистрирована для входа в систему ВЕСК");
    const auto trader = store_.traderByLogin(trimmed(AuthorisationData.Login));
    // Trimmed and upper-cased before the check, so a padded or lower-case form of the same text is
    // treated alike.
    const std::string hashForm = QString::fromStdString(AuthorisationData.Password).trimmed().toUpper().toStdString();
    // The same text for an unknown name and a wrong password: the answer tells nobody which names exist.
    if (!trader || !store_.checkPassword(trader->id, hashForm))
        throw soap::RemoteError("SOAP-ENV:Client", kLoginRefused);
    AuthorizedUserData = admit(*trader);
}

// Makes no check of its own: call it only once the trader has proved who he is. Refusals leave by
// exception earlier, so ErrorCode is 0 here.
TAuthorizedUserData LoginService::admit(const Trader& trader) {
    noteCallTrader(trader.id);
    TAuthorizedUserData out;
    out.SessionKey = store_.issueSessionKey(trader.id, clock_.read().curTime);
    out.IDTrader = trader.id;
    out.IDFirm = trader.firmId;
    out.IDRole = trader.role;
    out.ErrorCode = 0;
    out.IDLanguage = "ru";
    return out;
}

// ---- notice service ----

NoticeService::NoticeService(Store& store) : store_(store), dispatcher_(IVESKInfoDesc()) {
    bindIVESKInfo(dispatcher_, *this);
}

// Request holds just the software identifier. A registered software without notices gives true and
// an empty Response; on false, Response holds the reason.
bool NoticeService::GetNotices(Context&, const std::string& Request, std::string& Response) {
    const std::string id = trimmed(Request);
    if (!store_.software(id)) {
        Response = "Неизвестный идентификатор приложения: " + Request;
        return false;
    }
    Response.clear();
    for (const auto& n : store_.notices(id)) {
        if (!Response.empty()) Response += '\n';
        Response += n;
    }
    return true;
}

} // namespace exchange
