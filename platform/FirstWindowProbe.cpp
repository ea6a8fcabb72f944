/*
 * Installs an event filter on the application object that waits for the first expose of a visible
 * window, then reports it and ends the process from a queued timer call.
 */
#include "platform/FirstWindowProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

class FirstWindowProbe final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // `seen_` keeps later expose events from queuing the report again.
        if (!seen_ && event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isVisible()) {
                seen_ = true;
                // Queued: the expose is painted first, then the line goes out.
                QTimer::singleShot(0, [] {
                    std::fputs("first-window\n", stdout);
                    std::fflush(stdout);
                    // _Exit neither runs destructors nor is sure to flush stdio, hence the
                    // explicit flush before it.
                    std::_Exit(0);
                });
            }
        }
        return false;
    }

private:
    bool seen_ = false;
};

} // namespace

void installFirstWindowProbe() {
    if (qEnvironmentVariable("VEMLO_FIRST_WINDOW_PROBE") != QLatin1String("1") || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(new FirstWindowProbe(QCoreApplication::instance()));
}

} // namespace platform
