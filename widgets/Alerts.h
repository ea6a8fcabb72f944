#pragma once
// The trader's alerts: events of the floor that may deserve his attention while he looks elsewhere. Each
// event can raise a desktop notification (the freedesktop service, when one runs) and a short sound (the
// desktop's event sound through canberra-gtk-play, when installed); both are chosen per event and kept
// for the next start, with one global mute. Raising never waits for anything: the notification is sent
// without waiting for an answer and the sound player runs detached. User-interface thread only.
#include <QObject>
#include <QString>

#include <array>
#include <functional>

namespace vemlo {

enum class AlertEvent : int {
    PeriodStarted = 0,
    PeriodEnded,
    Outbid,       // the trader's own leading bid is beaten
    DealMade,     // a deal of the trader's firm
    NewMessage,
    LinkLost,
    LinkRestored,
};
constexpr int kAlertEventCount = 7;

struct AlertChoice {
    bool notify = true;
    bool sound = true;
    bool operator==(const AlertChoice&) const = default;
};

class Alerts : public QObject {
    Q_OBJECT
public:
    using Notifier = std::function<void(AlertEvent event, const QString& title, const QString& text)>;
    using Sounder = std::function<void(AlertEvent event)>;

    // The program's one instance.
    static Alerts& instance();

    // The event's name in the settings dialog.
    static QString caption(AlertEvent event);
    // The freedesktop sound theme's name of the event's sound.
    static QString soundName(AlertEvent event);
    // The desktop notification, asked over D-Bus without waiting and without starting a service: no bus
    // or no service means no notification.
    static void desktopNotify(const QString& title, const QString& text, const QString& icon);

    // Raises the event as chosen; nothing while muted.
    void raise(AlertEvent event, const QString& title, const QString& text);

    AlertChoice choice(AlertEvent event) const;
    void setChoice(AlertEvent event, AlertChoice choice); // kept at once
    bool muted() const { return muted_; }
    void setMuted(bool muted); // kept at once

    // Where the choices are kept: an ini file of its own (empty: the program's per-user settings). Reads
    // them from there.
    void setSettingsFile(const QString& file);
    // The notification and the sound (empty: the desktop's).
    void setNotifier(Notifier notifier);
    void setSounder(Sounder sounder);

Q_SIGNALS:
    // Every alert that passed the mute, whatever was chosen for it.
    void raised(vemlo::AlertEvent event, const QString& title, const QString& text);
    void mutedChanged(bool muted);

private:
    Alerts();
    void load();
    void save() const;

    QString file_;
    std::array<AlertChoice, kAlertEventCount> choices_{};
    bool muted_ = false;
    Notifier notifier_;
    Sounder sounder_;
};

} // namespace vemlo
