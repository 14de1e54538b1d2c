#pragma once
// Records on standard output in the chosen format, and lines for people on
// standard error. Each line is flushed as it is written; a failed write to
// standard output is kept, and Finish turns it into status 1.
#include "failure.h"
#include "options.h"

#include <QDateTime>

#include <optional>

#include <string>
#include <vector>

namespace kpcli {

// One value of a record: a number, a text, a flag, a list of words, or
// nothing (JSON null, an empty CSV field).
struct Field {
    enum Type { Null, Number, Text, Bool, List };
    std::string key;
    Type type = Null;
    double number = 0;
    std::string text;               // Text; a List's words
    std::vector<std::string> words; // List
    bool flag = false;

    static Field Num(std::string key, double value);
    static Field Str(std::string key, std::string value);
    static Field Flag(std::string key, bool value);
    static Field Words(std::string key, std::vector<std::string> value);
    static Field None(std::string key);
    // A number, or nothing.
    static Field Maybe(std::string key, const std::optional<double>& value);
};

// The shortest decimal text that reads back as the same number: 23.45, 1234, -5.12.
std::string NumberText(double x);

// "2026-12-31T09:15:02.123+01:00": local time with milliseconds and its offset.
std::string IsoTimestamp(const QDateTime& t);
// "09:15:02.123"
std::string ClockTime(const QDateTime& t);

// A record as one JSON object, the time first: the line json gives, and
// what serve publishes.
std::string JsonText(std::vector<Field> fields, const QDateTime& now);

class Output {
public:
    // csv: the columns after the time, in order; error and detail follow them.
    // Every json object and csv row starts with the time.
    explicit Output(Format format, std::vector<std::string> columns = {});

    // One record; text is its line in the text format.
    void Record(const std::vector<Field>& fields, const std::string& text);
    // A failure: on standard error for people, and in json as an object, in
    // csv as a row when it is a failed exchange. context: the record's fields
    // that are known (a row number); prefix: before the line for people.
    void Fail(const Failure& f, const std::vector<Field>& context = {}, const std::string& prefix = "");
    // A line for people.
    static void Note(const std::string& line);
    // Text for standard output as it is (--help, --version).
    static void Text(const std::string& text);

    // Whether a write to standard output has failed (a full disk, a closed pipe).
    static bool WriteFailed();
    // The exit status: status, or kExitOutput with a message on standard error
    // when a write to standard output failed, the last flush included.
    static int Finish(int status);

private:
    void Json(std::vector<Field> fields, const QDateTime& now);
    void Csv(const std::vector<Field>& fields, const QDateTime& now);

    Format format_;
    std::vector<std::string> columns_;
    bool headerWritten_ = false;
};

} // namespace kpcli
