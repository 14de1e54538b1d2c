/*
 * Turns records and failures into text, JSON or CSV on standard output, and messages into lines on
 * standard error. Values travel as Field objects: the static makers fill them, and JsonValue or
 * Shown turns them into a JSON value or plain text. Writes to standard output go through Line or
 * Text, which keep the errno of the first failure in g_stdoutError, a single variable shared by
 * every Output object. Finish belongs after the last write, because it flushes what is left and
 * chooses the exit status from that variable.
 */
#include "output.h"

#include "proto/core/convert.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kpcli {

namespace {

int g_stdoutError = 0; // the errno of the first failed write to standard output

// A line, flushed at once; a failure on standard output is kept for the exit.
void Line(std::FILE* to, const std::string& text) {
    // Cleared so that an errno left by an earlier call is not taken for this write's reason. Where
    // a failed write sets none, EIO stands in below, as 0 means that nothing has failed.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), to) == text.size() &&
                         std::fputc('\n', to) != EOF && std::fflush(to) == 0;
    if (to == stdout && !written && g_stdoutError == 0) g_stdoutError = errno != 0 ? errno : EIO;
}

// RFC 4180: a field with a comma, a quote or a line break goes in quotes, its quotes doubled.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // With the enclosing quotes, a,"b" comes out as "a,""b""".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

QJsonValue JsonValue(const Field& f) {
    switch (f.type) {
    case Field::Null:
        break;
    case Field::Number:
        return f.number;
    case Field::Text:
        return QString::fromStdString(f.text);
    case Field::Bool:
        return f.flag;
    case Field::List: {
        QJsonArray list;
        for (const std::string& w : f.words)
            list.append(QString::fromStdString(w));
        return list;
    }
    }
    // Field::Null leaves the switch by its break and ends here.
    return QJsonValue::Null;
}

// A field in a CSV row or a text line.
std::string Shown(const Field& f) {
    switch (f.type) {
    case Field::Null:
        break;
    case Field::Number:
        return NumberText(f.number);
    case Field::Text:
        return f.text;
    case Field::Bool:
        return f.flag ? "true" : "false";
    case Field::List: {
        std::string text;
        // The space goes before each word but the first, so a list of one word has none.
        for (const std::string& w : f.words)
            text += (text.empty() ? "" : " ") + w;
        return text;
    }
    }
    return "";
}

std::vector<Field> FailureFields(const Failure& f) {
    std::vector<Field> fields{Field::Str("error", f.kind), Field::Str("detail", f.detail)};
    // Only a failure that carries a code gets these two keys; in other records they are absent,
    // not null.
    if (f.code) {
        fields.push_back(Field::Num("code", *f.code));
        fields.push_back(Field::Str("meaning", f.meaning));
    }
    return fields;
}

} // namespace

// Like the other makers, sets the type together with the one member that type reads; JsonValue and
// Shown choose the member by type alone.
Field Field::Num(std::string key, double value) {
    Field f;
    f.key = std::move(key);
    f.type = Number;
    f.number = value;
    return f;
}

Field Field::Str(std::string key, std::string value) {
    Field f;
    f.key = std::move(key);
    f.type = Text;
    f.text = std::move(value);
    return f;
}

Field Field::Flag(std::string key, bool value) {
    Field f;
    f.key = std::move(key);
    f.type = Bool;
    f.flag = value;
    return f;
}

Field Field::Words(std::string key, std::vector<std::string> value) {
    Field f;
    f.key = std::move(key);
    f.type = List;
    f.words = std::move(value);
    return f;
}

// The type keeps its default, Null, which gives a JSON null or an empty CSV cell.
Field Field::None(std::string key) {
    Field f;
    f.key = std::move(key);
    return f;
}

Field Field::Maybe(std::string key, const std::optional<double>& value) {
    return value ? Num(std::move(key), *value) : None(std::move(key));
}

std::string NumberText(double x) {
    char buffer[32];
    // Without a precision to_chars gives the shortest text that reads back as the same double, in
    // exponent form where that is shorter. That is at most 24 characters, so the buffer is large
    // enough, and the locale has no influence.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string IsoTimestamp(const QDateTime& t) {
    const int offset = t.offsetFromUtc() / 60;
    // The sign is written separately, so both parts come from the absolute offset: -210 minutes
    // gives 3 and 30, shown as -03:30, and -30 minutes still keeps its minus as -00:30.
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

Output::Output(Format format, std::vector<std::string> columns)
    : format_(format), columns_(std::move(columns)) {}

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
    // Moving the fields is harmless to the next line, since the format cannot be Csv as well.
    if (format_ == Format::Json) Json(std::move(fields), now);
    // Other failures, such as a usage error, get no CSV row, only the line on standard error.
    if (format_ == Format::Csv && f.OfTransaction()) Csv(fields, now);
}

void Output::Note(const std::string& line) {
    Line(stderr, line);
}

void Output::Text(const std::string& text) {
    errno = 0;
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)
        if (g_stdoutError == 0) g_stdoutError = errno != 0 ? errno : EIO;
}

bool Output::WriteFailed() {
    return g_stdoutError != 0;
}

int Output::Finish(int status) {
    // What the C library still holds, and an error it saw on the way.
    errno = 0;
    // ferror also reports an error from an earlier write that the stream still remembers, even if
    // this flush succeeds.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && g_stdoutError == 0)
        g_stdoutError = errno != 0 ? errno : EIO;
    if (g_stdoutError == 0) return status;
    Note(std::string("kp7316-cli: cannot write to standard output: ") + std::strerror(g_stdoutError));
    return kExitOutput;
}

std::string JsonText(std::vector<Field> fields, const QDateTime& now) {
    fields.insert(fields.begin(), Field::Str("time", IsoTimestamp(now)));
    QJsonObject object;
    // An object holds one value per key, so a later field with the same key replaces the earlier
    // one, the time included.
    for (const Field& f : fields)
        object.insert(QString::fromStdString(f.key), JsonValue(f));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

void Output::Json(std::vector<Field> fields, const QDateTime& now) {
    Line(stdout, JsonText(std::move(fields), now));
}

void Output::Csv(const std::vector<Field>& fields, const QDateTime& now) {
    std::vector<std::string> keys{"time"};
    keys.insert(keys.end(), columns_.begin(), columns_.end());
    keys.push_back("error");
    keys.push_back("detail");
    // The header waits for the first row, which may be a failure's; a run that writes no row has
    // no header either.
    if (!headerWritten_) {
        std::string header;
        for (const std::string& key : keys)
            header += (header.empty() ? "" : ",") + CsvField(key);
        Line(stdout, header);
        headerWritten_ = true;
    }
    std::string row = CsvField(IsoTimestamp(now));
    // Starts at 1 because the time is already in the row. Cells are looked up by key: a column
    // without a field stays empty, and a field without a column, such as a failure's code, is
    // dropped unless columns_ names it.
    for (size_t i = 1; i < keys.size(); ++i) {
        std::string value;
        for (const Field& f : fields) {
            if (f.key == keys[i]) value = Shown(f);
            // Readings that are not valid: "invalid" in the error column, their keys in the detail.
            if (f.key == "invalid" && keys[i] == "error") value = "invalid";
            // With temperature and humidity missing, error holds "invalid" and detail
            // "temperature_c humidity_rh".
            if (f.key == "invalid" && keys[i] == "detail") value = Shown(f);
        }
        row += "," + CsvField(value);
    }
    Line(stdout, row);
}

} // namespace kpcli
