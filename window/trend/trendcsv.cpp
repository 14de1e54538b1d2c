/*
 * Formats trend readings as CSV and writes them either one at a time to a growing recording or as
 * a whole span to an export. Both ways share the header and row functions, so their columns cannot
 * drift apart. The recorder works on a plain file descriptor through a small set of functions with
 * one version for Windows and one for other systems. Its state hangs on fd_: a failed write or
 * flush goes through Fail, which closes the file, and nothing more is written until Open succeeds
 * again.
 */
#include "window/trend/trendcsv.h"

#include "window/ui/wholefile.h"

#include "window/ui/oserror.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kp {

namespace {

constexpr int64_t kOffsetSlotMs = 15 * 60 * 1000; // zone offsets change on quarter hours

// The local offset from UTC in seconds at a time. It is looked up once for
// each quarter hour, so that a long export does not ask the zone database
// for every row.
int OffsetSeconds(int64_t wallMs) {
    // The cache belongs to each thread, so it needs no lock. The starting value is one no real
    // time maps to, so the first call looks the offset up.
    thread_local int64_t cachedSlot = std::numeric_limits<int64_t>::min();
    thread_local int cachedOffset = 0;
    // Rounds down for times before 1970 as well: -1 ms falls in slot -1, where plain division
    // would put it in slot 0.
    const int64_t slot = wallMs >= 0 ? wallMs / kOffsetSlotMs : (wallMs - kOffsetSlotMs + 1) / kOffsetSlotMs;
    if (slot == cachedSlot) return cachedOffset;
    const int atStart = QDateTime::fromMSecsSinceEpoch(slot * kOffsetSlotMs).offsetFromUtc();
    const int atEnd = QDateTime::fromMSecsSinceEpoch((slot + 1) * kOffsetSlotMs - 1).offsetFromUtc();
    // The offset changes inside this slot, so no single value holds for it; the exact time is
    // looked up and the cache left alone.
    if (atStart != atEnd) return QDateTime::fromMSecsSinceEpoch(wallMs).offsetFromUtc();
    cachedSlot = slot;
    cachedOffset = atStart;
    return atStart;
}

void AppendNumber(std::string& out, double x) {
    // The shortest form of a double takes at most 24 characters, so the buffer suffices. to_chars
    // ignores the locale, so the decimal sign is a point and cannot be mistaken for a column
    // separator.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    if (ec == std::errc()) out.append(buffer, end);
}

void AppendInteger(std::string& out, long long n) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
    if (ec == std::errc()) out.append(buffer, end);
}

// The file operations of the two systems, on plain descriptors.
#ifdef _WIN32

