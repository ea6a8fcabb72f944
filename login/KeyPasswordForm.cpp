/*
 * Shows a modal dialog for a key password and hands the typed text back through Ask, which
 * creates, runs and deletes it. The constructor builds the widgets, and the buttons end the dialog
 * with accept or reject. Ask has to read the edit before deleting the dialog, because the
 * destructor empties it.
 */
#include "login/KeyPasswordForm.h"

#include "login/Pkcs12KeyStore.h"
#include "platform/PasswordField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace login {

const QString TfmKeyPassword::kPrompt = QStringLiteral("Введите пароль ключа:");

TfmKeyPassword::TfmKeyPassword(const QString& caption, const QString& certificateName, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("fmKeyPassword"));
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    LabelKeyPassword = new QLabel(kPrompt, this);
    LabelKeyPassword->setObjectName(QStringLiteral("LabelKeyPassword"));
    LabelCertificateName = new QLabel(certificateName, this);
    LabelCertificateName->setObjectName(QStringLiteral("LabelCertificateName"));
    LabelCertificateName->setWordWrap(true);
    QFont bold = LabelCertificateName->font();
    bold.setBold(true);
    LabelCertificateName->setFont(bold);
    EditKeyPassword = new QLineEdit(this);
    EditKeyPassword->setObjectName(QStringLiteral("EditKeyPassword"));
    platform::makePasswordField(EditKeyPassword);
    EditKeyPassword->setMinimumWidth(300);
    LabelKeyPassword->setBuddy(EditKeyPassword);

    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelCertificateName);
    layout->addWidget(LabelKeyPassword);
    layout->addWidget(EditKeyPassword);
    layout->addLayout(buttons);
    // Taken once all rows are in the layout, since the size hint is computed from them.
    setFixedSize(sizeHint());
    EditKeyPassword->setFocus();
}

// This body runs before QWidget's destructor deletes the children, so the edit still exists here.
TfmKeyPassword::~TfmKeyPassword() {
    // The edit's own buffer goes with it; leave no copy of the typed text behind.
    EditKeyPassword->clear();
}

bool TfmKeyPassword::Ask(QWidget* parent, const QString& caption, const QString& certificateName, QString& password) {
    // Emptied before the dialog opens, so a false return leaves no earlier password with the
    // caller.
    WipePassword(password);
    // exec() runs a nested event loop in which the parent, and this dialog with it, can be
    // deleted; QPointer then turns null instead of dangling.
    QPointer<TfmKeyPassword> dialog = new TfmKeyPassword(caption, certificateName, parent);
    const bool ok = dialog->exec() == QDialog::Accepted;
    if (!dialog) return false; // its parent went away while it was open
    // OK on an empty edit counts as an answer: true with an empty password.
    if (ok) password = dialog->EditKeyPassword->text();
    delete dialog.data();
    return ok;
}

} // namespace login
