#pragma once
// The retry dialog offered when the connection to the trading system is lost.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TErrorForm : public QDialog {
    Q_OBJECT
public:
    enum TResult { Retry, Close };

    TErrorForm(QWidget* parent, const QString& caption, const QString& errorText);

    // Modal; Retry only when the trader pressed the retry button.
    TResult Execute();

private:
    QLabel* lblConnectionError;
    QPlainTextEdit* memoNote;
    QLabel* lblSystemError;
    QPlainTextEdit* memoError;
    QPushButton* btnRetry;
    QPushButton* btnClose;
    QLabel* lblRetrying;
};
