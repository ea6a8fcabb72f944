/*
 * Checks how window messages are numbered and delivered on top of Qt events. A Recorder is the
 * receiver and notes the number and parameter of each message, so the tests can tell immediate
 * sending from queued posting by what it holds before and after the queue is flushed.
 */
#include "core/WindowMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <utility>
#include <vector>

namespace vemlo {
namespace {

// Records the window messages it receives, in order.
class Recorder : public QObject {
public:
    std::vector<std::pair<int, qintptr>> received;

protected:
    bool event(QEvent* e) override {
        // This test has to come first, because the cast below is valid only for a
        // WindowMessageEvent. Other events go on to QObject so that its own handling still works.
        if (WindowMessageEvent::isWindowMessage(e)) {
            received.emplace_back(int(e->type()), static_cast<WindowMessageEvent*>(e)->wParam());
            return true;
        }
        return QObject::event(e);
    }
};

TEST(WindowMessages, NumbersContinueFromTheFirstUserMessage) {
    const std::pair<WindowMessage, int> table[] = {
        {WM_PERIOD_STATE_REQUEST, 1025}, {WM_REFRESH_DATA, 1026}, {WM_SERVER_FAULT, 1027},
        {WM_DEMAND_RESULT, 1028},        {WM_CLEAR_DATA, 1029},   {WM_NEW_MESSAGES, 1030},
    };
    for (const auto& [message, number] : table)
        EXPECT_EQ(int(message), number);
}

TEST(WindowMessages, SentMessageIsHandledBeforeTheSenderContinues) {
    Recorder r;
    EXPECT_TRUE(sendMessage(&r, WM_CLEAR_DATA));
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_EQ(r.received[0], std::make_pair(1029, qintptr(0)));
}

TEST(WindowMessages, PostedMessagesArriveLaterInTheOrderPostedWithTheirParameter) {
    Recorder r;
    postMessage(&r, WM_DEMAND_RESULT, 3);
    postMessage(&r, WM_NEW_MESSAGES, 7);
    postMessage(&r, WM_REFRESH_DATA);
    EXPECT_TRUE(r.received.empty()) << "a posted message must not be handled at once";
    // Delivers only what is queued for r, without running an event loop.
    QCoreApplication::sendPostedEvents(&r);
    const std::vector<std::pair<int, qintptr>> expected{{1028, 3}, {1030, 7}, {1026, 0}};
    EXPECT_EQ(r.received, expected);
}

TEST(WindowMessages, OtherEventTypesAreNotWindowMessages) {
    // QEvent::User is 1000, so these are 1024 and 1031, the neighbours just outside the range 1025
    // to 1030.
    QEvent before(QEvent::Type(QEvent::User + 24));
    QEvent after(QEvent::Type(QEvent::User + 31));
    QEvent timer(QEvent::Timer);
    EXPECT_FALSE(WindowMessageEvent::isWindowMessage(&before));
    EXPECT_FALSE(WindowMessageEvent::isWindowMessage(&after));
    EXPECT_FALSE(WindowMessageEvent::isWindowMessage(&timer));
}

} // namespace
} // namespace vemlo
