#pragma once
// TfmBackground: the borderless waiting window "Ожидайте, идет получение данных..." of the notice
// board. It starts TMessageBoardThread when shown and closes when the worker reports: with success and
// the response, or after one message box with the error.
//
// Threading contract: user-interface thread only.
#include "messages/MessageBoard.h"

#include <QDialog>

#include <exception>
#include <memory>
#include <string>

class QLabel;
class TMessageBoardThread;

class TfmBackground : public QDialog {
    Q_OBJECT

public:
    explicit TfmBackground(const TMessageBoardInputs& inputs, QWidget* parent = nullptr);
    ~TfmBackground() override;

    const std::string& Response() const { return FResponse; }
    bool InProcess() const { return FInProcess; }

    void reject() override; // Escape does not close it while the request runs

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SendErrorToComponent(const std::exception& ErrorObject, int ErrorCode);

    TMessageBoardInputs FInputs;
    std::string FResponse;
    bool FInProcess = false;
    bool FStarted = false;
    QLabel* lblWait = nullptr;
    std::unique_ptr<TMessageBoardThread> FThread; // joined when the window goes
};