std::filesystem::path Utf8Path(const std::string& path) {
    // A char8_t string is taken as UTF-8; a plain char string would be read in the system's code
    // page.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

bool IsRegularPath(const std::string& path, bool& exists) {
    std::error_code ec;
    const std::filesystem::file_status s = std::filesystem::status(Utf8Path(path), ec);
    exists = std::filesystem::exists(s);
    return !exists || std::filesystem::is_regular_file(s);
}

int OpenForAppending(const std::string& path) {
    int fd = -1;
    // Binary mode keeps "\r\n" from turning into "\r\r\n", and _SH_DENYNO lets other programs open
    // the file while it is being recorded.
    const errno_t e =
        _wsopen_s(&fd, Utf8Path(path).c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (e != 0) {
        // Open reads the reason from errno on both systems.
        errno = e;
        return -1;
    }
    return fd;
}

bool IsRegularFile(int fd, long long& size) {
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) return false;
    size = st.st_size;
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}

long long WriteSome(int fd, const char* data, size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}

bool CutBack(int fd, size_t bytes) {
    const long long size = _filelengthi64(fd);
    return size >= 0 && _chsize_s(fd, size - static_cast<long long>(bytes)) == 0;
}

bool FlushToDisk(int fd) {
    return _commit(fd) == 0;
}

int CloseFile(int fd) {
    return _close(fd) == 0 ? 0 : errno;
}

#else

// A stat that fails for whatever reason counts as a missing file; the open that follows then
// creates it or reports the real error.
bool IsRegularPath(const std::string& path, bool& exists) {
    struct stat st {};
    exists = ::stat(path.c_str(), &st) == 0;
    return !exists || S_ISREG(st.st_mode);
}

int OpenForAppending(const std::string& path) {
    // O_NONBLOCK: should the path turn into a FIFO or a device after the
    // check, opening it returns at once; fstat then refuses it.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
}

bool IsRegularFile(int fd, long long& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = st.st_size;
    // Writes to a regular file wait for the disk as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

long long WriteSome(int fd, const char* data, size_t size) {
    return ::write(fd, data, size);
}

// Takes the last `bytes` off the file again.
bool CutBack(int fd, size_t bytes) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && ::ftruncate(fd, st.st_size - static_cast<off_t>(bytes)) == 0;
}

bool FlushToDisk(int fd) {
#ifdef __linux__
    // fdatasync leaves out metadata such as timestamps but still stores the file size, which
    // appended rows need to be readable.
    return ::fdatasync(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

int CloseFile(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

#endif

std::string NotRegular(const std::string& path) {
    return "“" + path + "”不是普通文件（是目录、管道或设备），不能记录到这里";
}

} // namespace

std::string TrendCsvHeader() {
    // The names must stay in the order in which TrendCsvRow writes its fields.
    return "\xEF\xBB\xBF时间,地址,光照度lx,温度℃,湿度%RH,寄存器0,寄存器1,寄存器2,往返ms\r\n";
}

std::string ShortestNumber(double x) {
    std::string out;
    AppendNumber(out, x);
    return out;
}

std::string LocalIsoTime(int64_t wallMs) {
    using namespace std::chrono;
    const int offset = OffsetSeconds(wallMs);
    // Shifted by the offset, the time can be split with plain UTC calendar arithmetic.
    const int64_t localMs = wallMs + int64_t{offset} * 1000;
    // floor goes towards the past, so inDay stays between 0 and 86,399,999 for times before 1970
    // too.
    const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(localMs)));
    const year_month_day ymd(day);
    const auto inDay =
        static_cast<int>(localMs - duration_cast<milliseconds>(day.time_since_epoch()).count());
    const int absOffset = offset < 0 ? -offset : offset;
    // By hand rather than with printf: an export of a day writes 1.7 million of these.
    std::string text = "0000-00-00T00:00:00.000+00:00";
    // Fills a fixed place from its last digit backwards, with leading zeros: 7 in three digits
    // becomes 007.
    const auto put = [&text](size_t at, int value, int digits) {
        for (int d = digits - 1; d >= 0; --d, value /= 10)
            text[at + static_cast<size_t>(d)] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<int>(ymd.year()), 4);
    put(5, static_cast<int>(static_cast<unsigned>(ymd.month())), 2);
    put(8, static_cast<int>(static_cast<unsigned>(ymd.day())), 2);
    // 20:34:56.789 is 74,096,789 ms into the day: divided by 3,600,000 it gives 20, then the
    // remainders give 34, 56 and 789.
    put(11, inDay / 3'600'000, 2);
    put(14, inDay / 60'000 % 60, 2);
    put(17, inDay / 1000 % 60, 2);
    put(20, inDay % 1000, 3);
    // The sign stands apart from the digits, which come from the absolute offset: -12600 s becomes
    // -03:30.
    text[23] = offset < 0 ? '-' : '+';
    put(24, absOffset / 3600, 2);
    put(27, absOffset / 60 % 60, 2);
    return text;
}

std::string TrendCsvRow(const TrendRecord& r) {
    std::string row = LocalIsoTime(r.wallMs);
    row += ',';
    AppendInteger(row, r.address);
    for (double v : r.value) {
        row += ',';
        if (!std::isnan(v)) AppendNumber(row, v); // a reading that is not valid leaves its field empty
    }
    for (uint16_t raw : r.raw) {
        row += ',';
        AppendInteger(row, raw);
    }
    row += ',';
    // Whole numbers keep the three decimals exact: 12345 µs gives 12.345 and 5 µs gives 0.005. A
    // negative time counts as 0.
    const int64_t us = std::max<int64_t>(0, r.roundTripUs);
    AppendInteger(row, us / 1000);
    const auto micro = static_cast<int>(us % 1000);
    row += '.';
    row += static_cast<char>('0' + micro / 100);
    row += static_cast<char>('0' + micro / 10 % 10);
    row += static_cast<char>('0' + micro % 10);
    row += "\r\n";
    return row;
}

// The reason for a failed last flush is lost here; an owner who wants it calls Close first.
CsvRecorder::~CsvRecorder() {
    Close();
}

std::string CsvRecorder::Open(const std::string& path) {
    Close();
    error_.clear();
    bool exists = false;
    if (!IsRegularPath(path, exists)) return error_ = NotRegular(path);
    const int fd = OpenForAppending(path);
    if (fd < 0) {
        const int err = errno;
        // A directory or a FIFO without a reader that appeared since the check.
        if (err == EISDIR || err == ENXIO) return error_ = NotRegular(path);
        return error_ = "无法打开“" + path + "”：" + OsErrorText(err);
    }
    long long size = 0;
    // Checked again on the open descriptor, since the path may have come to name something else
    // after the first check. The size found here decides whether a header is due.
    if (!IsRegularFile(fd, size)) {
        CloseFile(fd);
        return error_ = NotRegular(path);
    }
    // Set after the checks, so a refused path leaves Path() and Rows() as they were, and before
    // the header, because Write needs an open descriptor.
    fd_ = fd;
    path_ = path;
    rows_ = 0;
    lastSync_ = std::chrono::steady_clock::now();
    if (size == 0 && !Write(TrendCsvHeader())) return error_ = "无法写入“" + path + "”：" + error_;
    rows_ = 0; // the header is no reading
    return "";
}

bool CsvRecorder::Write(const std::string& row) {
    if (fd_ < 0) return false;
    size_t done = 0;
    while (done < row.size()) {
        // A write may take just part of the row; the loop goes on from where it stopped.
        const long long n = WriteSome(fd_, row.data() + done, row.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Saved before CutBack, whose own calls can change errno.
        const int err = n < 0 ? errno : ENOSPC; // a write that takes nothing: no room
        // Appending put these bytes at the end, so taking them off removes the partial row,
        // provided nothing else has added to the file meanwhile.
        if (done > 0) CutBack(fd_, done);
        return Fail(err);
    }
    ++rows_;
    // Set before Sync, which returns at once when nothing is waiting.
    unsynced_ = true;
    return Sync();
}

bool CsvRecorder::Sync(bool force) {
    if (fd_ < 0) return false;
    if (!unsynced_) return true;
    const auto now = std::chrono::steady_clock::now();
    // Calls with nothing to flush do not move lastSync_, so the first row after a quiet spell is
    // flushed at once, while rows in quick succession share one flush a second.
    if (!force && now - lastSync_ < std::chrono::seconds(1)) return true;
    if (!FlushToDisk(fd_)) return Fail(errno);
    unsynced_ = false;
    lastSync_ = now;
    return true;
}

std::string CsvRecorder::Close() {
    if (fd_ < 0) return "";
    std::string why;
    // The descriptor is closed even if the flush fails, and the flush's reason is the one
    // reported, being the first.
    if (unsynced_ && !FlushToDisk(fd_)) why = OsErrorText(errno);
    const int err = CloseFile(fd_);
    if (why.empty() && err != 0) why = OsErrorText(err);
    fd_ = -1;
    unsynced_ = false;
    return why;
}

// Leaves rows_ and path_ alone, so the owner can still tell how much was recorded and where.
bool CsvRecorder::Fail(int err) {
    error_ = OsErrorText(err);
    CloseFile(fd_);
    fd_ = -1;
    unsynced_ = false;
    return false;
}

bool ExportTrendCsv(const PointStore& store, size_t first, size_t last, const QString& path, QString* error) {
    WholeFile file(path);
    std::string chunk = TrendCsvHeader();
    // A last beyond the end of the store is cut to its size, and a failed write ends the loop
    // early.
    for (size_t i = first; i < last && i < store.Size() && !file.Failed(); ++i) {
        chunk += TrendCsvRow(store.At(i));
        // Rows are gathered to 64 KiB before each write, which keeps memory small for a long span
        // and avoids a call for every row.
        if (chunk.size() >= 1 << 16) {
            file.Write(chunk.data(), static_cast<qint64>(chunk.size()));
            chunk.clear();
        }
    }
    // Writes what is left below 64 KiB; for an empty span that is the header alone.
    file.Write(chunk.data(), static_cast<qint64>(chunk.size()));
    if (file.Commit()) return true;
    if (error) *error = file.Error();
    return false;
}

} // namespace kp
