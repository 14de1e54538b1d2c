#include "harness/ptypair.h"

#include "harness/lineinfo.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace kptest {

PtyPair::PtyPair(const QString& dir, const QString& nameA, const QString& nameB)
    : pathA_(dir + "/" + nameA), pathB_(dir + "/" + nameB) {
    socat_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    socat_.start("socat", {"-d", "pty,rawer,link=" + pathA_, "pty,rawer,link=" + pathB_});
    if (!socat_.waitForStarted(5000)) return;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        if (QFileInfo::exists(pathA_) && QFileInfo::exists(pathB_)) break;
        QThread::msleep(5);
    }
    if (!QFileInfo::exists(pathA_) || !QFileInfo::exists(pathB_)) return;
    watchA_ = ::open(pathA_.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ok_ = watchA_ >= 0;
}

PtyPair::~PtyPair() {
    Close();
}

void PtyPair::Close() {
    if (watchA_ >= 0) ::close(watchA_);
    watchA_ = -1;
    if (socat_.state() != QProcess::NotRunning) {
        socat_.terminate();
        if (!socat_.waitForFinished(3000)) {
            socat_.kill();
            socat_.waitForFinished(3000);
        }
    }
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

} // namespace kptest
