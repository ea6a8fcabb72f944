/*
 * Shows the waiting window of the update check and turns the worker's callbacks into one code and
 * one text. RunSplash blocks in exec() while startWork, called by the base window, starts the
 * thread. The thread first fetches its inputs through GetDataFromForm and later reports through
 * either SendDataToForm or SendErrorToForm. Both store the outcome before they close the window,
 * so RunSplash can read it as soon as exec() returns.
 */
#include "update/FormSplashVOZovizi.h"

#include "server/TradingCodes.h"
#include "update/UpdateThread.h"

#include <QMessageBox>

TFormSplashVOZovizi::TFormSplashVOZovizi(const TUpdateCheckInputs& inputs, QWidget* parent)
    : WaitingWindow(QStringLiteral("FormSplashVOZovizi"), QStringLiteral("Ожидайте, идет проверка обновлений..."),
                    QStringLiteral("Ожидайте, идет проверка обновлений..."), 340, parent),
      FInputs(inputs) {}

TFormSplashVOZovizi::~TFormSplashVOZovizi() = default;

void TFormSplashVOZovizi::startWork() {
    // The callbacks capture this, so the thread must not outlive the window. FThread is owned here
    // for that reason, and its destructor joins.
    FThread = std::make_unique<TUpdateThread>(
        [this](QString& a, QString& b, QString& c, QString& d, QString& e, QString& f) { GetDataFromForm(a, b, c, d, e, f); },
        [this](const QString& msg, int code) { SendDataToForm(msg, code); },
        [this](const std::exception& error) { SendErrorToForm(error); });
    FThread->start();
}

void TFormSplashVOZovizi::GetDataFromForm(QString& SoftwareID, QString& Version, QString& URL, QString& Proxy,
                                          QString& ProxyUserName, QString& ProxyPassword) {
    SoftwareID = FInputs.SoftwareID;
    Version = FInputs.Version;
    URL = FInputs.URL;
    Proxy = FInputs.Proxy;
    ProxyUserName = FInputs.ProxyUserName;
    ProxyPassword = FInputs.ProxyPassword;
}

void TFormSplashVOZovizi::SendDataToForm(const QString& ErrMsg, int ErrCode) {
    FErrMsg = ErrMsg;
    FErrCode = ErrCode;
    // finishWaiting() comes before accept() on both paths, since the trader has no way to close
    // the window.
    finishWaiting();
    accept();
}

void TFormSplashVOZovizi::SendErrorToForm(const std::exception& ErrorObject) {
    // A failure also ends in accept(): the dialog result does not tell success from error, only
    // FErrCode does.
    FErrCode = trading::VersionCheck::Failed;
    FErrMsg = QString::fromUtf8(ErrorObject.what());
    finishWaiting();
    accept();
}

void TUpdateWidgetDialogs::RunSplash(const TUpdateCheckInputs& inputs, int& code, QString& text) {
    TFormSplashVOZovizi splash(inputs);
    splash.exec();
    code = splash.ErrCode();
    text = splash.ErrMsg();
}

namespace {
// System-modal: above every other window and blocking the whole program.
QMessageBox::StandardButton systemModalBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
    // The box has no parent, so the stay-on-top flag is what keeps it above the program's windows.
    QMessageBox box(icon, caption, text, buttons);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return QMessageBox::StandardButton(box.exec());
}
} // namespace

void TUpdateWidgetDialogs::ShowError(const QString& caption, const QString& text) {
    systemModalBox(QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

bool TUpdateWidgetDialogs::AskYesNo(const QString& caption, const QString& text) {
    return systemModalBox(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}
