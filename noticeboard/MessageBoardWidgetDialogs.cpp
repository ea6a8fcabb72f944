/*
 * Runs each window of the notice board modally as a local object. The response is copied out
 * before the waiting window is destroyed, and stays untouched when that window was not accepted.
 */
#include "noticeboard/MessageBoardWidgetDialogs.h"

#include "noticeboard/fmBackground.h"
#include "noticeboard/fmMessageBoard.h"

bool TMessageBoardWidgetDialogs::RunBackground(const TMessageBoardInputs& inputs, std::string& response) {
    TfmBackground background(inputs);
    if (background.exec() != QDialog::Accepted)
        return false;
    response = background.Response();
    return true;
}

void TMessageBoardWidgetDialogs::ShowBoard(const QString& caption, const QString& text) {
    TfmMessageBoard board(caption, text);
    board.exec();
}
