#pragma once
// TfmBackground: the borderless waiting window "Ожидайте, идет получение данных..." of the notice
// board. It starts TMessageBoardThread when shown and closes when the worker reports: with success and
// the response, or after one message box with the error.
//
// Threading contract: user-interface thread only.
#include "core/WaitingWindow.h"
#include "noticeboard/MessageBoard.h"

#include <exception>
#include <memory>
#include <string>

class TMessageBoardThread;

class TfmBackground : public vemlo::WaitingWindow {
    Q_OBJECT

public:
    explicit TfmBackground(const TMessageBoardInputs& inputs, QWidget* parent = nullptr);
    ~TfmBackground() override;

    const std::string& Response() const { return FResponse; }

protected:
    void startWork() override;

private:
    void SendErrorToComponent(const std::exception& ErrorObject, int ErrorCode);

    TMessageBoardInputs FInputs;
    std::string FResponse;
    std::unique_ptr<TMessageBoardThread> FThread; // joined when the window goes
};
