#pragma once
// Waiting for a condition in end-to-end tests: events are processed while
// waiting, and the wait is bounded.
#include <QtTest/QTest>

#include <functional>

namespace kptest {

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace kptest
