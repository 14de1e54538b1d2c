#pragma once
// A simulated sensor at the end of a pseudo-terminal line: socat joins two
// pseudo-terminals, kp7316-sim serves one end, the client under test opens
// the other.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace kpbench {

// The readings the simulator is started with, and what a client reads back.
inline constexpr int kLux = 1234;
inline constexpr int kTemp = 2350;     // hundredths of a degree
inline constexpr int kHumidity = 4520; // hundredths of a percent

class SimulatedLine {
public:
    // baud paces the simulator's replies at 10 bits a byte; 0 sends them at once.
    SimulatedLine(const QString& simulator, int baud);
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString clientEnd() const { return clientEnd_; }

private:
    static void Stop(QProcess& process);

    QTemporaryDir dir_;
    QString clientEnd_, simEnd_;
    QProcess socat_, sim_;
    int holdFd_ = -1;
    QString error_;
};

} // namespace kpbench
