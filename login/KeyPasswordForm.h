#pragma once
// TfmKeyPassword: asks for the password of a key-folder certificate whose file the empty password does not
// open. User-interface thread only; a login worker reaches it through its user-interface hand-over.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace login {

class TfmKeyPassword : public QDialog {
    Q_OBJECT
public:
    TfmKeyPassword(const QString& caption, const QString& certificateName, QWidget* parent = nullptr);
    ~TfmKeyPassword() override;

    // Modal; true with the typed password on OK, false (password emptied) on cancel.
    static bool Ask(QWidget* parent, const QString& caption, const QString& certificateName, QString& password);

    static const QString kPrompt;

private:
    QLabel* LabelKeyPassword = nullptr;
    QLabel* LabelCertificateName = nullptr;
    QLineEdit* EditKeyPassword = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
};

} // namespace login
