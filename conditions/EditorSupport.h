#pragma once
// Pieces both editors share: reading the grouped reference lists, the message boxes, the dialog frame,
// and the key guard of a date picker that changes only through its calendar.
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

class QDialog;
class QDateEdit;
class QWidget;
class TAppSettings;

namespace conditions {

// Entry `entry` of a list read in groups of `width` texts; only whole entries count.
inline int entryCount(const QStringList& list, int width) { return width > 0 ? int(list.size()) / width : 0; }
inline const QString& entryText(const QStringList& list, int width, int entry, int position) {
    return list.at(entry * width + position);
}
// A list text read as an integer; nullopt when empty or not a number.
std::optional<int> listInt(const QString& text);
// A boolean list text: a number (non-zero: yes) or the words True/False; anything else is no.
bool listBool(const QString& text);

// The information box of the editors ("Brovdesk", system-modal, stays above every window).
void infoBox(QWidget* parent, const QString& text);
// The general error report of a failed server call (the application's caption, error icon).
void errorBox(QWidget* parent, const TAppSettings& settings, const std::exception& e);

// A fixed dialog box without title-bar buttons that stays on top of other windows; the dialog centres
// itself on its parent's window when shown.
void setUpEditorWindow(QDialog* dialog);

// The mouse pointer entering `button` gives it the input focus: an entry still being typed elsewhere is
// then taken over before the click.
void focusOnHover(QWidget* button);

// The picker takes no key that would change its date (digits, arrows, deletion) nor the mouse wheel:
// the date changes only through the drop-down calendar. Focus keys, Escape, Enter and Alt shortcuts
// (Alt+Down opens the calendar) still work.
void calendarOnly(QDateEdit* picker);

// Today, and a record's date field as a date (day counts of the wire; nullopt when not above 0).
QDate today();
std::optional<QDate> recordDate(double dayCount);

} // namespace conditions
