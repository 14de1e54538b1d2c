/*
 * Runs kp7316-sim on one end of a pseudo-terminal pair and links the other end into a program
 * directory as COMn. The constructor goes step by step and returns early with ok_ still false when
 * a step fails. From then on the simulator's state file is the way back: the register, address and
 * sensor queries reopen and parse it on each call, and the waiting functions poll those queries.
 */
#include "harness/simline.h"

#include "harness/wait.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <signal.h>

namespace kptest {

// tmp_ and pty_ are declared before stateFile_, so the folder and the pair exist by the time its
// path is made.
SimLine::SimLine(const QString& programDir, const SimOptions& o)
    : com_(o.com), mapped_(programDir + QString("/COM%1").arg(o.com)), stateFile_(tmp_.path() + "/state") {
    if (!tmp_.isValid() || !pty_.ok()) return;
    // The tool resolves COMn to an entry of that name in its own directory first.
    QFile::remove(mapped_);
    // link() does not replace an existing name, so an old entry has to be gone by now.
    if (!QFile::link(pty_.pathA(), mapped_)) return;

    QStringList args{"--device",   pty_.pathB(),
                     "--state",    stateFile_,
                     "--baud",     QString::number(o.baud),
                     "--address",  o.addresses.isEmpty() ? QString::number(o.address) : o.addresses,
                     "--lux",      QString::number(o.lux),
                     "--temp",     QString::number(o.temp),
                     "--humidity", QString::number(o.humidity)};
    if (o.fixed) args << "--fixed";
    if (!o.tray.isEmpty()) args << "--tray" << o.tray;
    if (o.strictBaud) args << "--peer" << pty_.pathA();
    args << o.extraArgs;
    // It prints its one line once the line is open and the state file written.
    const QByteArray out = StartAndReadLine(sim_, KP_BIN_DIR "/kp7316-sim", args);
    // Empty output, from a failed start or a silent simulator, does not match and leaves ok_
    // false.
    ok_ = out.startsWith("kp7316-sim: serving ");
}

SimLine::~SimLine() {
    StopSimulator();
    pty_.Close();
    // Compares the path text, not the resolved device, because the pair is already closed. An
    // entry that now points elsewhere stays.
    if (QFileInfo(mapped_).symLinkTarget() == QFileInfo(pty_.pathA()).absoluteFilePath())
        QFile::remove(mapped_);
}

void SimLine::StopSimulator() {
    if (sim_.state() == QProcess::NotRunning) return;
    sim_.terminate();
    if (!sim_.waitForFinished(3000)) {
        sim_.kill();
        sim_.waitForFinished(3000);
    }
}

bool SimLine::SimulatorRunning() {
    // state() changes only once QProcess has handled the exit; waitForFinished(0) picks up one
    // that has just happened, without an event loop.
    return sim_.state() != QProcess::NotRunning && !sim_.waitForFinished(0);
}

void SimLine::KillSimulator() {
    if (sim_.state() == QProcess::NotRunning) return;
    sim_.kill();
    sim_.waitForFinished(3000);
}

void SimLine::ClosePty() {
    pty_.Close();
}

int SimLine::StateValue(const QString& key) const {
    QFile f(stateFile_);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        // The space keeps "reg 1" from matching "reg 10 7". The first matching line decides, and
        // gives -1 if its value is no number.
        if (!line.startsWith(key + ' ')) continue;
        bool ok = false;
        const int v = line.mid(key.size() + 1).toInt(&ok);
        return ok ? v : -1;
    }
    return -1;
}

std::vector<int> SimLine::StateList(const QString& key) const {
    QFile f(stateFile_);
    std::vector<int> values;
    if (!f.open(QIODevice::ReadOnly)) return values;
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        // A key alone on its line is a valid empty list; "online 1 3" gives 1 and 3.
        if (line != key && !line.startsWith(key + ' ')) continue;
        for (const QString& word : line.mid(key.size()).split(' ', Qt::SkipEmptyParts))
            values.push_back(word.toInt());
    }
    return values;
}

std::vector<int> SimLine::SensorAddresses() const {
    return StateList("sensors");
}

std::vector<int> SimLine::OnlineSensors() const {
    return StateList("online");
}

void SimLine::Swap() {
    // processId() is 0 when nothing runs, and kill() with pid 0 would signal our whole process
    // group.
    if (sim_.state() == QProcess::Running) ::kill(static_cast<pid_t>(sim_.processId()), SIGUSR1);
}

int SimLine::Register(int reg) const {
    return StateValue(QString("reg %1").arg(reg));
}

int SimLine::Address() const {
    return StateValue("address");
}

bool SimLine::WaitForRegister(int reg, int value, int timeoutMs) const {
    return WaitUntil([&] { return Register(reg) == value; }, timeoutMs);
}

bool SimLine::WaitForAddress(int value, int timeoutMs) const {
    return WaitUntil([&] { return Address() == value; }, timeoutMs);
}

} // namespace kptest
