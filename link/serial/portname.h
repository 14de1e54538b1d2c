#pragma once
// Which device a port number COMn names on this system.
#include "link/serial/portcheck.h"

#include <string>

namespace kp {

// Linux: COM1-COM4 are /dev/ttyS0-3, COM5-COM12 /dev/ttyUSB0-7, COM13-COM16
// /dev/ttyACM0-3, unless an entry named COMn (a symlink to any serial device,
// or a small text file holding a gateway's URL) is in one of
// PortEntryDirs(programDir) (core/commset.h): the program's directory, then
// the user's configuration directory; the first entry found wins. Other
// numbers name no device unless such an entry exists. On Windows COMn is the
// system's own name.
// Returns "" when the number names nothing, the URL (as the file has it,
// blanks around it trimmed) for a gateway.
std::string ResolvePort(int n, const std::string& programDir);

// The URL that a COMn entry file holds: a regular file of at most
// kMaxEntryFileBytes whose text, blanks around it trimmed, starts with
// tcp:// or modbus-tcp:// (IsNetworkName); "" for anything else.
inline constexpr long kMaxEntryFileBytes = 1024;
std::string EntryUrl(const std::string& path);

// What COMn stands for, for the port list's tooltip, worked out from the
// machine as it is now: "COM5 → /dev/ttyUSB0（已连接）" with the device's
// /dev/serial/by-id names below it, "COM5 → /dev/ttyUSB0（未连接）" when the
// device is missing, "没有对应的设备" when the number names nothing; a gateway:
// "COM3 → tcp://10.0.0.5:4001（RTU over TCP）", whether it answers being the
// caller's to add (a connection takes time; GatewayAnswerText).
std::string PortTooltip(int n, const std::string& programDir);

// Whether a gateway answers, for the second line of its tooltip: "正在连接…"
// while it is tried, "网关可以连接" when it took a connection, "本程序已连接"
// while the window's port is open on it, or why not in the words of
// ProblemText ("COM3：连接被拒绝（10.0.0.5:4001）").
enum class GatewayAnswer { Trying, Answers, InUse, Fails };
std::string GatewayAnswerText(int n, GatewayAnswer answer, const PortProblem& why = {});

} // namespace kp
