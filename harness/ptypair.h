#pragma once
// A real pseudo-terminal pair, two serial "ends" joined by socat, as a test
// stand-in for a null-modem cable. Both ends appear as symlinks in a folder.
#include <QProcess>
#include <QString>

namespace kptest {

class PtyPair {
public:
    // Creates DIR/nameA and DIR/nameB; waits (bounded) until both exist.
    PtyPair(const QString& dir, const QString& nameA = "lineA", const QString& nameB = "lineB");
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return ok_; }
    QString pathA() const { return pathA_; }
    QString pathB() const { return pathB_; }
    QString deviceA() const; // the /dev/pts/N behind pathA

    // The baud rate the line of end A is set to, read from the kernel's termios.
    // Uses a descriptor opened before anyone else opens the end.
    long BaudA() const;
    // The byte size, parity and stop bits of end A as "8N1" style text.
    QString FrameA() const;

    // Ends the pair: both ends go away (the serial device disappears).
    void Close();

private:
    void Note(const char* what) const;

    QProcess socat_;
    QString pathA_, pathB_;
    int watchA_ = -1;
    bool ok_ = false;
};

// This process's descriptor of `device` (a /dev/pts/N), found through /proc;
// -1 if none. What a serial control or transport holds, for a look at its driver.
int DescriptorOf(const QString& device);

} // namespace kptest
