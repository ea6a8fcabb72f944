#pragma once
// The program's answers to what the data side asks of the user interface: message boxes, and ending
// the program once its event loop runs.
#include "core/UiReactions.h"

class TMessageBoxReactions final : public TUiReactions {
public:
    void showError(const QString& caption, const QString& text) override;
    void showInfo(const QString& caption, const QString& text, bool systemModal) override;
    void terminate() override;
};
