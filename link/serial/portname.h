#pragma once
// Which device a port number COMn names on this system.
#include <string>

namespace kp {

// Linux: COM1-COM4 are /dev/ttyS0-3, COM5-COM12 /dev/ttyUSB0-7, COM13-COM16
// /dev/ttyACM0-3, unless an entry named COMn (a symlink to any serial device)
// is in one of PortEntryDirs(programDir) (core/commset.h): the program's
// directory, then the user's configuration directory; the first entry found
// wins. Other numbers name no device unless such an entry exists. On Windows
// COMn is the system's own name.
// Returns "" when the number names nothing.
std::string ResolvePort(int n, const std::string& programDir);

// What COMn stands for, for the port list's tooltip, worked out from the
// machine as it is now: "COM5 → /dev/ttyUSB0（已连接）" with the device's
// /dev/serial/by-id names below it, "COM5 → /dev/ttyUSB0（未连接）" when the
// device is missing, "没有对应的设备" when the number names nothing.
std::string PortTooltip(int n, const std::string& programDir);

} // namespace kp
