/*
 * Works out why a serial device cannot be used and puts the answer into words. CheckPort looks at
 * the path, then at lock files, then tries an open of its own, and the first problem found ends
 * the search. The result travels in a PortProblem, from which ProblemText and ProblemLine choose
 * their wording by kind and by the details that are filled in. The searches of lock files and
 * processes exist only outside Windows. The kinds for gateways are worded here but not produced
 * here.
 */
#include "link/serial/portcheck.h"

#include "proto/core/netaddress.h"

#ifndef _WIN32
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace kp {

namespace {

PortProblem Problem(PortProblem::Kind kind, const std::string& device, std::string reason = "") {
    PortProblem p;
    p.kind = kind;
    p.device = device;
    p.reason = std::move(reason);
    return p;
}

} // namespace

#ifndef _WIN32

namespace {

namespace fs = std::filesystem;

// Where QSerialPort looks for its lock files, in its order; the first
// usable one gets the file. Others keep to a subset of them.
const char* const kLockDirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                 "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3, "LCK.._tmp_COM3" for /tmp/COM3.
std::string LockName(std::string path) {
    if (path.starts_with("/dev/")) path.erase(0, 5);
    for (char& c : path)
        if (c == '/') c = '_';
    return "LCK.." + path;
}

// The pid a lock file names: decimal text on the first line (QLockFile, and
// UUCP's ten-column form), or a binary int in a file of four bytes; 0 when none.
long LockPid(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    char buf[64] = {};
    in.read(buf, sizeof buf - 1);
    const std::streamsize n = in.gcount();
    if (n == 4 && (buf[0] < ' ' || buf[3] < ' ')) {
        int binary = 0;
        std::memcpy(&binary, buf, 4);
        return binary > 0 ? binary : 0;
    }
    long pid = 0;
    const char* c = buf;
    while (*c == ' ')
        ++c;
    // The number ends at the first character that is no digit, so later lines of the file are not
    // read: "      1234" and a newline give 1234, and an empty file gives 0. The bound keeps the
    // number to ten digits at most.
    for (; *c >= '0' && *c <= '9' && pid < 1'000'000'000; ++c)
        pid = pid * 10 + (*c - '0');
    return pid;
}

bool Alive(long pid) {
    // Signal 0 delivers nothing and only checks the target; EPERM still means that the process
    // exists, under another user. The pid must be above 0, since kill takes 0 and negative values
    // for process groups; LockProblem filters those out first.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether this process could remove the file, as QLockFile does with a stale lock.
bool Removable(const std::string& file, const std::string& dir) {
    struct stat d {};
    struct stat f {};
    if (::access(dir.c_str(), W_OK) != 0 || ::stat(dir.c_str(), &d) != 0 || ::lstat(file.c_str(), &f) != 0)
        return false;
    const uid_t me = ::geteuid();
    // In a sticky directory such as /tmp only root, the file's owner or the directory's owner may
    // delete the file, so another user's stale lock there usually counts as not removable.
    return !(d.st_mode & S_ISVTX) || me == 0 || f.st_uid == me || d.st_uid == me;
}

// The first process but this one that has the device open; 0 when none is seen.
long HolderPid(const std::string& canonical) {
    std::error_code ec;
    const std::string self = std::to_string(::getpid());
    for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        std::error_code fdError;
        // The descriptors of other users' processes are usually unreadable without privilege. The
        // iterator is then empty and the process is passed over, so a result of 0 means none seen,
        // not none there.
        for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
            std::error_code linkError;
            // These links carry the resolved path, so the caller must pass the canonical name: a
            // link such as /tmp/COM3 would not match.
            if (fs::read_symlink(fd.path(), linkError) == canonical) return std::stol(pid);
        }
    }
    return 0;
}

// The lock file of another program for the path as given or for the device
// it leads to: Held when its process lives, StaleLock when it is gone and
// the file cannot be removed (a stale one that can is removed by the opener).
PortProblem LockProblem(const std::string& device, const std::string& canonical) {
    // A program may have locked the device under the name it was given or under the real one:
    // /tmp/COM3 leading to /dev/ttyUSB0 gives LCK.._tmp_COM3 and LCK..ttyUSB0.
    std::vector<std::string> names{LockName(device)};
    if (canonical != device && LockName(canonical) != names[0]) names.push_back(LockName(canonical));
    std::vector<std::string> seenDirs;
    for (const char* dirName : kLockDirs) {
        std::error_code ec;
        // Several of these directories can be the same one, as where /var/lock links to /run/lock.
        // Resolving them lets each be searched once; one that does not exist is skipped.
        const std::string dir = fs::canonical(dirName, ec).string();
        if (ec || std::find(seenDirs.begin(), seenDirs.end(), dir) != seenDirs.end()) continue;
        seenDirs.push_back(dir);
        for (const std::string& name : names) {
            const std::string file = dir + "/" + name;
            if (!fs::exists(file, ec)) continue;
            const long pid = LockPid(file);
            if (pid <= 0 || pid == ::getpid()) continue;
            PortProblem p;
            p.device = device;
            p.pid = pid;
            p.lockFile = file;
            if (Alive(pid)) {
                p.kind = PortProblem::Held;
                p.reason = "locked by process " + std::to_string(pid);
                return p;
            }
            // A dead process's lock that can be removed is passed over and the search goes on,
            // since another name or directory may still hold a live one.
            if (!Removable(file, dir)) {
                p.kind = PortProblem::StaleLock;
                p.reason = "stale lock of process " + std::to_string(pid);
                return p;
            }
        }
    }
    return {};
}

// Who may open the device: the members of its group when the group may read
// and write it, otherwise its owner when the owner may, otherwise root alone.
PortProblem Denied(const std::string& device, const char* reason) {
    PortProblem p = Problem(PortProblem::Permission, device, reason);
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return p;
    // Both bits are needed because CheckPort opens for reading and writing. A root:dialout device
    // of mode 0660 names the group dialout; with mode 0600 it names root.
    const auto both = [&](mode_t read, mode_t write) { return (st.st_mode & read) && (st.st_mode & write); };
    if (both(S_IRGRP, S_IWGRP)) {
        const struct group* g = ::getgrgid(st.st_gid);
        p.group = g ? g->gr_name : std::to_string(st.st_gid);
    } else if (both(S_IRUSR, S_IWUSR) && st.st_uid != 0) {
        const struct passwd* u = ::getpwuid(st.st_uid);
        p.owner = u ? u->pw_name : std::to_string(st.st_uid);
    } else {
        p.owner = "root";
    }
    return p;
}

} // namespace

std::string RealDevice(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? path : real.string();
}

bool HoldExclusively(int fd) {
    return ::ioctl(fd, TIOCEXCL) == 0;
}

PortProblem LockedElsewhere(const std::string& path) {
    return LockProblem(path, RealDevice(path));
}

PortProblem CheckPortPath(const std::string& device) {
    if (device.empty()) return Problem(PortProblem::Absent, device, "no device");
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        // errno is kept at once, as the calls that build the answer may change it.
        const int e = errno;
        // Here a directory on the way refuses the search, so the device's own group and owner
        // cannot be read and stay empty.
        if (e == EACCES) return Problem(PortProblem::Permission, device, std::strerror(e));
        // stat follows links, so a link whose target is gone gives ENOENT and a ring of links
        // gives ELOOP.
        if (e == ENOENT || e == ENOTDIR || e == ELOOP)
            return Problem(PortProblem::Absent, device, std::strerror(e));
        return Problem(PortProblem::Other, device, std::strerror(e));
    }
    const auto notATerminal = [&](const char* what) {
        return Problem(PortProblem::NotATerminal, device, what);
    };
    if (S_ISREG(st.st_mode)) return notATerminal("a regular file");
    if (S_ISDIR(st.st_mode)) return notATerminal("a directory");
    if (S_ISFIFO(st.st_mode)) return notATerminal("a FIFO");
    if (S_ISSOCK(st.st_mode)) return notATerminal("a socket");
    if (!S_ISCHR(st.st_mode)) return notATerminal("a block device");
    // The multiplexer is character device 5, 2 wherever it appears (/dev/ptmx, /dev/pts/ptmx).
    std::error_code ec;
    if ((major(st.st_rdev) == 5 && minor(st.st_rdev) == 2) || fs::canonical(device, ec) == "/dev/ptmx")
        return notATerminal("the pseudo-terminal multiplexer");
    return Problem(PortProblem::None, device);
}

