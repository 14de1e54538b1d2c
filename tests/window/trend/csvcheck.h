#pragma once
// Reads a trend CSV file back with an independent reader, Python's csv
// module: every row whole and well-formed, and the statistics of its columns
// (of the valid values: a reading that is not valid is an empty field).
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <array>
#include <string>

namespace trendtest {

// Checks the file and prints the number of rows, then for each reading
// "count last min max mean" (Python's repr, exact for the first four).
inline const char* const kCsvCheck = R"py(
import csv, datetime, sys
path = sys.argv[1]
data = open(path, 'rb').read()
assert data.startswith(b'\xef\xbb\xbf'), 'no byte-order mark'
assert data.endswith(b'\r\n'), 'the last row is cut short'
with open(path, encoding='utf-8-sig', newline='') as f:
    rows = list(csv.reader(f, strict=True))
assert rows[0] == ['时间', '地址', '光照度lx', '温度℃', '湿度%RH', '寄存器0', '寄存器1', '寄存器2', '往返ms'], rows[0]
previous = None
columns = [[], [], []]
for n, r in enumerate(rows[1:], 2):
    assert len(r) == 9, (n, r)
    t = datetime.datetime.fromisoformat(r[0])
    assert t.tzinfo is not None and len(r[0].split('.')[1]) >= 3, (n, r[0])
    assert previous is None or t >= previous, (n, r[0])
    previous = t
    assert 0 <= int(r[1]) <= 255, (n, r)
    raw = [int(x) for x in r[5:8]]
    assert all(0 <= x <= 65535 for x in raw), (n, r)
    assert float(r[2]) == raw[0], (n, r)  # illuminance is register 0 as it is
    assert float(r[8]) >= 0 and len(r[8].split('.')[1]) == 3, (n, r)
    for i in range(3):
        if r[2 + i] == '':  # no valid reading: only temperature and humidity, only at 65535
            assert i > 0 and raw[i] == 65535, (n, r)
            continue
        columns[i].append(float(r[2 + i]))
print(len(rows) - 1)
for c in columns:
    if c:
        print(len(c), repr(c[-1]), repr(min(c)), repr(max(c)), repr(sum(c) / len(c)))
)py";

struct CsvCheck {
    bool ok = false;
    QString output; // stdout, or what went wrong
    long rows = -1;
    // Per reading: count, last, min, max, mean.
    std::array<QStringList, 3> stats;
};

inline CsvCheck CheckCsv(const QString& path) {
    CsvCheck out;
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) {
        out.output = "python3 not found";
        return out;
    }
    QProcess p;
    p.start(python, {"-c", kCsvCheck, path});
    if (!p.waitForFinished(60'000)) {
        out.output = "python3 did not finish";
        return out;
    }
    out.output = QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return out;
    const QStringList lines = out.output.split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty()) return out;
    out.rows = lines[0].toLong();
    for (int i = 0; i < 3 && i + 1 < lines.size(); ++i)
        out.stats[static_cast<size_t>(i)] = lines[i + 1].split(' ');
    out.ok = true;
    return out;
}

} // namespace trendtest
