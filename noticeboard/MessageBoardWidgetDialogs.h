#pragma once
// The real windows of the notice board: TfmBackground while the request runs, TfmMessageBoard for the
// notices.
#include "noticeboard/MessageBoard.h"

class TMessageBoardWidgetDialogs : public TMessageBoardDialogs {
public:
    bool RunBackground(const TMessageBoardInputs& inputs, std::string& response) override;
    void ShowBoard(const QString& caption, const QString& text) override;
};
