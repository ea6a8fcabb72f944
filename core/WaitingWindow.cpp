/*
 * Lays out a framed waiting text and ties the window's life to a job: the first show starts the
 * work, and closing stays blocked until the subclass reports the end.
 */
#include "core/WaitingWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace vemlo {

WaitingWindow::WaitingWindow(const QString& objectName, const QString& caption, const QString& text, int minWidth,
                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(objectName);
    setWindowTitle(caption);
    setModal(true);
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain); // a borderless window still needs an edge
    lblWait = new QLabel(text, frame);
    lblWait->setObjectName(QStringLiteral("lblWait"));
    lblWait->setAlignment(Qt::AlignCenter);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(24, 18, 24, 18);
    inner->addWidget(lblWait);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    setFixedSize(sizeHint().expandedTo(QSize(minWidth, 70)));
}

WaitingWindow::~WaitingWindow() = default;

void WaitingWindow::showEvent(QShowEvent* event) {
    // FInProcess is set before startWork(), so a subclass may call finishWaiting() from inside it.
    // FStarted keeps a later show from starting the work again.
    QDialog::showEvent(event);
    if (FStarted)
        return;
    FStarted = true;
    FInProcess = true;
    startWork();
}

void WaitingWindow::reject() {
    // Escape arrives here, while the title bar or system close arrives in closeEvent(), so both
    // need the check.
    if (!FInProcess)
        QDialog::reject();
}

void WaitingWindow::closeEvent(QCloseEvent* event) {
    if (FInProcess)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

} // namespace vemlo
