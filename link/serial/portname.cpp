/*
 * Turns a port number into the device path or gateway URL it stands for, and describes that choice
 * for a tooltip. An entry named COMn in one of the entry directories goes before the fixed rule,
 * and the first directory that has one decides. ResolvePort reads the file system anew on each
 * call, and PortTooltip builds on its answer without opening the device or connecting to the
 * gateway.
 */
#include "link/serial/portname.h"

#include "link/serial/portcheck.h"
#include "proto/core/commset.h"
#include "proto/core/netaddress.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace kp {

namespace {

// COM5 gives /dev/ttyUSB0 (5 - 5) and COM16 gives /dev/ttyACM3 (16 - 13); numbers outside 1 to 16
// give "".
std::string FixedRule(int n) {
    if (n >= 1 && n <= 4) return "/dev/ttyS" + std::to_string(n - 1);
    if (n >= 5 && n <= 12) return "/dev/ttyUSB" + std::to_string(n - 5);
    if (n >= 13 && n <= 16) return "/dev/ttyACM" + std::to_string(n - 13);
    return "";
}

std::string Trimmed(std::string text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::string EntryUrl(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The test follows links, so an entry that links to a device is turned away here and the
    // device is never opened for reading.
    if (!fs::is_regular_file(path, ec)) return "";
    const auto size = fs::file_size(path, ec);
    if (ec || size > static_cast<std::uintmax_t>(kMaxEntryFileBytes)) return "";
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Keeps only what was really read, in case the file shrank after its size was taken.
    text.resize(static_cast<size_t>(in.gcount()));
    text = Trimmed(std::move(text));
    return IsNetworkName(text) ? text : "";
}

std::string ResolvePort(int n, const std::string& programDir) {
#ifdef _WIN32
    (void)programDir;
    return n >= 1 ? "COM" + std::to_string(n) : "";
#else
    namespace fs = std::filesystem;
    if (n < 1) return "";
    std::error_code ec;
    for (const std::string& dir : PortEntryDirs(programDir)) {
        const fs::path entry = fs::path(dir) / ("COM" + std::to_string(n));
        // The link itself is tested, not its target, so an entry whose device is unplugged still
        // overrides the fixed rule.
        if (!fs::exists(fs::symlink_status(entry, ec))) continue;
        // A gateway: the URL its file holds.
        if (std::string url = EntryUrl(entry.string()); !url.empty()) return url;
        // The real device, so that its lock and exclusivity are the device's own.
        const fs::path target = fs::canonical(entry, ec);
        if (!ec) return target.string();
        // A link to a device that is gone names the device it stood for.
        const fs::path to = fs::read_symlink(entry, ec);
        if (ec) return entry.string();
        // A relative target counts from the entry's directory: /opt/app/COM5 linking to ../dev/x
        // gives /opt/dev/x. The path is tidied as text only, as its target did not resolve.
        return (to.is_absolute() ? to : entry.parent_path() / to).lexically_normal().string();
    }
    return FixedRule(n);
#endif
}

std::string PortTooltip(int n, const std::string& programDir) {
    namespace fs = std::filesystem;
    const std::string device = ResolvePort(n, programDir);
    if (device.empty()) return "没有对应的设备";
    std::string tip = "COM" + std::to_string(n) + " → " + device;
    if (IsNetworkName(device)) {
        const std::optional<NetAddress> a = ParseNetAddress(device);
        if (!a) return tip + "（网关地址无效）";
        return tip + (a->framing == NetAddress::Framing::ModbusTcp ? "（Modbus TCP）" : "（RTU over TCP）");
    }
    std::error_code ec;
    if (!fs::exists(device, ec)) return tip + "（未连接）";
    tip += "（已连接）";
#ifndef _WIN32
    // The names of USB adapters, which tell two of them apart.
    const fs::path real = fs::canonical(device, ec);
    // The entries are links, so both sides are compared resolved; without the directory nothing is
    // added.
    for (const fs::directory_entry& e : fs::directory_iterator("/dev/serial/by-id", ec))
        if (fs::canonical(e.path(), ec) == real) tip += "\n" + e.path().string();
#endif
    return tip;
}

std::string GatewayAnswerText(int n, GatewayAnswer answer, const PortProblem& why) {
    switch (answer) {
    case GatewayAnswer::Trying:
        return "正在连接…";
    case GatewayAnswer::Answers:
        return "网关可以连接";
    case GatewayAnswer::InUse:
        return "本程序已连接";
    case GatewayAnswer::Fails:
        break;
    }
    return ProblemText(why, "COM" + std::to_string(n));
}

} // namespace kp
