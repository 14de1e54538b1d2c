#include "harness/ptypair.h"

#include "harness/lineinfo.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace kptest {

PtyPair::PtyPair(const QString& dir, const QString& nameA, const QString& nameB)
    : pathA_(dir + "/" + nameA), pathB_(dir + "/" + nameB) {
    // With -d -d socat tells when both ends exist: it has made the links and
    // starts carrying bytes. Its other lines are passed on to our stderr.
    socat_.setReadChannel(QProcess::StandardError);
    socat_.start("socat", {"-d", "-d", "pty,rawer,link=" + pathA_, "pty,rawer,link=" + pathB_});
    if (!socat_.waitForStarted(5000)) return;
    QDeadlineTimer deadline(5000);
    bool started = false;
    while (!started && !deadline.hasExpired() && socat_.state() == QProcess::Running) {
        if (!socat_.canReadLine() && !socat_.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            continue;
        while (socat_.canReadLine() && !started) {
            const QByteArray line = socat_.readLine();
            started = line.contains("starting data transfer loop");
            if (!line.contains(" N ")) std::fputs(line.constData(), stderr);
        }
    }
    if (!started || !QFileInfo::exists(pathA_) || !QFileInfo::exists(pathB_)) return;
    watchA_ = ::open(pathA_.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ok_ = watchA_ >= 0;
    Note("open");
}

PtyPair::~PtyPair() {
    Close();
}

void PtyPair::Close() {
    if (watchA_ >= 0) {
        ::close(watchA_);
        Note("close");
    }
    watchA_ = -1;
    if (socat_.state() != QProcess::NotRunning) {
        socat_.terminate();
        if (!socat_.waitForFinished(3000)) {
            socat_.kill();
            socat_.waitForFinished(3000);
        }
    }
}

void PtyPair::Note(const char* what) const {
    // Under CTest the check after the suite tells a lock file of these ends
    // (LCK..pts_N) from one of another program's by this list: "open" or
    // "close", the time in ms since the epoch, and the two devices.
    const QString run = qEnvironmentVariable("KP_TEST_RUN_DIR");
    if (run.isEmpty()) return;
    QFile list(run + "/ptys");
    if (!list.open(QIODevice::Append)) return;
    list.write(QString("%1 %2 %3 %4\n")
                   .arg(what)
                   .arg(QDateTime::currentMSecsSinceEpoch())
                   .arg(deviceA(), QFileInfo(pathB_).canonicalFilePath())
                   .toLocal8Bit());
}

QString PtyPair::deviceA() const {
    return QFileInfo(pathA_).canonicalFilePath();
}

long PtyPair::BaudA() const {
    return LineBaud(watchA_);
}

QString PtyPair::FrameA() const {
    return QString::fromStdString(LineFrame(watchA_));
}

int DescriptorOf(const QString& device) {
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == device) return fd.fileName().toInt();
    return -1;
}

} // namespace kptest