PortProblem CheckPort(const std::string& device) {
    // The order matters: the path check opens nothing, so a FIFO or the multiplexer is turned away
    // before the open below could act on it, and a lock file names the holder without a search of
    // /proc.
    PortProblem p = CheckPortPath(device);
    if (p.kind != PortProblem::None) return p;
    std::error_code ec;
    const fs::path resolved = fs::canonical(device, ec);
    const std::string canonical = ec ? device : resolved.string();
    p = LockProblem(device, canonical);
    if (p.kind != PortProblem::None) return p;

    // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the terminal
    // from becoming this process's controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs executed meanwhile.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        switch (e) {
        case EACCES:
        case EPERM:
            return Denied(device, std::strerror(e));
        case EBUSY: {
            // The device is held although no lock file told of it; the pid stays 0 when the
            // holder's descriptors cannot be seen.
            p = Problem(PortProblem::Held, device, std::strerror(e));
            p.pid = HolderPid(canonical);
            return p;
        }
        // A node whose hardware is not there.
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:
            return Problem(PortProblem::Absent, device, std::strerror(e));
        default:
            return Problem(PortProblem::Other, device, std::strerror(e));
        }
    }
    // Must be asked before the close. A character device such as /dev/null opens but is no
    // terminal.
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal) return Problem(PortProblem::NotATerminal, device, "not a terminal");
    return Problem(PortProblem::None, device);
}

