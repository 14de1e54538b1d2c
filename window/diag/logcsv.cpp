/*
 * Writes the monitor's traffic log out as CSV. SaveLogCsv walks the log itself, not the table
 * model, so rows the view has yet to show are saved too. Direction, data, result and meaning come
 * from LogText, as in the window, and CsvRecord quotes the fields and joins them into one UTF-8
 * line.
 */
#include "window/diag/logcsv.h"

#include "link/monitor/linkmonitor.h"
#include "window/diag/logmodel.h"
#include "window/ui/oserror.h"

#include "window/ui/wholefile.h"
#include <QDateTime>

namespace kp {

namespace {

QString CsvField(const QString& field) {
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\r') && !field.contains(u'\n'))
        return field;
    QString quoted = field;
    // The inner quotes are doubled before the outer pair is added, or that pair would be doubled
    // too: a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

bool Fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

} // namespace

QByteArray CsvRecord(const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) line += u',';
        line += CsvField(fields[i]);
    }
    line += QStringLiteral("\r\n");
    return line.toUtf8();
}

bool SaveLogCsv(const LinkMonitor& monitor, const QString& path, QString* error) {
    WholeFile file(path);
    file.Write("\xEF\xBB\xBF", 3);
    file.Write(CsvRecord({"时间", "方向", "数据", "结果", "往返ms", "含义"}));
    for (const LogRow& row : monitor.Log()) {
        // A failed write ends the loop early; the outcome is still taken from Commit() and the
        // reason from Error().
        if (file.Failed()) break;
        const double ms = RoundTripMs(row);
        // The date as well: a saved log may span midnight.
        file.Write(CsvRecord({
            QDateTime::fromMSecsSinceEpoch(row.wallMs).toString("yyyy-MM-dd hh:mm:ss.zzz"),
            LogText(row, LogColumn::Direction),
            LogText(row, LogColumn::Data),
            LogText(row, LogColumn::Result),
            ms < 0 ? QString() : QString::number(ms, 'f', 3), // to the microsecond, for analysis
            LogText(row, LogColumn::Meaning),
        }));
    }
    if (file.Commit()) return true;
    return Fail(error, file.Error());
}

} // namespace kp
