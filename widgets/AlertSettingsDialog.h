#pragma once
// The settings of the alerts: per event a desktop notification and a sound, and the global mute. OK
// keeps what is ticked (Alerts saves it for the next start); Cancel changes nothing.
#include <QDialog>

#include <memory>

class QMenu;
class QMenuBar;
namespace Ui { class TAlertSettingsDialog; }

namespace vemlo {

class Alerts;

class TAlertSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TAlertSettingsDialog(Alerts& alerts, QWidget* parent = nullptr);
    ~TAlertSettingsDialog() override;

    // Writes what is ticked to the alerts (what OK does).
    void apply();

    // The "Сигналы" menu of a main window: the settings dialog and the global mute.
    static QMenu* addMenu(QMenuBar* bar, Alerts& alerts);

private:
    std::unique_ptr<Ui::TAlertSettingsDialog> ui;
    Alerts& alerts_;
};

} // namespace vemlo
