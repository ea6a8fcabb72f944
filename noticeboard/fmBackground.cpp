/*
 * Runs one notice request behind a waiting window built on WaitingWindow. startWork() creates the
 * worker, whose callbacks either store the response and accept the dialog or show the error and
 * reject it; both call finishWaiting() before closing.
 */
#include "noticeboard/fmBackground.h"

#include "noticeboard/MessageBoardThread.h"

#include <QMessageBox>

TfmBackground::TfmBackground(const TMessageBoardInputs& inputs, QWidget* parent)
    : WaitingWindow(QStringLiteral("fmBackground"), inputs.Caption, QStringLiteral("Ожидайте, идет получение данных..."),
                    320, parent),
      FInputs(inputs) {}

TfmBackground::~TfmBackground() = default;

void TfmBackground::startWork() {
    FThread = std::make_unique<TMessageBoardThread>(
        [this](QString& softwareId, QString& url, QString& proxy, QString& user, QString& password) {
            softwareId = FInputs.SoftwareID;
            url = FInputs.URL;
            proxy = FInputs.Proxy;
            user = FInputs.ProxyUserName;
            password = FInputs.ProxyPassword;
        },
        [this](const std::string& response) {
            FResponse = response;
            finishWaiting();
            accept();
        },
        [this](const std::exception& error, int code) { SendErrorToComponent(error, code); });
    FThread->start();
}

void TfmBackground::SendErrorToComponent(const std::exception& ErrorObject, int ErrorCode) {
    QString text = QString::fromUtf8(ErrorObject.what());
    // A status of 503 gives "(503) ...", while -1 and 0 add nothing.
    if (ErrorCode > 0)
        text = QStringLiteral("(%1) ").arg(ErrorCode) + text;
    QMessageBox::critical(this, windowTitle(), text, QMessageBox::Ok);
    // The wait is ended only after the trader has closed the message box.
    finishWaiting();
    QDialog::reject();
}
