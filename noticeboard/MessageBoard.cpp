/*
 * Checks the address and the application identifier, has the dialogs object fetch the notices, and
 * opens the board only when the response holds more than white space. ErrorMessage is filled for a
 * missing parameter only.
 */
#include "noticeboard/MessageBoard.h"

TMessageBoard::TMessageBoard(std::shared_ptr<TMessageBoardDialogs> dialogs) : FDialogs(std::move(dialogs)) {}

TMessageBoard::~TMessageBoard() = default;

QString TMessageBoard::NoticesText(const std::string& response) {
    QString text = QString::fromStdString(response);
    text.replace(u'\n', QStringLiteral("\r\n\r\n"));
    return text;
}

bool TMessageBoard::Execute() {
    // Cleared first, so a message from an earlier run does not outlive it.
    FErrorMessage.clear();
    if (URL.isEmpty()) {
        FErrorMessage = QStringLiteral("Не задан путь подключения");
        return false;
    }
    if (SoftwareID.isEmpty()) {
        FErrorMessage = QStringLiteral("Не задан идентификатор приложения");
        return false;
    }
    std::string response;
    if (!FDialogs->RunBackground({Caption, SoftwareID, URL, Proxy, ProxyUserName, ProxyPassword}, response))
        return false;
    if (QString::fromStdString(response).trimmed().isEmpty())
        return false;
    FDialogs->ShowBoard(Caption, NoticesText(response));
    return false;
}
