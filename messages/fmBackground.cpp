/*
 * Runs one notice request behind a frameless modal waiting window. The first show event starts the
 * worker, which takes its inputs from FInputs and reports through one of two callbacks: a response
 * is stored and the dialog accepted, an error is shown and the dialog rejected. FInProcess is set
 * from the start until that report and holds off both Escape and closing.
 */
#include "messages/fmBackground.h"

#include "messages/MessageBoardThread.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

TfmBackground::TfmBackground(const TMessageBoardInputs& inputs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), FInputs(inputs) {
    setObjectName(QStringLiteral("fmBackground"));
    setWindowTitle(inputs.Caption);
    setModal(true);
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain); // a borderless window still needs an edge
    lblWait = new QLabel(QStringLiteral("Ожидайте, идет получение данных..."), frame);
    lblWait->setObjectName(QStringLiteral("lblWait"));
    lblWait->setAlignment(Qt::AlignCenter);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(24, 18, 24, 18);
    inner->addWidget(lblWait);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    setFixedSize(sizeHint().expandedTo(QSize(320, 70)));
}

TfmBackground::~TfmBackground() = default;

void TfmBackground::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can receive more than one show event; without this flag a later one would replace
    // the worker and repeat the request.
    if (FStarted)
        return;
    FStarted = true;
    FInProcess = true;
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
            FInProcess = false;
            accept();
        },
        [this](const std::exception& error, int code) { SendErrorToComponent(error, code); });
    FThread->start();
}

void TfmBackground::SendErrorToComponent(const std::exception& ErrorObject, int ErrorCode) {
    QString text = QString::fromUtf8(ErrorObject.what());
    // Only a positive code is put in front of the text: 404 gives "(404) ...", while -1 and 0
    // leave the text as it is.
    if (ErrorCode > 0)
        text = QStringLiteral("(%1) ").arg(ErrorCode) + text;
    QMessageBox::critical(this, windowTitle(), text, QMessageBox::Ok);
    // Cleared only after the message box is closed, so the waiting window cannot be dismissed
    // underneath it.
    FInProcess = false;
    QDialog::reject();
}

void TfmBackground::reject() {
    if (!FInProcess)
        QDialog::reject();
}

void TfmBackground::closeEvent(QCloseEvent* event) {
    if (FInProcess)
        event->ignore();
    else
        QDialog::closeEvent(event);
}
