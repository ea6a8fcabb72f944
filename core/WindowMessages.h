#pragma once
// The six messages between the screens, the top status frame and the main window, as custom QEvent
// types with the numbers of the user message range (QEvent::User is 1000, so WM_USER + 1 = 1025).
// Posted messages are queued and handled later on the receiver's thread in the order posted; sent
// messages are handled before the sender continues. The second message parameter is always 0.
#include <QEvent>

class QObject;

namespace vemlo {

enum WindowMessage : int {
    WM_PERIOD_STATE_REQUEST = QEvent::User + 25, // main window -> top frame, sent: poll the period state now
    WM_REFRESH_DATA = QEvent::User + 26,         // top frame -> main window posted; main window -> screens sent
    WM_SERVER_FAULT = QEvent::User + 27,         // screen -> main window, posted: a call ended in a SOAP fault
    WM_DEMAND_RESULT = QEvent::User + 28,        // demands screens -> main window, posted: wParam 1, 2 or 3
    WM_CLEAR_DATA = QEvent::User + 29,           // main window -> screens, sent: empty the screen's tables
    WM_NEW_MESSAGES = QEvent::User + 30,         // messages screen -> main window, posted: wParam = count
};

class WindowMessageEvent final : public QEvent {
public:
    WindowMessageEvent(WindowMessage message, qintptr wParam)
        : QEvent(QEvent::Type(message)), wParam_(wParam) {}

    WindowMessage message() const { return WindowMessage(int(type())); }
    qintptr wParam() const { return wParam_; }

    // True for the six message types above (a receiver's event() can test with this first).
    static bool isWindowMessage(const QEvent* event);

private:
    qintptr wParam_;
};

// Queues the message for `receiver`; returns at once. Safe from any thread.
void postMessage(QObject* receiver, WindowMessage message, qintptr wParam = 0);

// Delivers the message to `receiver` now, on the calling thread, which must be the receiver's
// thread. Returns whether the receiver accepted it (its event() returned true).
bool sendMessage(QObject* receiver, WindowMessage message, qintptr wParam = 0);

} // namespace vemlo
