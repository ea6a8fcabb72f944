#pragma once
// The alerts the main window's own events give: a period starts or ends (seen in every period state the
// top frame posts to the window), the link is lost (the retry dialog is about to open) and comes back (the
// next period state after that). It stands between the main window and its dialogs and watches the
// window's messages through an event filter, so the window's code and its timer rules stay as they are.
// User-interface thread only.
#include "core/MainFormDialogs.h"
#include "server/BrovServerClasses.h"

#include <QObject>

#include <optional>

class QMainWindow;
class TGlobalDataModule;

namespace vemlo {

class Alerts;

class TAlertWatch : public QObject, public TMainFormDialogs {
    Q_OBJECT
public:
    // inner: the dialogs the window would have had (the real boxes when null).
    TAlertWatch(TGlobalDataModule& dataModule, Alerts& alerts, TMainFormDialogs* inner = nullptr);

    // Watches the window's messages and adds the alerts' menu to its menu bar.
    void watch(QMainWindow& window);
    // One period state: the alerts of the period's start and end, and of the link coming back.
    void periodState(const TPeriodData& period);
    bool linkLost() const { return FLost; }

    // TMainFormDialogs
    void ShowError(QWidget* parent, const QString& caption, const QString& text) override;
    void ShowInformation(QWidget* parent, const QString& caption, const QString& text) override;
    bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) override;
    bool AskRetry(QWidget* parent, const QString& caption, const QString& errorText) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Seen {
        int period = 0, type = 0, state = 0;
        QString name;
    };

    TGlobalDataModule& FDataModule;
    Alerts& FAlerts;
    TMainFormDialogs* FInner;
    std::optional<Seen> FSeen; // none before the first period state: the start-up raises nothing
    bool FLost = false;
};

} // namespace vemlo
