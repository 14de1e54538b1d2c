#pragma once
// Other programs on a serial port: one holding it (kp7316-holdport) for the
// life of the object, stopped with SIGTERM, which it handles by closing the
// port, so that no lock file is left behind; and the lock file that a program
// killed on purpose leaves.
#include <QProcess>
#include <QString>

namespace kptest {

class PortHolder {
public:
    // Starts the holder and waits (bounded) until it has the port open.
    explicit PortHolder(const QString& device);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // Whether it holds the port; when not, it has said why on standard error.
    bool ok() const { return ok_; }
    qint64 pid() const { return pid_; }

private:
    QProcess process_;
    qint64 pid_ = 0;
    bool ok_ = false;
};

// Removes the lock file (LCK..pts_N in the lock directory) that a program
// killed with SIGKILL left for device, when the process it names is gone.
void RemoveStaleLock(const QString& device);

} // namespace kptest
