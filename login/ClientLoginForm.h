#pragma once
// TfmClientLogin: the login dialog with its three methods (certificate, identity card, password).
// User-interface thread only; the login itself runs on one of the workers of ClientLoginThreads.h.
#include "login/ClientLoginThreads.h"

#include <QDialog>

#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace login {

enum TLoginMode { lmUndefined, lmPassword, lmEDS, lmIDCard };

class TfmClientLogin : public QDialog {
    Q_OBJECT
public:
    using WorkerList = std::vector<std::unique_ptr<TClientLoginWorker>>;

    // abandoned: where a worker still running at cancel or destruction is parked until it ends (its owner
    // joins it); may be null, then the dialog joins it itself.
    TfmClientLogin(const QString& caption, const QString& softwareID, const QString& version,
                   const QString& loginURL, const QString& proxy, const QString& proxyUserName,
                   const QString& proxyPassword, TLocalSigningSettings signing, WorkerList* abandoned,
                   QWidget* parent = nullptr);
    ~TfmClientLogin() override;

    TLoginMode LoginMode() const { return FLoginMode; }
    bool IsLoginInProcess() const { return FIsLoginInProcess; }
    const QString& SessionKey() const { return FSessionKey; }
    int TraderID() const { return FTraderID; }
    int FirmID() const { return FFirmID; }
    int Role() const { return FRole; }

    void RefreshCertificatesList();
    // Asks for the password of a key-folder file the empty password does not open (user-interface thread;
    // false = cancelled). Empty: the key-password dialog with this dialog's caption.
    void SetKeyPasswordPrompt(PasswordPrompt prompt) { FKeyPasswordPrompt = std::move(prompt); }

    static const QString kWaitItem;
    static const QString kNoCertificatesItem;
    static const QString kRefreshFailedItem;

public Q_SLOTS:
    void reject() override; // Cancel, Esc and the window button: abandons a running login

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildUi();
    void setMode(TLoginMode mode);
    void CorrectInterface();
    void ApplyCertificateSelection();
    void CheckIsEnoughDataToLogin();
    void SetLoginInProcess(bool running);
    void ButtonLoginClick();
    void ProvideLoginData(TLoginInputs& in) const;
    void ReceiveLoginData(const TLoginResult& result);
    void ReceiveLoginError(const QString& message, int code);
    void parkWorker();
    const TContainerListItem* selectedCertificate() const;

    TLoginMode FLoginMode = lmUndefined;
    bool FIsInEditMode = false;
    bool FCertificateEntries = false; // the list holds certificates, not a hint
    TContainerList FCertificatesList;
    bool FIsLoginInProcess = false;
    QString FSoftwareID, FVersion, FLoginURL, FProxy, FProxyUserName, FProxyPassword;
    QString FSessionKey;
    int FTraderID = 0, FFirmID = 0, FRole = 0;
    TLocalSigningSettings FSigning;
    WorkerList* FAbandoned = nullptr;
    std::unique_ptr<TClientLoginWorker> FWorker;
    PasswordPrompt FKeyPasswordPrompt;

    QFrame* PanelLoginByEDS = nullptr;
    QFrame* PanelLoginByIDCard = nullptr;
    QFrame* PanelLoginByPassword = nullptr;
    QRadioButton* RadioButtonLoginByEDS = nullptr;
    QRadioButton* RadioButtonLoginByIDCard = nullptr;
    QRadioButton* RadioButtonLoginByPassword = nullptr;
    QComboBox* ComboBoxLoginByEDSCertificateID = nullptr;
    QToolButton* ButtonRefreshCertificateList = nullptr;
    QLabel* LabelLoginByEDSCertificatePassword = nullptr;
    QLineEdit* EditLoginByEDSCertificatePassword = nullptr;
    QLabel* ImageCardReader = nullptr;
    QLabel* ImageCardReaderDisabled = nullptr;
    QList<QLabel*> FIDCardLabels;
    QLineEdit* EditLoginByPasswordUserName = nullptr;
    QLineEdit* EditLoginByPasswordUserPassword = nullptr;
    QPushButton* ButtonLogin = nullptr;
    QPushButton* ButtonCancel = nullptr;
};

} // namespace login
