#pragma once
// TFormSplashVOZovizi: the small modal window "Ожидайте, идет проверка обновлений..." shown while
// TUpdateThread asks the update service. It starts the worker when shown and closes when the worker
// reports; the trader cannot close it.
//
// Threading contract: user-interface thread only.
#include "core/WaitingWindow.h"
#include "update/UpdateComp.h"

#include <memory>

class TUpdateThread;

class TFormSplashVOZovizi : public vemlo::WaitingWindow {
    Q_OBJECT

public:
    explicit TFormSplashVOZovizi(const TUpdateCheckInputs& inputs, QWidget* parent = nullptr);
    ~TFormSplashVOZovizi() override;

    // The outcome: the service's code and text, or 1 and the error's text.
    int ErrCode() const { return FErrCode; }
    const QString& ErrMsg() const { return FErrMsg; }

protected:
    void startWork() override;

private:
    void GetDataFromForm(QString& SoftwareID, QString& Version, QString& URL, QString& Proxy, QString& ProxyUserName,
                         QString& ProxyPassword);
    void SendDataToForm(const QString& ErrMsg, int ErrCode);
    void SendErrorToForm(const std::exception& ErrorObject);

    TUpdateCheckInputs FInputs;
    int FErrCode = 0;
    QString FErrMsg;
    std::unique_ptr<TUpdateThread> FThread; // joined when the window goes
};

// The real windows of the update check.
class TUpdateWidgetDialogs : public TUpdateDialogs {
public:
    void RunSplash(const TUpdateCheckInputs& inputs, int& code, QString& text) override;
    void ShowError(const QString& caption, const QString& text) override;
    bool AskYesNo(const QString& caption, const QString& text) override;
};
