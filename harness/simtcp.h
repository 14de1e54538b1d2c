#pragma once
// The simulated sensor behind a network gateway, for end-to-end tests:
// kp7316-sim --tcp-listen 127.0.0.1:0 (a port the system chose), RTU over TCP
// or Modbus TCP, and the COMn entry file that names it in a program directory.
#include "harness/simline.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

namespace kptest {

class SimTcp {
public:
    // Starts the simulator (options.com, .strictBaud and the line rate's pacing
    // do not apply) and waits (bounded) until it serves.
    explicit SimTcp(bool modbusTcp, const SimOptions& options = {});
    // Stops the simulator by its pid (SIGTERM, then SIGKILL) and removes its state file.
    ~SimTcp();
    SimTcp(const SimTcp&) = delete;
    SimTcp& operator=(const SimTcp&) = delete;

    bool ok() const { return ok_; }
    // "tcp://127.0.0.1:PORT" or "modbus-tcp://127.0.0.1:PORT", as it printed.
    QString Url() const { return url_; }
    uint16_t Port() const { return port_; }
    void KillSimulator();
    // What the simulator stores (registers 4..9, 0A04h..0A09h, 0B00h); -1 when not known.
    int Register(int reg) const;

private:
    QTemporaryDir tmp_;
    QProcess sim_;
    QString url_;
    uint16_t port_ = 0;
    bool ok_ = false;
};

// Writes a COMn entry file holding url in the program directory; removes it when destroyed.
class UrlEntry {
public:
    UrlEntry(const QString& programDir, int com, const QString& url);
    ~UrlEntry();
    UrlEntry(const UrlEntry&) = delete;
    UrlEntry& operator=(const UrlEntry&) = delete;
    bool ok() const { return ok_; }

private:
    QString path_;
    bool ok_ = false;
};

} // namespace kptest
