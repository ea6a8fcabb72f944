/*
 * Runs one login: the settings are checked, the modal dialog does the work, and its results are
 * copied out on acceptance. FAbandoned outlives the dialog, so a worker still busy when the dialog
 * closes is left there and joined later instead of holding up the interface.
 */
#include "login/ClientLogin.h"

#include "platform/VersionInfo.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace login {

TClientLogin::~TClientLogin() = default;

bool TClientLogin::Execute() {
    // The old key goes first, so a refused or cancelled login leaves it empty; the identifiers are
    // written on success alone.
    FSessionKey.clear();
    return ShowLoginDialog(Caption, SoftwareID, LoginURL, Proxy, ProxyUserName, ProxyPassword, FSessionKey,
                           FTraderID, FFirmID, FRole);
}

bool TClientLogin::ShowLoginDialog(const QString& caption, const QString& softwareID, const QString& loginURL,
                                   const QString& proxy, const QString& proxyUserName,
                                   const QString& proxyPassword, QString& sessionKey, int& traderID, int& firmID,
                                   int& role) {
    auto refuse = [&](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
        box.setObjectName(QStringLiteral("LoginRefusalBox"));
        box.exec();
        return false;
    };
    if (loginURL.isEmpty()) return refuse(QStringLiteral("Не задан путь подключения"));
    if (softwareID.isEmpty()) return refuse(QStringLiteral("Не задан идентификатор приложения"));

    // Workers that finished since the last login are dropped here, where joining them costs no
    // real wait.
    std::erase_if(FAbandoned, [](const auto& w) { return w->Finished(); });
    const QString version = platform::fileVersionString(QCoreApplication::applicationFilePath());
    TfmClientLogin dialog(caption, softwareID, version, loginURL, proxy, proxyUserName, proxyPassword, LocalSigning,
                          &FAbandoned);
    dialog.SetKeyPasswordPrompt(KeyPasswordPrompt);
    if (dialog.exec() != QDialog::Accepted) return false;
    sessionKey = dialog.SessionKey();
    traderID = dialog.TraderID();
    firmID = dialog.FirmID();
    role = dialog.Role();
    return true;
}

} // namespace login
