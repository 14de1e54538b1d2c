#pragma once
// comm.set: one ASCII line "CommNum,CommRate" CR LF, and the directory it lives in.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

struct CommSettings {
    int16_t CommNum = 0;
    int16_t CommRate = 0;
};

inline constexpr const char* kCommSetName = "comm.set";

// The user's configuration directory for the tool: $XDG_CONFIG_HOME/kp7316,
// or $HOME/.config/kp7316 when XDG_CONFIG_HOME is unset, empty or not an
// absolute path, with the home directory of the user's account when HOME is
// not set either (%APPDATA%\kp7316 on Windows). "" when none is known.
std::string UserConfigDir();

// Where comm.set is read and written: the program's own directory when
// comm.set is there or the directory is writable (a build or a copied,
// portable folder keeps its settings beside it), otherwise UserConfigDir(),
// created on the first save. "Writable" is the system's answer for this user
// (access W_OK: root too is refused an immutable directory or a read-only
// mount), except that a system directory of programs such as /usr/bin counts
// as not writable: root's save there would leave a file no package owns.
// When no configuration directory is known the program's directory is used.
std::string SettingsDir(const std::string& programDir);

// SettingsDir(programDir) / comm.set.
std::string CommSetPath(const std::string& programDir);

// Where entries named COMn are looked for, in this order: the program's
// directory, then UserConfigDir() (once, when it is another one).
std::vector<std::string> PortEntryDirs(const std::string& programDir);

// Whether dir is one of the system's directories of programs: /bin, /sbin,
// /usr/bin, /usr/sbin, /usr/local/bin, /usr/local/sbin, /usr/games.
bool IsSystemProgramDir(const std::string& dir);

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

// Why a save of comm.set failed: the errno of the call that failed, what it
// concerned, and all of it in English words. Saved when text is empty.
struct CommSetWriteResult {
    int error = 0;               // errno; 0 when saved, refused as not a regular file, or none fits
    bool notRegularFile = false; // something other than a regular file stands at the path
    std::string dir;             // the directory that could not be made, "" when the file failed
    std::string text;            // "dir: File exists", "Permission denied", ...; "" when saved
    bool ok() const { return text.empty(); }
};

// Replaces the file at path by the line for the two numbers. The new content
// goes to a temporary file of a unique name beside it, is flushed to disk and
// then renamed over it, so a failed save leaves the old file intact and no
// temporary behind. Something at path that is not a regular file is left
// alone and refused; a symlink to a regular file stays, the file it points to
// is replaced. A missing directory is created first, with its missing parents
// (rwx for the owner only, as the user's configuration directory is made).
// Says why when it fails.
CommSetWriteResult WriteCommSet(const std::string& path, int16_t CommNum, int16_t CommRate);

} // namespace kp
