/*
 * Turns program events into desktop notifications and sounds according to saved choices. raise
 * checks the mute, then the event's own choice, and uses the injected notifier or sounder if there
 * is one, otherwise the desktop. The choices and the mute are kept in memory, read by load and
 * written in full by save after a change. setSettingsFile switches to another file and reloads at
 * once. Listeners learn of events through raised and of the mute through mutedChanged.
 */
#include "widgets/Alerts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace vemlo {

namespace {

const QString kGroup = QStringLiteral("Alerts");

// Keys in the settings: stable names, not the enumeration's numbers.
const char* keyOf(AlertEvent event) {
    // There is no default label, so a compiler can warn when a new event has no key. Renaming a
    // key would lose the choice stored under the old name.
    switch (event) {
    case AlertEvent::PeriodStarted: return "PeriodStarted";
    case AlertEvent::PeriodEnded: return "PeriodEnded";
    case AlertEvent::Outbid: return "Outbid";
    case AlertEvent::DealMade: return "DealMade";
    case AlertEvent::NewMessage: return "NewMessage";
    case AlertEvent::LinkLost: return "LinkLost";
    case AlertEvent::LinkRestored: return "LinkRestored";
    }
    return "";
}

QString iconOf(AlertEvent event) {
    switch (event) {
    case AlertEvent::NewMessage: return QStringLiteral("mail-message-new");
    case AlertEvent::LinkLost: return QStringLiteral("network-offline");
    case AlertEvent::LinkRestored: return QStringLiteral("network-transmit-receive");
    case AlertEvent::Outbid: return QStringLiteral("dialog-warning");
    // The period events and a new deal share the plain information icon.
    default: return QStringLiteral("dialog-information");
    }
}

void desktopSound(AlertEvent event) {
    // Looked up each time: a player installed while the program runs is used from then on.
    const QString player = QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
    // Without the player the event stays silent and no error is shown.
    if (player.isEmpty()) return;
    QProcess::startDetached(player, {QStringLiteral("-i"), Alerts::soundName(event)});
}

// A flag as written by save(); anything else (a hand-edited or damaged file) is the default.
bool flag(const QVariant& value, bool byDefault) {
    // An INI file gives its values back as text, other storage may give a real bool, so both are
    // accepted. " TRUE " and "1" count as true, while "yes" or a missing key falls back to
    // byDefault.
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return byDefault;
}

// With no file name the settings go to the store of the application's own organisation and name.
std::unique_ptr<QSettings> open(const QString& file) {
    return file.isEmpty() ? std::make_unique<QSettings>() : std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace

Alerts& Alerts::instance() {
    static Alerts* alerts = new Alerts; // lives as long as the program: screens may raise while closing
    return *alerts;
}

Alerts::Alerts() { load(); }

QString Alerts::caption(AlertEvent event) {
    switch (event) {
    case AlertEvent::PeriodStarted: return QStringLiteral("Начало периода");
    case AlertEvent::PeriodEnded: return QStringLiteral("Окончание периода");
    case AlertEvent::Outbid: return QStringLiteral("Ваша заявка перебита");
    case AlertEvent::DealMade: return QStringLiteral("Новая сделка");
    case AlertEvent::NewMessage: return QStringLiteral("Новое сообщение");
    case AlertEvent::LinkLost: return QStringLiteral("Связь с сервером потеряна");
    case AlertEvent::LinkRestored: return QStringLiteral("Связь с сервером восстановлена");
    }
    return {};
}

QString Alerts::soundName(AlertEvent event) {
    switch (event) {
    case AlertEvent::PeriodStarted: return QStringLiteral("service-login");
    case AlertEvent::PeriodEnded: return QStringLiteral("service-logout");
    case AlertEvent::Outbid: return QStringLiteral("dialog-warning");
    case AlertEvent::DealMade: return QStringLiteral("complete");
    case AlertEvent::NewMessage: return QStringLiteral("message-new-instant");
    case AlertEvent::LinkLost: return QStringLiteral("network-connectivity-lost");
    case AlertEvent::LinkRestored: return QStringLiteral("network-connectivity-established");
    }
    // Reached only for a value outside the enumeration.
    return QStringLiteral("bell");
}

void Alerts::desktopNotify(const QString& title, const QString& text, const QString& icon) {
    // Looks for a session bus before connecting to one: either the address variable is set or the
    // socket exists, for instance /run/user/1000/bus. With neither, the notification is dropped
    // quietly.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        !QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")))
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // If no notification service is running, the call must not make the bus start one.
    call.setAutoStartService(false);
    // Order and types have to match the Notify signature, hence 0u, an unsigned id that replaces
    // no earlier notification. The final -1 leaves the display time to the desktop.
    call << QStringLiteral("Vemlodesk") << 0u << icon << title << text << QStringList() << QVariantMap() << -1;
    // send() does not wait for an answer, so a slow desktop cannot hold up the caller.
    bus.send(call);
}

void Alerts::raise(AlertEvent event, const QString& title, const QString& text) {
    // The mute also suppresses the raised signal. With the mute off, raised is emitted even when
    // both choices of the event are unticked.
    if (muted_) return;
    const AlertChoice c = choice(event);
    if (c.notify) {
        if (notifier_) notifier_(event, title, text);
        else desktopNotify(title, text, iconOf(event));
    }
    if (c.sound) {
        if (sounder_) sounder_(event);
        else desktopSound(event);
    }
    Q_EMIT raised(event, title, text);
}

AlertChoice Alerts::choice(AlertEvent event) const {
    const int i = int(event);
    // The enumeration can be cast from any int, so the index is checked before the array is used.
    // An unknown event counts as switched off.
    return i >= 0 && i < kAlertEventCount ? choices_[std::size_t(i)] : AlertChoice{false, false};
}

void Alerts::setChoice(AlertEvent event, AlertChoice choice) {
    const int i = int(event);
    if (i < 0 || i >= kAlertEventCount) return;
    // Saved even when the choice is the same as before.
    choices_[std::size_t(i)] = choice;
    save();
}

void Alerts::setMuted(bool muted) {
    // Besides sparing a write, this ends the circle with a menu item that is both set by
    // mutedChanged and calls setMuted.
    if (muted == muted_) return;
    muted_ = muted;
    save();
    Q_EMIT mutedChanged(muted_);
}

void Alerts::setSettingsFile(const QString& file) {
    // The choices in memory are replaced by those of the new file, and keys it does not have get
    // their defaults. Nothing is written to it until the next change.
    file_ = file;
    load();
}

void Alerts::setNotifier(Notifier notifier) { notifier_ = std::move(notifier); }
void Alerts::setSounder(Sounder sounder) { sounder_ = std::move(sounder); }

void Alerts::load() {
    const auto s = open(file_);
    s->beginGroup(kGroup);
    // Kept for the comparison at the end, so that listeners hear of the mute only if the file
    // changed it.
    const bool wasMuted = muted_;
    muted_ = flag(s->value(QStringLiteral("Muted")), false);
    for (int i = 0; i < kAlertEventCount; ++i) {
        const QString key = QString::fromLatin1(keyOf(AlertEvent(i)));
        // With nothing stored, each event has both notification and sound. Outbid, for example, is
        // read from Outbid/Notify and Outbid/Sound in the Alerts group.
        choices_[std::size_t(i)] = {flag(s->value(key + QStringLiteral("/Notify")), true),
                                    flag(s->value(key + QStringLiteral("/Sound")), true)};
    }
    // Emitted last, when mute and choices are both loaded. A listener that answers with setMuted
    // passes the same value and causes no save.
    if (wasMuted != muted_) Q_EMIT mutedChanged(muted_);
}

// Writes the mute and every event each time, using the same keys and defaults-free values that
// load reads back.
void Alerts::save() const {
    const auto s = open(file_);
    s->beginGroup(kGroup);
    s->setValue(QStringLiteral("Muted"), muted_);
    for (int i = 0; i < kAlertEventCount; ++i) {
        const QString key = QString::fromLatin1(keyOf(AlertEvent(i)));
        s->setValue(key + QStringLiteral("/Notify"), choices_[std::size_t(i)].notify);
        s->setValue(key + QStringLiteral("/Sound"), choices_[std::size_t(i)].sound);
    }
    // Forces the write now, so a later crash does not lose the change.
    s->sync();
}

} // namespace vemlo
