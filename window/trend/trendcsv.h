#pragma once
// The trend's CSV files: the recording, which grows by a row a reading, and
// the export of the span shown. Both have the same columns: UTF-8 with a
// byte-order mark, CRLF line ends, the header row
// 时间,地址,光照度lx,温度℃,湿度%RH,寄存器0,寄存器1,寄存器2,往返ms, the time in ISO 8601
// local time with milliseconds and its offset from UTC, the values in the
// shortest decimal that reads back as the same number, the round trip in
// milliseconds to the microsecond.
#include "link/monitor/pointstore.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <string>

namespace kp {

// The byte-order mark and the header row that start a file.
std::string TrendCsvHeader();
// One row with its CRLF.
std::string TrendCsvRow(const TrendRecord& r);
// 2024-05-01T20:34:56.789+08:00.
std::string LocalIsoTime(int64_t wallMs);
// The shortest decimal text that reads back as x: 1234, 23.45, -1.5.
std::string ShortestNumber(double x);

// Appends rows to a file. Each row goes out whole with one write(), so after
// a crash or a kill the file ends with a whole row; a row cut short by a full
// disk is cut off again. What was written is forced to disk at least once a
// second (Sync, called by Write and by the owner's timer), so a power cut
// loses at most the last second. The first failure closes the file and says
// why; the rows before it stay.
class CsvRecorder {
public:
    CsvRecorder() = default;
    ~CsvRecorder();
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;

    // Opens path to append to, made if missing; an empty file gets the
    // header row. Only a regular file is taken: a directory, a FIFO or a
    // device is refused, and nothing here can block on one. "" when open,
    // otherwise why not. Path() and Rows() go on telling of the last file
    // opened until another one opens.
    std::string Open(const std::string& path);
    // Appends one row; false when it could not (Error() says why, the file is closed).
    bool Write(const std::string& row);
    // Forces the rows written to disk if any are not yet and `force` or a
    // second has passed since the last time; false on failure, as Write.
    bool Sync(bool force = false);
    // Forces the rest to disk and closes; "" or why that failed.
    std::string Close();

    bool IsOpen() const { return fd_ >= 0; }
    uint64_t Rows() const { return rows_; }
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }

private:
    bool Fail(int err);

    int fd_ = -1;
    std::string path_;
    uint64_t rows_ = 0;
    bool unsynced_ = false;
    std::chrono::steady_clock::time_point lastSync_{};
    std::string error_;
};

// Writes readings [first, last) of the store to path with the header row,
// replacing the file only once all is written; false with the reason in words in *error.
bool ExportTrendCsv(const PointStore& store, size_t first, size_t last, const QString& path,
                    QString* error = nullptr);

} // namespace kp
