#include "proto/core/commset.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kp {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Takes one field from pos on and moves pos past its delimiter.
std::string_view NextField(std::string_view s, size_t& pos) {
    while (pos < s.size() && IsBlank(s[pos]))
        ++pos;
    const size_t begin = pos;
    while (pos < s.size() && s[pos] != ',' && s[pos] != '\r' && s[pos] != '\n')
        ++pos;
    size_t end = pos;
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    if (pos < s.size()) {
        if (s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') ++pos;
        ++pos;
    }
    return s.substr(begin, end - begin);
}

int16_t DecimalInt16(std::string_view field) {
    if (field.empty()) return 0;
    const size_t digitsFrom = field[0] == '-' ? 1 : 0;
    if (digitsFrom == field.size()) return 0;
    for (size_t i = digitsFrom; i < field.size(); ++i)
        if (field[i] < '0' || field[i] > '9') return 0;
    int16_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return 0;
    return value;
}

// The file operations of the two systems, on plain descriptors.
#ifdef _WIN32

int OpenForReading(const std::string& path) {
    int fd = -1;
    if (_wsopen_s(&fd, std::filesystem::path(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                  0) != 0)
        return -1;
    return fd;
}

bool IsRegularFile(int fd) {
    struct _stat64 st {};
    return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

long ReadSome(int fd, char* data, size_t size) {
    return _read(fd, data, static_cast<unsigned>(size));
}

// A new file of a name not taken yet, beside target; _O_EXCL makes sure it is ours.
int CreateTemporary(const std::filesystem::path& target, bool, std::filesystem::path& temp) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = ".";
        for (int i = 0; i < 6; ++i)
            suffix += kLetters[letter(pick)];
        temp = target;
        temp += suffix;
        int fd = -1;
        const errno_t e =
            _wsopen_s(&fd, temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                      _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (e == 0) return fd;
        if (e != EEXIST) {
            errno = e;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const int n = _write(fd, data.data(), static_cast<unsigned>(data.size()));
        if (n == 0) errno = ENOSPC; // a write that takes nothing: no room
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool FlushToDisk(int fd) {
    return _commit(fd) == 0;
}

bool CloseFile(int fd) {
    return _close(fd) == 0;
}

void SyncDirectory(const std::filesystem::path&) {}

bool CanWrite(const std::filesystem::path& dir) {
    return _waccess(dir.c_str(), 2) == 0;
}

bool MakeOneDirectory(const std::filesystem::path& dir) {
    return _wmkdir(dir.c_str()) == 0;
}

#else

int OpenForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool IsRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

long ReadSome(int fd, char* data, size_t size) {
    ssize_t n;
    do
        n = ::read(fd, data, size);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// A new file of a unique name beside target (mkstemp). It gets the mode of
// the file it replaces, or rw-r--r-- for a first one (mkstemp gives rw-------).
int CreateTemporary(const std::filesystem::path& target, bool replacing, std::filesystem::path& temp) {
    std::string name = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    temp = name;
    struct stat st {};
    const mode_t mode = replacing && ::stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
    if (::fchmod(fd, mode) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = e;
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC; // a write that takes nothing: no room
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool FlushToDisk(int fd) {
    return ::fsync(fd) == 0;
}

bool CloseFile(int fd) {
    return ::close(fd) == 0;
}

// Makes the rename itself durable; where a directory cannot be synced, the
// new file is there all the same.
void SyncDirectory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The system's answer for this user; for root it says no on an immutable
// directory or a read-only file system.
bool CanWrite(const std::filesystem::path& dir) {
    return ::access(dir.c_str(), W_OK) == 0;
}

// Settings are the user's own: a directory made for them is rwx------.
bool MakeOneDirectory(const std::filesystem::path& dir) {
    return ::mkdir(dir.c_str(), 0700) == 0;
}

#endif

// A failure of a call that set errno (or of a file system call, its error code).
CommSetWriteResult Failed(int error) {
    CommSetWriteResult r;
    r.error = error;
    r.text = std::strerror(error);
    return r;
}

CommSetWriteResult Failed(const std::error_code& ec) {
    const std::error_condition c = ec.default_error_condition();
    CommSetWriteResult r;
    r.error = c.category() == std::generic_category() ? c.value() : 0;
    r.text = ec.message();
    return r;
}

// Makes dir and the parents it lacks; says why when it cannot.
CommSetWriteResult MakeDirectories(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        CommSetWriteResult parent = MakeDirectories(dir.parent_path());
        if (!parent.ok()) return parent;
    }
    if (MakeOneDirectory(dir)) return {};
    const int e = errno;
    if (e == EEXIST && std::filesystem::is_directory(dir, ec)) return {}; // made by someone else meanwhile
    CommSetWriteResult r = Failed(e);
    r.dir = dir.string();
    r.text = r.dir + ": " + r.text;
    return r;
}

} // namespace

std::string UserConfigDir() {
    namespace fs = std::filesystem;
#ifdef _WIN32
    const char* appData = std::getenv("APPDATA");
    if (appData != nullptr && *appData != '\0') return (fs::path(appData) / "kp7316").string();
#else
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base directories say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return (fs::path(xdg) / "kp7316").lexically_normal().string();
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        // Without HOME, the home directory the system has for the user.
        const passwd* user = ::getpwuid(::geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home != nullptr && home[0] == '/')
        return (fs::path(home) / ".config" / "kp7316").lexically_normal().string();
#endif
    return "";
}

bool IsSystemProgramDir(const std::string& dir) {
#ifdef _WIN32
    (void)dir;
    return false;
#else
    std::string normal = std::filesystem::path(dir).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    for (const char* system :
         {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/usr/games"})
        if (normal == system) return true;
    return false;
#endif
}

std::string SettingsDir(const std::string& programDir) {
    namespace fs = std::filesystem;
    const fs::path dir = programDir.empty() ? fs::path(".") : fs::path(programDir);
    std::error_code ec;
    // Anything at comm.set, even what cannot be read, keeps the program's
    // directory: a save there then says why it failed.
    if (fs::exists(fs::symlink_status(dir / kCommSetName, ec))) return programDir;
    if (!IsSystemProgramDir(programDir) && CanWrite(dir)) return programDir;
    const std::string config = UserConfigDir();
    return config.empty() ? programDir : config;
}

std::string CommSetPath(const std::string& programDir) {
    return (std::filesystem::path(SettingsDir(programDir)) / kCommSetName).string();
}

std::vector<std::string> PortEntryDirs(const std::string& programDir) {
    namespace fs = std::filesystem;
    std::vector<std::string> dirs;
    if (!programDir.empty()) dirs.push_back(programDir);
    const std::string config = UserConfigDir();
    if (!config.empty() && (programDir.empty() ||
                            fs::path(programDir).lexically_normal() != fs::path(config).lexically_normal()))
        dirs.push_back(config);
    return dirs;
}

CommSettings ParseCommSet(std::string_view content) {
    size_t pos = 0;
    CommSettings s;
    s.CommNum = DecimalInt16(NextField(content, pos));
    s.CommRate = DecimalInt16(NextField(content, pos));
    return s;
}

std::string FormatCommSet(int16_t CommNum, int16_t CommRate) {
    return std::to_string(CommNum) + "," + std::to_string(CommRate) + "\r\n";
}

CommSettings ReadCommSet(const std::string& path) {
    // Only a regular file is opened: a FIFO would block the open, and a serial
    // device would see its lines change. The open does not block either, for
    // the case that the file is swapped for something else in between.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) return {};
    const int fd = OpenForReading(path);
    if (fd < 0) return {};
    std::string content;
    if (IsRegularFile(fd)) {
        // Two short fields are all that is read; a stray large file is not loaded whole.
        content.resize(4096);
        size_t got = 0;
        while (got < content.size()) {
            const long n = ReadSome(fd, content.data() + got, content.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        content.resize(got);
    }
    CloseFile(fd);
    return ParseCommSet(content);
}

CommSetWriteResult WriteCommSet(const std::string& path, int16_t CommNum, int16_t CommRate) {
    namespace fs = std::filesystem;
    fs::path target(path);
    std::error_code ec;
    // The user's configuration directory does not exist before the first save.
    if (CommSetWriteResult made = MakeDirectories(target.parent_path()); !made.ok()) return made;
    // Something there that is not a regular file (a FIFO, a device, a
    // directory) is left alone. A symlink to a regular file stays a symlink:
    // the file it points to is the one replaced.
    const fs::file_status entry = fs::symlink_status(target, ec);
    bool replacing = false;
    if (fs::exists(entry)) {
        if (!fs::is_regular_file(fs::status(target, ec))) {
            CommSetWriteResult refused;
            refused.notRegularFile = true;
            refused.text = target.filename().string() + " is not a regular file";
            return refused;
        }
        if (fs::is_symlink(entry)) {
            target = fs::canonical(target, ec);
            if (ec) return Failed(ec);
        }
        replacing = true;
    }

    const std::string line = FormatCommSet(CommNum, CommRate);
    fs::path temp;
    const int fd = CreateTemporary(target, replacing, temp);
    if (fd < 0) return Failed(errno);
    CommSetWriteResult result;
    if (!WriteAll(fd, line) || !FlushToDisk(fd)) result = Failed(errno);
    if (!CloseFile(fd) && result.ok()) result = Failed(errno);
    if (result.ok()) {
        fs::rename(temp, target, ec);
        if (ec) result = Failed(ec);
    }
    if (!result.ok()) {
        fs::remove(temp, ec);
        return result;
    }
    SyncDirectory(target.parent_path());
    return {};
}

} // namespace kp
