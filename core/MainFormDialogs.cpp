/*
 * Shows the main window's questions and notices as modal boxes and reduces each answer to a bool
 * or a path. Every call blocks in its own event loop, so timers and posted messages still reach
 * the caller meanwhile.
 */
#include "core/MainFormDialogs.h"

#include "core/ErrorForm.h"

#include <QFileDialog>
#include <QMessageBox>

namespace vemlo {

void TMainFormDialogs::ShowError(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox::critical(parent, caption, text);
}

void TMainFormDialogs::ShowInformation(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox::information(parent, caption, text);
}

// Enter confirms, as Yes is the default; Escape counts as No and gives false.
bool TMainFormDialogs::AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

// Any result other than Retry counts as a refusal.
bool TMainFormDialogs::AskRetry(QWidget* parent, const QString& caption, const QString& errorText) {
    TErrorForm form(parent, caption, errorText);
    return form.Execute() == TErrorForm::Retry;
}

// Returns an empty string when the user cancels.
QString TMainFormDialogs::AskSaveFile(QWidget* parent, const QString& caption, const QString& suggested,
                                     const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

} // namespace vemlo
