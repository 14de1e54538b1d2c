#pragma once
// comm.set: one ASCII line "CommNum,CommRate" CR LF beside the executable.
#include <cstdint>
#include <string>
#include <string_view>

namespace kp {

struct CommSettings {
    int16_t CommNum = 0;
    int16_t CommRate = 0;
};

inline constexpr const char* kCommSetName = "comm.set";

// Reads the first two fields. A field ends at a comma or at the end of a line,
// blanks around it are skipped. A field that is missing or is not a decimal
// integer in the signed 16-bit range reads as 0.
CommSettings ParseCommSet(std::string_view content);

// The file's bytes: port 3 at 9600 gives "3,9600\r\n".
std::string FormatCommSet(int16_t CommNum, int16_t CommRate);

// Reads the first 4 KiB of the file at path, never blocking. A file that is
// missing or cannot be read, and anything that is not a regular file (a
// FIFO, a device, a directory), give 0 and 0.
CommSettings ReadCommSet(const std::string& path);

// Replaces the file at path by the line for the two numbers. The new content
// goes to a temporary file of a unique name beside it, is flushed to disk and
// then renamed over it, so a failed save leaves the old file intact and no
// temporary behind. Something at path that is not a regular file is left
// alone and refused; a symlink to a regular file stays, the file it points to
// is replaced. Returns "" or the reason it failed.
std::string WriteCommSet(const std::string& path, int16_t CommNum, int16_t CommRate);

} // namespace kp
