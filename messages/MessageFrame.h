#pragma once
// TMessageFrame: the "Сообщения" tab, a short-message board between the session's traders and the
// broker. Its server calls go through TMessageDataModule; after every read it tells the main window how
// many messages came (WM_NEW_MESSAGES), and a message that comes while the window is not active raises a
// desktop notification (when the desktop runs a notification service).
#include "core/Screen.h"
#include "messages/MessageDataModule.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class QMenu;
class QTableWidget;
namespace Ui { class TMessageFrame; }

class TMessageFrame : public QWidget, public vemlo::TScreen {
    Q_OBJECT
public:
    // Shows a desktop notification with a title and a text; the default one raises the new-message alert
    // (vemlo::Alerts: a desktop notification and a sound as the trader chose).
    using TNotifier = std::function<void(const QString& title, const QString& text)>;

    explicit TMessageFrame(QString softwareID, QWidget* parent = nullptr);
    ~TMessageFrame() override;

    // vemlo::TScreen
    QWidget* widget() override { return this; }
    void initialise(const vemlo::TScreenContext& context) override;
    void refresh(qintptr wParam) override;
    void clear() override {}

    void InitialisationFrame(const TTraderHeader& ASoapHeader, const TAppSettings& AAppSettings,
                             const QString& ASoftwareID);
    void GetAllTradersMsg(bool ARefreshLists);
    void GetMessages();
    void GetTemplates();

    unsigned LastMessageID() const { return FLastMessageID; }
    int CurTrader() const { return FCurTrader; }
    QMenu* Templates() const { return pmTemplates; }
    void SetNotifier(TNotifier notifier) { FNotifier = std::move(notifier); }

    static constexpr int kMaxChars = 400;
    static constexpr int kEverybody = -1; // recipient "Всем"
    static constexpr int kBroker = -2;    // sender or recipient "Маклер"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetTraders(const std::string& response, bool ARefreshLists);
    void FillTradersGrid();
    // Parses the rows into FMessages; false when a row names an unknown trader (nothing recorded then).
    bool ParseMessages(const std::string& response, int& count);
    QString NameOf(int id) const;
    void ApplyRoleLayout();
    void Send();
    void SortGrid(QTableWidget* grid, int column, int& orderCol, int& orderDivision);
    void ShowError(const std::exception& e);
    void Notify(int count);
    // Runs an action unless a server call already waits; a refresh during a call runs after it.
    template <class Fn> void guarded(Fn&& fn);

    std::unique_ptr<Ui::TMessageFrame> ui;
    QMenu* pmTemplates = nullptr;
    QMenu* pmMessages = nullptr;
    std::unique_ptr<TMessageDataModule> FMessageDataModule;
    vemlo::TScreenContext FContext;
    int FRole = 0;
    QString FSoftwareID;
    int FCurTrader = 0;
    unsigned FLastMessageID = 0;
    QStringList FFirms;
    QStringList FTraders;  // 4 per trader: name, id, firm, "0"
    QStringList FMessages; // 6 per message: id, sender, recipient, time, text, other party id
    int FOrderColMsg = -1, FOrderColTr = -1;
    int FOrderDivisionMsg = 1, FOrderDivisionTr = 1;
    bool FRefreshPending = false;
    TNotifier FNotifier;
};
