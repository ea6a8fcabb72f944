#pragma once
// TfmPathLoaderConnection: the small dialog shown while the path loader asks for the connections. It
// waits ConnectionDelay seconds (the trader may fix the proxy first), runs one attempt at a time on
// a TPathLoaderThread, shows the failure with tips and links, and lets the trader abort and retry.
// The system's and the default browser's proxies are looked up on a thread of the dialog's own from its
// creation, so the dialog appears at once; the proxy panel and the browser menu take them when they
// arrive, or wait for them when they are needed first.
#include "connection/BrowserProxy.h"
#include "connection/PathLoaderThread.h"

#include <QDialog>
#include <QStringList>
#include <QUrl>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTextBrowser;
class QTimer;
class QWidget;

// Where the proxies offered in the connection dialog come from; the defaults ask the system (once per
// run). The dialog calls them on its own look-up thread.
struct TProxyQueries {
    std::function<QString()> systemProxy = &GetSystemProxy;
    std::function<QString()> defaultBrowserProxy = &GetDefaultBrowserProxy;
    std::function<TBrowserKind()> defaultBrowserKind = &GetDefaultBrowserKind;
};

class TfmPathLoaderConnection : public QDialog {
    Q_OBJECT
public:
    enum TShowMode { smConnecting = 0, smAborted = 1, smError = 2 };

    // Designed panel heights and width.
    static constexpr int kStatusHeight = 64, kTipsHeight = 228, kActionHeight = 49, kProxyHeight = 127,
                         kWidth = 420;

    using ProxyQueries = TProxyQueries;

    explicit TfmPathLoaderConnection(const TProxyQueries& queries = TProxyQueries(), QWidget* parent = nullptr);
    ~TfmPathLoaderConnection() override;

    // Inputs, before the dialog is shown.
    void setAllowSetProxy(bool v) { FAllowSetProxy = v; }
    void setSoftwareID(const QString& v) { FSoftwareID = v; }
    void setMenuID(const QString& v) { FMenuID = v; }
    void setPathLoaderURL(const QStringList& v) { FPathLoaderURL = v; }
    void setSupportMail(const QString& v) { FSupportMail = v; }
    // Proxy fields: an empty proxy shows the system's (once it is known).
    void setProxyFields(const QString& proxy, const QString& user, const QString& password);
    // Starts tmrDelay (the first attempt follows when it fires).
    void startDelay(int connectionDelaySeconds);
    // Links of the tips are opened through this (the desktop's handler by default).
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { urlOpener_ = std::move(opener); }

    // Results.
    const QString& MenuList() const { return FMenuList; }
    const QString& PathList() const { return FPathList; }
    const QString& ErrorText() const { return FErrorText; }
    int ErrorCode() const { return FErrorCode; }
    TShowMode ShowMode() const { return FShowMode; }
    bool InProcess() const { return FInProcess; }
    // These wait for the look-up when it still runs.
    const QString& SystemProxy() const { return proxyFacts().systemProxy; }
    const QString& DefaultProxy() const { return proxyFacts().defaultProxy; }
    // True once the looked-up proxies are in the proxy field and the browser menu.
    bool ProxyFactsShown() const { return factsShown_; }
    // The proxy as the trader confirmed it: empty when the field shows the system's proxy.
    QString ConfirmedProxy() const;
    QString ProxyUser() const;
    QString ProxyPassword() const;
    int DelayInterval() const;

    void SetShowMode(TShowMode mode);
    void StartConnection();
    // The mail a "mailto:" link of the tips opens.
    QUrl MailLink(const QString& link) const;

    void redtTipsURLClick(const QString& url);

Q_SIGNALS:
    void showModeChanged(int mode);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TProxyFacts {
        QString systemProxy;
        QString defaultProxy;
        TBrowserKind defaultBrowserKind = brOther;
    };
    const TProxyFacts& proxyFacts() const; // waits for the look-up
    void showProxyFacts();                 // the proxy field and the browser menu, once
    void buildUi();
    void buildProxyMenu();
    void ShowErrorTips();
    void UpdateHeight();
    void abandonAttempt();
    void ProvideThreadData(QString& urls, QString& proxy, QString& proxyUser, QString& proxyPassword,
                           QString& softwareId, QString& menuId);
    void ReceivePaths(const QString& menu, const QString& paths);
    void ReceiveError(const QString& error, int code);
    void btnAbortClick();
    void btnTryAgainClick();
    void miBrowserClick(QAction* item);
    void reject() override;

    ProxyQueries queries_;
    bool FInProcess = false;
    TShowMode FShowMode = smConnecting;
    int FErrorCode = 0;
    QString FErrorText;
    QString FStatusMessage;
    // The look-up: written by its thread under factsMutex_, read on the user-interface thread once done.
    TProxyFacts facts_;
    mutable std::mutex factsMutex_;
    mutable std::condition_variable factsDone_;
    bool factsReady_ = false;
    std::thread factsThread_;
    bool factsShown_ = false;
    bool proxyFieldWaits_ = false; // the field is to show the system's proxy, not yet known
    bool FAllowSetProxy = true;
    QStringList FPathLoaderURL;
    QString FSoftwareID;
    QString FMenuID;
    QString FSupportMail;
    QString FMenuList;
    QString FPathList;
    int FAlwaysVisiblePartHeight = 0;
    int FTipsHeight = 0;
    int FProxyHeight = 0;
    bool heightSet_ = false;

    std::unique_ptr<TPathLoaderThread> thread_;
    std::vector<std::unique_ptr<TPathLoaderThread>> abandoned_;
    std::function<bool(const QUrl&)> urlOpener_;

    QWidget* pnlStatus = nullptr;
    QWidget* pnlTips = nullptr;
    QWidget* pnlProxy = nullptr;
    QWidget* pnlAction = nullptr;
    QWidget* imgConnection = nullptr;
    QLabel* imgAbort = nullptr;
    QLabel* imgError = nullptr;
    QLabel* lblStatus = nullptr;
    QTextBrowser* redtTips = nullptr;
    QGroupBox* gbProxy = nullptr;
    QLabel* lblProxyServer = nullptr;
    QLabel* lblProxyUser = nullptr;
    QLabel* lblProxyPassword = nullptr;
    QLineEdit* edtProxyServer = nullptr;
    QLineEdit* edtProxyUser = nullptr;
    QLineEdit* edtProxyPassword = nullptr;
    QPushButton* btnImportProxy = nullptr;
    QPushButton* btnAbort = nullptr;
    QPushButton* btnTryAgain = nullptr;
    QMenu* pmnuProxy = nullptr;
    QTimer* tmrDelay = nullptr;
};

// The connection dialog, modal. True when connections arrived: menu, paths and the confirmed proxy
// values are set. False when the trader closed it; errorMessage then holds the error shown, if any.
bool ShowConnectionDialog(const QString& caption, const QString& urls, int connectionDelay, QString& errorMessage,
                          QString& paths, QString& menu, QString& proxyPassword, QString& proxyUserName,
                          QString& proxy, const QString& menuId, const QString& softwareId, bool allowSetProxy,
                          const QString& supportMail = {});
