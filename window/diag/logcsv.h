#pragma once
// The traffic log as a CSV file: UTF-8 with a byte-order mark (so that
// spreadsheet programs read the Chinese texts right), CRLF line ends, a
// header row 时间,方向,数据,结果,往返ms,含义 and fields quoted where needed.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kp {

class LinkMonitor;

// One CSV record with its CRLF: a field with a comma, a quote, a CR or LF is
// put in quotes, its quotes doubled.
QByteArray CsvRecord(const QStringList& fields);

// Writes the whole log to path, replacing it only once all is written. On
// failure returns false and says why in words in *error (if given).
bool SaveLogCsv(const LinkMonitor& monitor, const QString& path, QString* error = nullptr);

} // namespace kp
