#pragma once
// A simulated sensor on a real serial line, for end-to-end tests: a socat
// pseudo-terminal pair in a folder of its own, end A mapped as COMn in a
// program directory, and kp7316-sim serving end B.
#include "harness/ptypair.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace kptest {

struct SimOptions {
    int com = 3;             // mapped as COMn
    int baud = 9600;         // line rate, also the reply pacing; 0: no pacing
    int address = 1;         // device address
    QString addresses{};     // or a bus: "1-3", a sensor at each (kp7316-sim --address LIST)
    QString tray{};          // sensors beside the line, put on it one at a time by Swap()
    bool fixed = true;       // readings stay as given (false: they drift slowly)
    int lux = 1234;          // illuminance
    int temp = 2350;         // hundredths of a degree, may be negative
    int humidity = 4520;     // hundredths of a percent
    bool strictBaud = false; // hear only requests sent at `baud`, as a real line would
    QStringList extraArgs;   // more options, e.g. {"--drop-every", "2"}
};

class SimLine {
public:
    // Starts the pair and the simulator and waits (bounded) until it serves.
    explicit SimLine(const QString& programDir, const SimOptions& options = {});
    // Stops the simulator by its pid (SIGTERM, then SIGKILL), ends the pair,
    // removes the COMn entry.
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    bool ok() const { return ok_; }
    QString comName() const { return QString("COM%1").arg(com_); } // "COM3"
    QString portPath() const { return pty_.pathA(); }              // what COMn points to
    qint64 simulatorPid() const { return sim_.processId(); }
    bool SimulatorRunning();

    // The peer vanishes at once (SIGKILL); the line stays.
    void KillSimulator();
    // The pair goes away: the device disappears (and the simulator exits).
    void ClosePty();

    // What the simulator stores, read back from its state file on each call;
    // -1 when not known. Registers 4..9, 0A04h..0A09h and 0B00h.
    int Register(int reg) const;
    int Address() const;
    // The address of every sensor, those of the tray after those of the
    // line, and which of them are on the line; empty when not known.
    std::vector<int> SensorAddresses() const;
    std::vector<int> OnlineSensors() const;
    // SIGUSR1: the sensors on the line are taken off; the next one of the
    // tray goes on once a request has found the line empty.
    void Swap();
    bool WaitForRegister(int reg, int value, int timeoutMs = 5000) const;
    bool WaitForAddress(int value, int timeoutMs = 5000) const;

private:
    int StateValue(const QString& key) const;
    std::vector<int> StateList(const QString& key) const;
    void StopSimulator();

    int com_;
    QTemporaryDir tmp_;
    PtyPair pty_{tmp_.path(), "port", "sim"};
    QString mapped_;
    QString stateFile_;
    QProcess sim_;
    bool ok_ = false;
};

} // namespace kptest
