#pragma once
// TClientLogin: the login component. Execute shows the login dialog and, after a successful login, holds
// the session key and the trader's identifiers. User-interface thread only.
#include "login/ClientLoginForm.h"

#include <QString>

namespace login {

class TClientLogin {
public:
    TClientLogin() = default;
    ~TClientLogin(); // joins workers abandoned by a cancelled dialog
    TClientLogin(const TClientLogin&) = delete;
    TClientLogin& operator=(const TClientLogin&) = delete;

    QString Caption;
    QString SoftwareID;
    QString LoginURL;
    QString Proxy;
    QString ProxyUserName;
    QString ProxyPassword;
    // Where the signing workers find the local crypto service, the identity-card service and the key folder.
    TLocalSigningSettings LocalSigning;
    // Asks for a key-folder certificate's password on the user-interface thread; empty: the key-password
    // dialog.
    PasswordPrompt KeyPasswordPrompt;

    const QString& SessionKey() const { return FSessionKey; }
    int TraderID() const { return FTraderID; }
    int FirmID() const { return FFirmID; }
    int Role() const { return FRole; }

    // Clears SessionKey and runs ShowLoginDialog; true when a login succeeded.
    bool Execute();

    // Refuses an empty login address or software identifier with its message; otherwise the modal dialog.
    bool ShowLoginDialog(const QString& caption, const QString& softwareID, const QString& loginURL,
                         const QString& proxy, const QString& proxyUserName, const QString& proxyPassword,
                         QString& sessionKey, int& traderID, int& firmID, int& role);

private:
    QString FSessionKey;
    int FTraderID = 0, FFirmID = 0, FRole = 0;
    TfmClientLogin::WorkerList FAbandoned;
};

} // namespace login
