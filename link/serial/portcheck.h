#pragma once
// Why a serial device does not open, or a gateway does not take the
// connection, found in one place and told in words for the window (Chinese)
// and for the command line (English).
#include <string>

namespace kp {

struct PortProblem {
    // Gone: the device went away while it was open (a gateway: the connection closed).
    // Refused to BadAddress: a gateway named by its URL (proto/core/netaddress.h).
    enum Kind {
        None,
        Absent,
        Permission,
        Held,
        StaleLock,
        NotATerminal,
        Gone,
        Other,
        Refused,      // nothing listens at the address, or the gateway turned the connection away
        Unreachable,  // no route to the host or its network
        TimedOut,     // no answer to the connection within the connect timeout
        HostNotFound, // the host name does not resolve
        BadAddress,   // the URL is malformed (reason says how)
    } kind = None;
    std::string device;   // the path as given; a gateway's URL
    long pid = 0;         // Held, StaleLock: the process named; 0 when not known
    std::string lockFile; // the lock file that holds the device, if one does
    std::string reason;   // the detail in the system's words: "a directory", "Permission denied", ...
    // Permission: who may open the device, from its owner, group and mode. The
    // group when its members may ("dialout"), otherwise the one user who may
    // ("root" for a root:root 0600 device); both "" when it is not known.
    std::string group;
    std::string owner;
};

// The device a path leads to, its symlinks resolved: the one name by which
// its lock file is made, whatever name (a COMn entry, a link of a link) it
// was opened by. The path as it is when it does not resolve.
std::string RealDevice(const std::string& path);

// Holds an open terminal exclusively (TIOCEXCL): a further open of it fails
// with EBUSY (but for a process with CAP_SYS_ADMIN, which the lock file of
// the real device stops). False when the descriptor is no terminal.
bool HoldExclusively(int fd);

// Whether another living process holds the device by a lock file under the
// name it was reached by or under the real device's: Held (with the pid) or
// StaleLock when one does, None otherwise. Checked before opening, so that
// two names of one device never open it twice.
PortProblem LockedElsewhere(const std::string& path);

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
// a gateway: "COM3：连接被拒绝（10.0.0.5:4001）", "COM3：主机不可达（…）", "COM3：连接超时（…）"; "" for
// None.
std::string ProblemText(const PortProblem& problem, const std::string& portName);

// For the command line: "cannot open /dev/ttyUSB0: no such device", ...; a gateway:
// "cannot connect to tcp://10.0.0.5:4001: connection refused", ...; "" for None.
std::string ProblemLine(const PortProblem& problem);

} // namespace kp
