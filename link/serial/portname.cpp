#include "serial/portname.h"

#include <filesystem>
#include <system_error>

namespace kp {

namespace {

std::string FixedRule(int n) {
    if (n >= 1 && n <= 4) return "/dev/ttyS" + std::to_string(n - 1);
    if (n >= 5 && n <= 12) return "/dev/ttyUSB" + std::to_string(n - 5);
    if (n >= 13 && n <= 16) return "/dev/ttyACM" + std::to_string(n - 13);
    return "";
}

} // namespace

std::string ResolvePort(int n, const std::string& programDir) {
#ifdef _WIN32
    (void)programDir;
    return n >= 1 ? "COM" + std::to_string(n) : "";
#else
    namespace fs = std::filesystem;
    if (n < 1) return "";
    std::error_code ec;
    const fs::path entry = fs::path(programDir) / ("COM" + std::to_string(n));
    if (!programDir.empty() && fs::exists(fs::symlink_status(entry, ec))) {
        // The real device, so that its lock and exclusivity are the device's own.
        const fs::path target = fs::canonical(entry, ec);
        return ec ? entry.string() : target.string();
    }
    return FixedRule(n);
#endif
}

} // namespace kp
