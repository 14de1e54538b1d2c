#pragma once
// Waiting for a condition in end-to-end tests: events are handled while
// waiting, the condition is checked after each of them, and the wait is bounded.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>

namespace kptest {

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // also re-checks conditions that no event of ours announces
    wake.start(2);
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace kptest
