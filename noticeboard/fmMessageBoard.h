#pragma once
// TfmMessageBoard: the notices in a read-only memo with the button "Закрыть".
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TfmMessageBoard : public QDialog {
    Q_OBJECT

public:
    // text: the notices with CR LF line ends.
    TfmMessageBoard(const QString& caption, const QString& text, QWidget* parent = nullptr);

private:
    QPlainTextEdit* mmMessages = nullptr;
    QPushButton* btnClose = nullptr;
};
