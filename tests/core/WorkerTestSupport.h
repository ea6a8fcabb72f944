#pragma once
// Helpers for tests that drive workers from the test's (user-interface) thread.
#include <QTest>

#include <functional>

namespace vemlo::test {

// Runs the event loop (so that the workers' user-interface steps execute) until pred holds; gives up
// after ten seconds of real time so that a fault fails the test instead of hanging it.
inline bool pumpUntil(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 10000); }

} // namespace vemlo::test
