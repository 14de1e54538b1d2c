/*
 * Sets up a pseudo-terminal pair with socat, starts the simulator on one end and leaves the other
 * for a client. The constructor does this in strict order, each step waiting for the one before,
 * and stops at the first failure with a text in error_. The destructor takes things down in
 * reverse and copes with a setup that stopped halfway.
 */
#include "line.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace kpbench {

SimulatedLine::SimulatedLine(const QString& simulator, int baud)
    : clientEnd_(dir_.path() + "/client"), simEnd_(dir_.path() + "/sim") {
    if (!dir_.isValid()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    // Only standard error is passed through to the terminal.
    socat_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    socat_.start("socat", {"pty,rawer,link=" + clientEnd_, "pty,rawer,link=" + simEnd_});
    if (!socat_.waitForStarted(5000)) {
        error_ = "socat did not start: " + socat_.errorString();
        return;
    }
    QDeadlineTimer deadline(5000);
    // A started socat has not necessarily made its links yet, so both are polled for, up to 5 s,
    // and the wait ends early if socat exits.
    while (!QFileInfo::exists(clientEnd_) || !QFileInfo::exists(simEnd_)) {
        if (deadline.hasExpired() || socat_.state() != QProcess::Running) {
            error_ = "socat made no pseudo-terminal pair";
            return;
        }
        QThread::msleep(2);
    }
    // Kept open so that socat keeps the pair while no client has the end open.
    holdFd_ = ::open(clientEnd_.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);

    // Standard output stays with this object, because the line announcing the service is read from
    // it below.
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start(simulator, {"--device", simEnd_, "--baud", QString::number(baud), "--fixed", "--lux",
                           QString::number(kLux), "--temp", QString::number(kTemp), "--humidity",
                           QString::number(kHumidity)});
    if (!sim_.waitForStarted(5000)) {
        error_ = simulator + " did not start: " + sim_.errorString();
        return;
    }
    // The simulator prints one line once it serves the line.
    QByteArray out;
    deadline = QDeadlineTimer(10000);
    // The line may come in parts, so output is gathered until a newline, the 10 s limit or the
    // simulator's exit.
    while (!out.contains('\n') && !deadline.hasExpired() && sim_.state() == QProcess::Running) {
        sim_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        out += sim_.readAllStandardOutput();
    }
    if (!out.startsWith("kp7316-sim: serving ")) error_ = "the simulator did not start serving " + simEnd_;
}

// The simulator stops first, while its line still exists; socat goes last, after the held end is
// closed.
SimulatedLine::~SimulatedLine() {
    Stop(sim_);
    if (holdFd_ >= 0) ::close(holdFd_);
    Stop(socat_);
}

// Asks the process to end and kills it if it has not done so within 3 s. One that never started is
// left alone.
void SimulatedLine::Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace kpbench
