#pragma once
// The retry dialog offered when the connection to the trading system is lost.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QKeyEvent;
class QPushButton;

class TErrorForm : public QDialog {
    Q_OBJECT
public:
    enum TResult { Retry, Close };

    TErrorForm(QWidget* parent, const QString& caption, const QString& errorText);

    // Modal; Retry only when the trader pressed the retry button.
    TResult Execute();

protected:
    // Escape does not end the dialog: ending it without the retry button closes the program, and
    // the dialog shows no way to do that on purpose; closing the window itself still does.
    void keyPressEvent(QKeyEvent* e) override;

private:
    QLabel* lblConnectionError;
    QPlainTextEdit* memoNote;
    QLabel* lblSystemError;
    QPlainTextEdit* memoError;
    QPushButton* btnRetry;
    QPushButton* btnClose;
    QLabel* lblRetrying;
};
