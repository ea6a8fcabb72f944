/*
 * Carries the window messages over Qt's event system, queued or delivered at once.
 */
#include "core/WindowMessages.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

namespace vemlo {

bool WindowMessageEvent::isWindowMessage(const QEvent* event) {
    const int t = int(event->type());
    // Needs consecutive numbers, here 1025 to 1030.
    return t >= WM_PERIOD_STATE_REQUEST && t <= WM_NEW_MESSAGES;
}

void postMessage(QObject* receiver, WindowMessage message, qintptr wParam) {
    Q_ASSERT(receiver);
    // The queue deletes the event, hence the heap.
    QCoreApplication::postEvent(receiver, new WindowMessageEvent(message, wParam));
}

bool sendMessage(QObject* receiver, WindowMessage message, qintptr wParam) {
    Q_ASSERT(receiver);
    Q_ASSERT(receiver->thread() == QThread::currentThread());
    // sendEvent() takes no ownership, so the stack serves.
    WindowMessageEvent event(message, wParam);
    return QCoreApplication::sendEvent(receiver, &event);
}

} // namespace vemlo
