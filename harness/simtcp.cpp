/*
 * Runs kp7316-sim on a loopback TCP port and learns the URL from the line it prints; a second
 * class writes COMn entry files holding such a URL. ok_ is set last, so url_ and port_ are filled
 * whenever it is true.
 */
#include "harness/simtcp.h"
#include "harness/wait.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

namespace kptest {

SimTcp::SimTcp(bool modbusTcp, const SimOptions& o) {
    if (!tmp_.isValid()) return;
    QStringList args{"--tcp-listen", "127.0.0.1:0",
                     "--state",      tmp_.path() + "/state",
                     "--address",    QString::number(o.address),
                     "--lux",        QString::number(o.lux),
                     "--temp",       QString::number(o.temp),
                     "--humidity",   QString::number(o.humidity)};
    if (modbusTcp) args << "--modbus-tcp";
    if (o.fixed) args << "--fixed";
    args << o.extraArgs;
    const QByteArray out = StartAndReadLine(sim_, KP_BIN_DIR "/kp7316-sim", args);
    // "kp7316-sim: serving tcp://127.0.0.1:40123 (RTU over TCP), address 1"
    static const QRegularExpression serving(R"(^kp7316-sim: serving (\S+://127\.0\.0\.1:(\d+)) )");
    // Group 1 is the whole URL, group 2 the port, 40123 in the sample above. The closing space in
    // the pattern rejects a line cut off within the port number.
    const QRegularExpressionMatch m = serving.match(QString::fromUtf8(out));
    if (!m.hasMatch()) return;
    url_ = m.captured(1);
    port_ = static_cast<uint16_t>(m.captured(2).toUInt());
    ok_ = true;
}

// The process is ended here, before the members go and tmp_ removes the folder with its state
// file.
SimTcp::~SimTcp() {
    if (sim_.state() == QProcess::NotRunning) return;
    sim_.terminate();
    if (!sim_.waitForFinished(3000)) {
        sim_.kill();
        sim_.waitForFinished(3000);
    }
}

void SimTcp::KillSimulator() {
    if (sim_.state() == QProcess::NotRunning) return;
    sim_.kill();
    sim_.waitForFinished(3000);
}

int SimTcp::Register(int reg) const {
    QFile f(tmp_.path() + "/state");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QString key = QString("reg %1 ").arg(reg);
    while (!f.atEnd()) {
        // The space put back after trimming lets a line without a value match too, which gives 0.
        // Key "reg 4 " takes 17 from "reg 4 17" but passes over "reg 40 17".
        const QString line = QString::fromLatin1(f.readLine()).trimmed() + ' ';
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().toInt();
    }
    return -1;
}

UrlEntry::UrlEntry(const QString& programDir, int com, const QString& url)
    : path_(programDir + QString("/COM%1").arg(com)) {
    // The old entry may be a symlink to a device; opening it for writing would follow the link
    // instead of making a file.
    QFile::remove(path_);
    QFile f(path_);
    ok_ = f.open(QIODevice::WriteOnly) && f.write(url.toUtf8() + "\n") > 0;
}

UrlEntry::~UrlEntry() {
    QFile::remove(path_);
}

} // namespace kptest
