#pragma once
// Typing any text, Cyrillic included, as key presses (QTest::keyClicks takes Latin-1 only).
#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace vemlo::testing_support {

inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace vemlo::testing_support
