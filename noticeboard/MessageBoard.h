#pragma once
// TMessageBoard: the exchange's notice board, fetched once per start after login. The request runs on
// TMessageBoardThread while a waiting window is shown; the notices, when there are any, appear in a
// modal window that the trader closes to continue. The outcome never stops the start-up.
//
// Threading contract: user-interface thread only.
#include <QString>

#include <memory>
#include <string>

struct TMessageBoardInputs {
    QString Caption, SoftwareID, URL, Proxy, ProxyUserName, ProxyPassword;
};

// The windows of the notice board; messages/MessageBoardForms.h has the real ones.
class TMessageBoardDialogs {
public:
    virtual ~TMessageBoardDialogs() = default;
    // Shows the waiting window modally; it runs TMessageBoardThread and closes when the worker reports.
    // True with the response on success; a failure is shown by the window (one message box) first.
    virtual bool RunBackground(const TMessageBoardInputs& inputs, std::string& response) = 0;
    // The board window: caption, the notices text (CR LF line ends), "Закрыть".
    virtual void ShowBoard(const QString& caption, const QString& text) = 0;
};

class TMessageBoard {
public:
    explicit TMessageBoard(std::shared_ptr<TMessageBoardDialogs> dialogs);
    ~TMessageBoard();

    QString Caption = QStringLiteral("Доска объявлений");
    QString SoftwareID;
    QString URL; // base address of the notice service (entry 3 of the path loader's Paths)
    QString Proxy, ProxyUserName, ProxyPassword;
    // Why nothing was asked: a missing parameter; empty otherwise.
    const QString& ErrorMessage() const { return FErrorMessage; }

    // Runs the whole exchange; false in every case (the outcome does not influence the start-up).
    bool Execute();

    // The notices as shown: every LF becomes CR LF CR LF, an empty line between notices.
    static QString NoticesText(const std::string& response);

private:
    std::shared_ptr<TMessageBoardDialogs> FDialogs;
    QString FErrorMessage;
};
