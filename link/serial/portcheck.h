#pragma once
// Why a serial device does not open, found in one place and told in words
// for the window (Chinese) and for the command line (English).
#include <string>

namespace kp {

struct PortProblem {
    enum Kind { None, Absent, Permission, Held, StaleLock, NotATerminal, Other } kind = None;
    std::string device;   // the path as given
    long pid = 0;         // Held, StaleLock: the process named; 0 when not known
    std::string lockFile; // the lock file that holds the device, if one does
    std::string reason;   // the detail in the system's words: "a directory", "Permission denied", ...
    // Permission: who may open the device, from its owner, group and mode. The
    // group when its members may ("dialout"), otherwise the one user who may
    // ("root" for a root:root 0600 device); both "" when it is not known.
    std::string group;
    std::string owner;
};

// What the path is, without opening it: Absent, NotATerminal (anything but a
// character device, and /dev/ptmx: opening it makes a new pseudo-terminal
// that nobody listens to), or None. Never blocks.
PortProblem CheckPortPath(const std::string& device);

// Why the device does not open, for a caller whose open failed: the path
// first, then the lock files that serial programs (Qt's QSerialPort among
// them) leave in the lock directories, then an open of its own, non-blocking
// and closed at once. None when nothing is found.
PortProblem CheckPort(const std::string& device);

// For the window, portName "COM3": "COM3：设备不存在（/dev/ttyS2）", "COM3：没有权限（请把用户加入
// dialout 组）", "COM3：没有权限（只有 root 可以打开）", "COM3：已被其他程序占用（进程 1234）", ...;
// "" for None.
std::string ProblemText(const PortProblem& problem, const std::string& portName);

// For the command line: "cannot open /dev/ttyUSB0: no such device", ...; "" for None.
std::string ProblemLine(const PortProblem& problem);

} // namespace kp
