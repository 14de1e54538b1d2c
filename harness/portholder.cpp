#include "harness/portholder.h"

#include "harness/wait.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

#include <signal.h>

namespace kptest {

PortHolder::PortHolder(const QString& device) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(KP_BIN_DIR "/kp7316-holdport", {device});
    if (!process_.waitForStarted(5000)) return;
    pid_ = process_.processId();
    WaitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 10000);
    ok_ = process_.canReadLine() && process_.readLine() == "held\n";
}

PortHolder::~PortHolder() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill(); // leaves its lock file: the check after the suite tells
        process_.waitForFinished(5000);
    }
}

void RemoveStaleLock(const QString& device) {
    // The lock is the real device's, whatever name the program was given:
    // Qt's name for /dev/pts/7 is LCK..pts_7; /var/lock is /run/lock on Debian.
    const QString real = QFileInfo(device).canonicalFilePath();
    const QString name =
        "LCK.." +
        QString(real.isEmpty() ? device : real).remove(QRegularExpression("^/dev/")).replace('/', '_');
    for (const char* dir : {"/var/lock", "/run/lock"}) {
        QFile lock(QString(dir) + "/" + name);
        if (!lock.open(QIODevice::ReadOnly)) continue;
        const long pid = lock.readLine().trimmed().toLong();
        lock.close();
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) lock.remove();
    }
}

} // namespace kptest
