#include "output.h"

#include "proto/core/convert.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

namespace kpcli {

namespace {

void Line(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// RFC 4180: a field with a comma, a quote or a line break goes in quotes, its quotes doubled.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

QJsonValue JsonValue(const Field& f) {
    switch (f.type) {
    case Field::Number: {
        const std::optional<double> n = kp::ParseNumber(f.value);
        return n ? QJsonValue(*n) : QJsonValue(QString::fromStdString(f.value));
    }
    case Field::Bool:
        return f.value == "true";
    case Field::Text:
        break;
    }
    return QString::fromStdString(f.value);
}

std::vector<Field> FailureFields(const Failure& f) {
    std::vector<Field> fields{{"error", f.kind, Field::Text}, {"detail", f.detail, Field::Text}};
    if (f.code) {
        fields.push_back({"code", kp::PlainDecimal(*f.code), Field::Number});
        fields.push_back({"meaning", f.meaning, Field::Text});
    }
    return fields;
}

} // namespace

std::string IsoTimestamp(const QDateTime& t) {
    const int offset = t.offsetFromUtc() / 60;
    const int hours = std::abs(offset) / 60, minutes = std::abs(offset) % 60;
    const QString zone = QString("%1%2:%3")
                             .arg(offset < 0 ? '-' : '+')
                             .arg(hours, 2, 10, QChar('0'))
                             .arg(minutes, 2, 10, QChar('0'));
    return (t.toString("yyyy-MM-ddTHH:mm:ss.zzz") + zone).toStdString();
}

std::string ClockTime(const QDateTime& t) {
    return t.toString("HH:mm:ss.zzz").toStdString();
}

Output::Output(Format format, std::vector<std::string> columns, bool jsonTime)
    : format_(format), columns_(std::move(columns)), jsonTime_(jsonTime) {}

void Output::Record(const std::vector<Field>& fields, const std::string& text) {
    const QDateTime now = QDateTime::currentDateTime();
    switch (format_) {
    case Format::Text:
        return Line(stdout, text);
    case Format::Json:
        return Json(fields, now);
    case Format::Csv:
        return Csv(fields, now);
    }
}

void Output::Fail(const Failure& f, const std::vector<Field>& context, const std::string& prefix) {
    const QDateTime now = QDateTime::currentDateTime();
    Note("kp7316-cli: " + prefix + f.detail);
    std::vector<Field> fields = context;
    for (Field& extra : FailureFields(f))
        fields.push_back(std::move(extra));
    if (format_ == Format::Json) Json(std::move(fields), now);
    if (format_ == Format::Csv && f.OfTransaction()) Csv(fields, now);
}

void Output::Note(const std::string& line) {
    Line(stderr, line);
}

void Output::Json(std::vector<Field> fields, const QDateTime& now) {
    if (jsonTime_) fields.insert(fields.begin(), {"time", IsoTimestamp(now), Field::Text});
    QJsonObject object;
    for (const Field& f : fields)
        object.insert(QString::fromStdString(f.key), JsonValue(f));
    Line(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

void Output::Csv(const std::vector<Field>& fields, const QDateTime& now) {
    std::vector<std::string> keys{"time"};
    keys.insert(keys.end(), columns_.begin(), columns_.end());
    keys.push_back("error");
    keys.push_back("detail");
    if (!headerWritten_) {
        std::string header;
        for (const std::string& key : keys)
            header += (header.empty() ? "" : ",") + CsvField(key);
        Line(stdout, header);
        headerWritten_ = true;
    }
    std::string row = CsvField(IsoTimestamp(now));
    for (size_t i = 1; i < keys.size(); ++i) {
        std::string value;
        for (const Field& f : fields)
            if (f.key == keys[i]) value = f.value;
        row += "," + CsvField(value);
    }
    Line(stdout, row);
}

} // namespace kpcli
