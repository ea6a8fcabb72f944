/*
 * Small helpers that turn text lists and day counts into typed values, show blocking message
 * boxes, and shape how a dialog and its input widgets behave. The widget helpers work through
 * event filters: focusOnHover and calendarOnly each create a filter object parented to the widget,
 * so it lives exactly as long as that widget and needs no cleanup by the caller. Unreadable
 * numbers and dates come back as nullopt, which leaves the choice of a default to the caller.
 */
#include "conditions/EditorSupport.h"

#include "base/AppSettings.h"
#include "core/GlobalDataModule.h"
#include "data/DayCount.h"

#include <QDateEdit>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>

namespace conditions {

std::optional<int> listInt(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// The number is tried first: "2" gives true and "0" false, while "true" falls through to the word
// test, which ignores case.
bool listBool(const QString& text) {
    const QString t = text.trimmed();
    if (const auto n = listInt(t)) return *n != 0;
    return t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

void infoBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, TGlobalDataModule::kReferenceCaption, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void errorBox(QWidget* parent, const TAppSettings& settings, const std::exception& e) {
    QMessageBox box(QMessageBox::Critical, settings.AppCaption(), QString::fromUtf8(e.what()), QMessageBox::Ok,
                    parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void setUpEditorWindow(QDialog* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    dialog->setModal(true);
    // Needs the layout to exist, so call this after setupUi. The fixed-size constraint makes the
    // dialog follow its size hint when controls are hidden or shown.
    if (dialog->layout()) dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

namespace {

class HoverFocus final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The cast relies on the filter being installed on widgets only. Returning false lets the
        // button still handle the event itself.
        if (event->type() == QEvent::Enter) static_cast<QWidget*>(watched)->setFocus(Qt::MouseFocusReason);
        return false;
    }
};

class CalendarOnly final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        // Returning true swallows the event, so the picker never sees a refused key.
        case QEvent::KeyRelease: return !passes(*static_cast<QKeyEvent*>(event));
        case QEvent::Wheel:
        case QEvent::InputMethod: return true;
        default: return false;
        }
    }

private:
    static bool passes(const QKeyEvent& k) {
        if (k.modifiers() & Qt::AltModifier) return true;
        switch (k.key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F4: return true;
        default: return false;
        }
    }
};

} // namespace

void focusOnHover(QWidget* button) { button->installEventFilter(new HoverFocus(button)); }

void calendarOnly(QDateEdit* picker) {
    auto* guard = new CalendarOnly(picker);
    picker->installEventFilter(guard);
    // The inner line edit is an object of its own, and events delivered to it do not pass the
    // picker's filter; the one guard therefore watches both.
    if (auto* edit = picker->findChild<QLineEdit*>()) edit->installEventFilter(guard);
}

QDate today() { return QDate::currentDate(); }

std::optional<QDate> recordDate(double dayCount) {
    // Written as a negated comparison so that NaN is refused along with 0 and the -1 of an unset
    // field.
    if (!(dayCount > 0)) return std::nullopt;
    return vemlo::fromDayCount(dayCount).date();
}

} // namespace conditions
