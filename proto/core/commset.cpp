#include "core/commset.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <random>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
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

#endif

} // namespace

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

std::string WriteCommSet(const std::string& path, int16_t CommNum, int16_t CommRate) {
    namespace fs = std::filesystem;
    fs::path target(path);
    std::error_code ec;
    // Something there that is not a regular file (a FIFO, a device, a
    // directory) is left alone. A symlink to a regular file stays a symlink:
    // the file it points to is the one replaced.
    const fs::file_status entry = fs::symlink_status(target, ec);
    bool replacing = false;
    if (fs::exists(entry)) {
        if (!fs::is_regular_file(fs::status(target, ec)))
            return target.filename().string() + " is not a regular file";
        if (fs::is_symlink(entry)) {
            target = fs::canonical(target, ec);
            if (ec) return ec.message();
        }
        replacing = true;
    }

    const std::string line = FormatCommSet(CommNum, CommRate);
    fs::path temp;
    const int fd = CreateTemporary(target, replacing, temp);
    if (fd < 0) return std::strerror(errno);
    std::string why;
    if (!WriteAll(fd, line) || !FlushToDisk(fd)) why = std::strerror(errno);
    if (!CloseFile(fd) && why.empty()) why = std::strerror(errno);
    if (why.empty()) {
        fs::rename(temp, target, ec);
        if (ec) why = ec.message();
    }
    if (!why.empty()) {
        fs::remove(temp, ec);
        return why;
    }
    SyncDirectory(target.parent_path());
    return "";
}

} // namespace kp