#else

std::string RealDevice(const std::string& path) {
    return path;
}

bool HoldExclusively(int) {
    return true; // a Windows port is opened exclusively by the system
}

PortProblem LockedElsewhere(const std::string&) {
    return {};
}

// Only an empty name is reported on Windows, and CheckPort adds nothing to it, so None there does
// not mean that the port exists.
PortProblem CheckPortPath(const std::string& device) {
    if (device.empty()) return Problem(PortProblem::Absent, device, "no device");
    return Problem(PortProblem::None, device);
}

PortProblem CheckPort(const std::string& device) {
    return CheckPortPath(device);
}

#endif

namespace {

// Where a gateway is, "10.0.0.5:4001": its URL without the scheme.
std::string HostPortOf(const std::string& url) {
    const std::optional<NetAddress> a = ParseNetAddress(url);
    return a ? a->HostPort() : url;
}

} // namespace

std::string ProblemText(const PortProblem& p, const std::string& portName) {
    const std::string name = portName + "：";
    const std::string where = "（" + HostPortOf(p.device) + "）";
    switch (p.kind) {
    case PortProblem::None:
        return "";
    case PortProblem::Absent:
        return name + "设备不存在（" + p.device + "）";
    case PortProblem::Permission:
        // From the most specific remedy to the least: a group to join, root alone, one named user,
        // and the bare refusal when Denied found neither or was not reached.
        if (!p.group.empty()) return name + "没有权限（请把用户加入 " + p.group + " 组）";
        if (p.owner == "root") return name + "没有权限（只有 root 可以打开）";
        if (!p.owner.empty()) return name + "没有权限（只有用户 " + p.owner + " 可以打开）";
        return name + "没有权限";
    case PortProblem::Held:
        return name + "已被其他程序占用" + (p.pid > 0 ? "（进程 " + std::to_string(p.pid) + "）" : "");
    case PortProblem::StaleLock:
        return name + "锁文件已过期（" + p.lockFile + "，进程 " + std::to_string(p.pid) + " 已不存在）";
    case PortProblem::NotATerminal:
        return name + "不是串口设备（" + p.device + "）";
    case PortProblem::Gone:
        if (IsNetworkName(p.device)) return name + "连接已断开" + where;
        return name + "设备已断开（" + p.device + "）";
    case PortProblem::Refused:
        return name + "连接被拒绝" + where;
    case PortProblem::Unreachable:
        return name + "主机不可达" + where;
    case PortProblem::TimedOut:
        return name + "连接超时" + where;
    case PortProblem::HostNotFound:
        return name + "找不到主机" + where;
    case PortProblem::BadAddress:
        return name + "网关地址无效（" + p.device + "：" + p.reason + "）";
    case PortProblem::Other:
        break;
    }
    return name + p.reason;
}

std::string ProblemLine(const PortProblem& p) {
    const std::string head = "cannot open " + p.device + ": ";
    const std::string connect = "cannot connect to " + p.device + ": ";
    switch (p.kind) {
    case PortProblem::None:
        return "";
    case PortProblem::Absent:
        return head + "no such device";
    case PortProblem::Permission:
        if (!p.group.empty()) return head + "permission denied (add the user to the group " + p.group + ")";
        if (p.owner == "root") return head + "permission denied (only root can open it)";
        if (!p.owner.empty()) return head + "permission denied (only the user " + p.owner + " can open it)";
        return head + "permission denied";
    case PortProblem::Held:
        return head + "held by another program" +
               (p.pid > 0 ? " (process " + std::to_string(p.pid) + ")" : "");
    case PortProblem::StaleLock:
        return head + "stale lock file " + p.lockFile + " (process " + std::to_string(p.pid) +
               " no longer exists)";
    case PortProblem::NotATerminal:
        return head + "not a serial device (" + p.reason + ")";
    case PortProblem::Gone:
        // This line has no "cannot open" before it, because the device had been open; the reason
        // follows in brackets only when there is one.
        return p.device + (IsNetworkName(p.device) ? ": the connection closed" : ": the device went away") +
               (p.reason.empty() ? "" : " (" + p.reason + ")");
    case PortProblem::Refused:
        return connect + "connection refused";
    case PortProblem::Unreachable:
        return connect + "host unreachable" + (p.reason.empty() ? "" : " (" + p.reason + ")");
    case PortProblem::TimedOut:
        return connect + "timed out" + (p.reason.empty() ? "" : " (" + p.reason + ")");
    case PortProblem::HostNotFound:
        return connect + "host not found";
    case PortProblem::BadAddress:
        return "not a gateway address: " + p.device + ": " + p.reason;
    case PortProblem::Other:
        break;
    }
    // Other can concern a device or a gateway, so the prefix follows the form of the name.
    return (IsNetworkName(p.device) ? connect : head) + p.reason;
}

} // namespace kp
