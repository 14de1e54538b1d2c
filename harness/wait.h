#pragma once
// Waiting for a condition in end-to-end tests: events are handled while
// waiting, the condition is checked after each of them, and the wait is bounded.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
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

// Starts program and reads its standard output up to its first line (the
// "serving ..." line of the helper programs), within timeoutMs; what came
// by then, which has no newline when it ended or said nothing in time.
inline QByteArray StartAndReadLine(QProcess& p, const QString& program, const QStringList& args,
                                   int timeoutMs = 10000) {
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForStarted(5000)) return {};
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        out += p.readAllStandardOutput();
    }
    return out;
}

} // namespace kptest
