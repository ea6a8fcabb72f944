#include "startup/MessageBoxReactions.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

void TMessageBoxReactions::showError(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

void TMessageBoxReactions::showInfo(const QString& caption, const QString& text, bool systemModal) {
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
    if (systemModal) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void TMessageBoxReactions::terminate() {
    // Queued: when called before the event loop runs, the loop ends as soon as it starts.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
}
