#pragma once
// Drives modal dialogs from a test: steps run when the named top-level window appears.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join("|").toStdString() << ']'; }

namespace testdrive {

inline QWidget* shownWindow(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// Runs step once the window called name is shown (looked for every 10 ms for up to timeoutMs).
inline void whenShown(const QString& name, std::function<void(QWidget*)> step, int timeoutMs = 20000) {
    auto* timer = new QTimer;
    auto elapsed = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, name, step, elapsed, timeoutMs] {
        *elapsed += 10;
        QWidget* w = shownWindow(name);
        if (!w && *elapsed < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        if (w)
            step(w);
    });
    timer->start(10);
}

// Waits, processing events, until pred holds; false after timeoutMs.
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = 20000) {
    return QTest::qWaitFor(pred, timeoutMs);
}

} // namespace testdrive
