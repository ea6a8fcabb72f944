#pragma once
// TPathLoader: asks the path service which connections this software may use and hands the chosen
// connection's addresses to the start-up. Execute shows the connection dialog (and the choice dialog
// when several connections are offered) modally on the user-interface thread.
//
// After a successful Execute: BasePath (the trading server's base address), Paths (index 0 trading
// server, 1 update service, 2 login service, 3 notice service) and MenuCaption. The proxy values the
// trader confirmed come back in Proxy, ProxyUserName and ProxyPassword (empty Proxy: the system's own).
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

enum TPathLoaderURLType { plDefault = 0, plLocal = 1, plCustom = 2 };

class TPathLoader : public QObject {
    Q_OBJECT
public:
    explicit TPathLoader(QObject* parent = nullptr);

    QString About() const { return QStringLiteral("PathLoader Client Component v2.02"); }
    void setAbout(const QString&) {} // fixed

    const QString& Caption() const { return FCaption; }
    void setCaption(const QString& v) { FCaption = v; }
    int ConnectionDelay() const { return FConnectionDelay; }
    void setConnectionDelay(int seconds) { FConnectionDelay = seconds; }
    bool AllowSetProxy() const { return FAllowSetProxy; }
    void setAllowSetProxy(bool v) { FAllowSetProxy = v; }
    const QString& SoftwareID() const { return FSoftwareID; }
    void setSoftwareID(const QString& v) { FSoftwareID = v; }
    const QString& MenuID() const { return FMenuID; }
    void setMenuID(const QString& v) { FMenuID = v; }
    TPathLoaderURLType PathLoaderURLType() const { return FPathLoaderURLType; }
    void setPathLoaderURLType(TPathLoaderURLType v) { FPathLoaderURLType = v; }
    const QStringList& PathLoaderURL() const { return FPathLoaderURL; }
    void setPathLoaderURL(const QStringList& v) { FPathLoaderURL = v; }
    const QString& Proxy() const { return FProxy; }
    void setProxy(const QString& v) { FProxy = v; }
    const QString& ProxyUserName() const { return FProxyUserName; }
    void setProxyUserName(const QString& v) { FProxyUserName = v; }
    const QString& ProxyPassword() const { return FProxyPassword; }
    void setProxyPassword(const QString& v) { FProxyPassword = v; }
    // The support mailbox named in the dialog's recommendations (a deployment setting).
    const QString& SupportMail() const { return FSupportMail; }
    void setSupportMail(const QString& v) { FSupportMail = v; }

    const QString& BasePath() const { return FBasePath; }
    const QStringList& Paths() const { return FPaths; }
    const QString& MenuCaption() const { return FMenuCaption; }
    const QString& ErrorMessage() const { return FErrorMessage; }

    // The address list text that Execute hands to the dialog (lines separated by CR LF).
    QString AddressListText() const;

    bool Execute();

    // Steps after the connection dialog: the entries of menu (choose is asked only when there are
    // several; it returns an index or -1), and the chosen entry's caption and addresses. False when
    // nothing valid was chosen.
    static bool SelectConnection(const QString& menu, const QString& paths,
                                 const std::function<int(const QStringList& entries)>& choose, QString& menuCaption,
                                 QStringList& pathList);

private:
    QString FCaption;
    int FConnectionDelay = 3;
    bool FAllowSetProxy = true;
    QString FSoftwareID;
    QString FMenuID;
    TPathLoaderURLType FPathLoaderURLType = plDefault;
    QStringList FPathLoaderURL;
    QString FProxy, FProxyUserName, FProxyPassword;
    QString FSupportMail;
    QString FBasePath;
    QStringList FPaths;
    QString FMenuCaption;
    QString FErrorMessage;
};
