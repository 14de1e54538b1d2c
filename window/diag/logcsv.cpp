#include "window/diag/logcsv.h"

#include "link/monitor/linkmonitor.h"
#include "window/diag/logmodel.h"
#include "window/ui/oserror.h"

#include <QDateTime>
#include <QSaveFile>

namespace kp {

namespace {

QString CsvField(const QString& field) {
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\r') && !field.contains(u'\n'))
        return field;
    QString quoted = field;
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return Fail(error, FileErrorText(file));
    file.write("\xEF\xBB\xBF");
    file.write(CsvRecord({"时间", "方向", "数据", "结果", "往返ms", "含义"}));
    for (const LogRow& row : monitor.Log()) {
        const double ms = RoundTripMs(row);
        // The date as well: a saved log may span midnight.
        file.write(CsvRecord({
            QDateTime::fromMSecsSinceEpoch(row.wallMs).toString("yyyy-MM-dd hh:mm:ss.zzz"),
            LogText(row, LogColumn::Direction),
            LogText(row, LogColumn::Data),
            LogText(row, LogColumn::Result),
            ms < 0 ? QString() : QString::number(ms, 'f', 3), // to the microsecond, for analysis
            LogText(row, LogColumn::Meaning),
        }));
    }
    // QSaveFile keeps the first write error and then refuses to commit.
    if (!file.commit()) return Fail(error, FileErrorText(file));
    return true;
}

} // namespace kp
