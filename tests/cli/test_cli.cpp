// kp7316-cli as a script runs it: every command in every format against the
// simulated sensor, an independent Modbus slave, the line rate it sets, and
// every exit status; and the port check behind its port messages.
#include "clirun.h"

#include "harness/lineinfo.h"
#include "harness/portholder.h"
#include "harness/ptypair.h"
#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "link/serial/mscomm.h"
#include "link/serial/portcheck.h"
#include "proto/sensor/model.h"
#include "window/diag/diagwindow.h"
#include "window/diag/linkview.h"
#include "window/diag/logmodel.h"
#include "window/trend/trendcsv.h"
#include "window/trend/trendwindow.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

namespace {

using clitest::Cli;
using clitest::Csv;
using clitest::CsvTable;
using clitest::JsonLines;
using clitest::kCli;
using clitest::Result;

// A record's time carries milliseconds and a numeric zone offset, such as
// 2024-05-01T09:30:00.125+08:00. Both ends are anchored, so a bare "Z", a missing fraction or
// stray text around the time fails the match.
const QRegularExpression kIsoTime(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)");

// Expected fields of one record: numbers compare as numbers in json and csv.
using Fields = std::vector<std::pair<QString, QJsonValue>>;

// The JSON side compares QJsonValue with QJsonValue, so the kind counts as well as the content:
// 1285 does not equal "1285". A missing key yields an undefined value, which equals none of the
// expected ones. Keys beyond the expected list are not looked at.
void ExpectFields(const QJsonObject& o, const Fields& expected) {
    for (const auto& [key, value] : expected)
        EXPECT_EQ(o.value(key), value)
            << key.toStdString() << " in " << QJsonDocument(o).toJson().toStdString();
}

// The CSV side has text cells only, so the kind of the expected value decides how a cell is read.
// The ASSERT leaves this helper alone, not the test that called it, so the remaining fields of the
// row go unchecked while the caller carries on.
void ExpectFields(const std::map<QString, QString>& row, const Fields& expected) {
    for (const auto& [key, value] : expected) {
        const auto it = row.find(key);
        ASSERT_NE(it, row.end()) << key.toStdString();
        // Numbers are parsed before comparing, so the digits written do not matter: a cell of
        // 1.2500 meets an expected 1.25.
        if (value.isDouble()) {
            EXPECT_DOUBLE_EQ(it->second.toDouble(), value.toDouble()) << key.toStdString();
        } else if (value.isBool()) {
            EXPECT_EQ(it->second, value.toBool() ? "true" : "false") << key.toStdString();
        } else {
            EXPECT_EQ(it->second, value.toString()) << key.toStdString();
        }
    }
}

using clitest::CopiedCli;

// ---- Commands and formats ----

TEST(CliCommands, EveryCommandInEveryFormat) {
    // One simulator serves the whole table, so the order of the cases matters: "param set 0 1.25"
    // leaves 12500 in the sensor, and the later "param get 0" expects to read it back. Each
    // command also runs three times, once per format, so a case has to give the same result when
    // repeated.
    kptest::ProgramDir dir;
    kptest::SimOptions options;
    options.lux = 1285;
    options.temp = -512; // a negative temperature, as the window shows it
    options.humidity = 4643;
    options.baud = 0; // replies in one write: the address query's reply ends where the line goes quiet
    kptest::SimLine sim(dir.qpath(), options);
    ASSERT_TRUE(sim.ok());
    const Fields reading{
        {"address", 1}, {"illuminance_lx", 1285}, {"temperature_c", -5.12}, {"humidity_rh", 46.43}};
    // Builds the expected record of one parameter row. The key and name come from the model's
    // table, while the label, the value and the register are spelled out by the case, so a wrong
    // scale shows up: row 0 with value 1.25 must carry raw 12500.
    const auto row = [](int n, const char* label, double value, int raw) {
        const kp::ParamSpec& p = kp::kParams[static_cast<size_t>(n)];
        return Fields{{"address", 1},
                      {"row", n},
                      {"key", QString(p.key)},
                      {"name", QString(p.name)},
                      {"label", QString(label)},
                      {"value", value},
                      {"raw", raw}};
    };
    const QStringList paramColumns{"address", "row", "key", "name", "label", "value", "raw"};
    // Each case states its records once, and both the JSON objects and the CSV rows are held
    // against them. Text output is checked by fragments only, since a line may hold a round trip
    // time that differs from run to run.
    const struct {
        QStringList args;
        QStringList columns;         // csv, after the time and before error and detail
        std::vector<Fields> records; // json lines and csv rows alike
        QStringList textHas;         // lines of the text format
        // Runs after the text, JSON and CSV runs of its case, to look at what they left in the
        // simulator's registers. A nullptr makes an empty std::function, which tests false and is
        // skipped.
        std::function<void()> after;
    } cases[] = {
        {{"read"},
         {"address", "illuminance_lx", "temperature_c", "humidity_rh", "rtt_ms"},
         {reading},
         {"illuminance 1285 lx, temperature -5.12 °C, humidity 46.43 %RH (address 1, "},
         nullptr},
        {{"poll", "--count", "2", "--interval", "50"},
         {"address", "illuminance_lx", "temperature_c", "humidity_rh", "rtt_ms"},
         {reading, reading},
         {"  illuminance 1285 lx", "  illuminance 1285 lx"},
         nullptr},
        {{"param", "get", "all"},
         paramColumns,
         {row(0, "光照缩放系数", 1, 10000), row(1, "通讯方式", 1, 1), row(2, "主动上传定时间隔", 1000, 1000),
          row(3, "光照度校正", 1000, 1000), row(4, "温度值校正", 1000, 1000), row(5, "湿度值", 1000, 1000)},
         {"0 light scaling factor (光照缩放系数) 1.0000 (raw 10000)",
          "1 communication mode (1 query, 2 upload) (通讯方式) 1 (raw 1)",
          "5 humidity correction (湿度值) 1000 (raw 1000)"},
         nullptr},
        {{"param", "set", "0", "1.25"},
         paramColumns,
         {row(0, "光照缩放系数", 1.25, 12500)},
         {"0 light scaling factor (光照缩放系数) 1.2500 (raw 12500) written"},
         [&] { EXPECT_EQ(sim.Register(4), 12500); }},
        {{"param", "set", "3", "4"}, // row 3 sends the code of 4
         paramColumns,
         {row(3, "光照度校正", 14, 14)},
         {"3 illuminance correction (光照度校正) 14 (raw 14) written"},
         [&] { EXPECT_EQ(sim.Register(7), 14); }},
        {{"param", "get", "0"}, paramColumns, {row(0, "光照缩放系数", 1.25, 12500)}, {}, nullptr},
        {{"address", "get"}, {"address"}, {{{"address", 1}}}, {"address 1"}, nullptr},
    };
    for (const auto& c : cases) {
        const QStringList base = QStringList{"--port", sim.portPath()} + c.args;
        SCOPED_TRACE(c.args.join(' ').toStdString());

        // No --format is given here, so this run also pins text as the default format.
        const Result text = Cli(base);
        ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
        // The newline that ends the output would leave an empty last part, so empty parts are
        // dropped. What remains must be one line for each record.
        const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), static_cast<qsizetype>(c.records.size())) << text.out.toStdString();
        for (qsizetype i = 0; i < c.textHas.size(); ++i)
            EXPECT_TRUE(text.out.contains(c.textHas[i])) << text.out.toStdString();

        const Result json = Cli(base + QStringList{"--format", "json"});
        ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
        const std::vector<QJsonObject> objects = JsonLines(json.out);
        // A fatal check, because the loop below uses the same index into the objects and the
        // expected records.
        ASSERT_EQ(objects.size(), c.records.size()) << json.out.toStdString();
        for (size_t i = 0; i < objects.size(); ++i) {
            ExpectFields(objects[i], c.records[i]);
            // Only records of a reading carry a round trip time. Its value depends on the machine,
            // so being above zero is the most that can be asked.
            if (objects[i].contains("rtt_ms")) {
                EXPECT_GT(objects[i].value("rtt_ms").toDouble(), 0);
            }
            EXPECT_TRUE(kIsoTime.match(objects[i].value("time").toString()).hasMatch())
                << QJsonDocument(objects[i]).toJson().toStdString();
        }

        const Result csv = Cli(base + QStringList{"--format", "csv"});
        ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
        const Csv table = CsvTable(csv.out);
        // The header is compared whole and in order: time first, the command's own columns next,
        // then error and detail, which are there even when nothing failed. Scripts that pick
        // columns by position depend on this.
        EXPECT_EQ(table.header, (QStringList{"time"} + c.columns + QStringList{"error", "detail"}));
        ASSERT_EQ(table.rows.size(), c.records.size()) << csv.out.toStdString();
        for (size_t i = 0; i < table.rows.size(); ++i) {
            ExpectFields(table.rows[i], c.records[i]);
            EXPECT_TRUE(kIsoTime.match(table.rows[i].at("time")).hasMatch())
                << table.rows[i].at("time").toStdString();
            // A CSV row has a cell for each column, so success shows as an empty error cell. In
            // JSON the error key itself is absent on success, as the retries test checks.
            EXPECT_EQ(table.rows[i].at("error"), "");
        }
        if (c.after) c.after();
        // The poll's summary goes to standard error, so it can be checked here on the JSON run
        // without having disturbed the parsing of its standard output.
        if (c.args[0] == "poll") {
            EXPECT_TRUE(json.err.contains("sent 2, answered 2, timeouts 0")) << json.err.toStdString();
        }
    }
}

// read and poll give one kind of record: the same keys, the time among them.
TEST(CliCommands, ReadAndPollRecordsHaveTheSameKeys) {
    kptest::ProgramDir dir;
    kptest::SimOptions options;
    options.baud = 0;
    kptest::SimLine sim(dir.qpath(), options);
    ASSERT_TRUE(sim.ok());
    const Result read = Cli({"--port", sim.portPath(), "--format", "json", "read"});
    const Result poll =
        Cli({"--port", sim.portPath(), "--format", "json", "poll", "--count", "2", "--interval", "50"});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    ASSERT_EQ(poll.exitCode, 0) << poll.err.toStdString();
    const std::vector<QJsonObject> once = JsonLines(read.out), polled = JsonLines(poll.out);
    ASSERT_EQ(once.size(), 1u);
    ASSERT_EQ(polled.size(), 2u);
    // QJsonObject::keys() returns the keys sorted, so this list has to stay in alphabetical order
    // whatever order the program writes them in.
    const QStringList keys{"address", "humidity_rh", "illuminance_lx", "rtt_ms", "temperature_c", "time"};
    EXPECT_EQ(once[0].keys(), keys);
    for (const QJsonObject& o : polled)
        EXPECT_EQ(o.keys(), keys);
}

// Runs both outcomes in all three formats. What matters is the difference between a change that
// was written and one that was confirmed: in both cases the simulator ends at address 12, but the
// exit status is 0 only if the sensor then answers there, and 4 if it does not.
TEST(CliCommands, AddressSetMovesTheSensorAndConfirmsItAnswers) {
    const struct {
        const char* name;
        QStringList simArgs;
        int exit;
        bool answered;
        const char* text;
    } cases[] = {
        {"it answers at the new address", {}, 0, true, "address 7 -> 12: the sensor answers at 12\n"},
        // The change is echoed, the reading at the new address is not.
        {"it is silent at the new address",
         {"--drop-every", "2"},
         4,
         false,
         "address 7 -> 12 written, but the sensor does not answer at 12\n"},
    };
    for (const auto& c : cases) {
        for (const char* format : {"text", "json", "csv"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + format);
            // A new simulator for each format, because the command moves the sensor. A second run
            // against the same one would speak to address 7 while the sensor listens at 12, and
            // would time out.
            kptest::ProgramDir dir;
            kptest::SimOptions options;
            options.address = 7;
            options.extraArgs = c.simArgs;
            kptest::SimLine sim(dir.qpath(), options);
            ASSERT_TRUE(sim.ok());
            const Result r = Cli({"--port", sim.portPath(), "--address", "7", "--timeout", "200", "--format",
                                  format, "address", "set", "12"});
            EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
            // Checked for the silent case too: the missing confirmation does not undo the write.
            EXPECT_EQ(sim.Address(), 12);
            const Fields fields{{"old_address", 7}, {"address", 12}, {"answered", c.answered}};
            // The comparison goes through std::string because format is a plain char pointer, and
            // == between two pointers would compare addresses instead of text.
            if (format == std::string("text")) {
                EXPECT_EQ(r.out, c.text);
            } else if (format == std::string("json")) {
                const std::vector<QJsonObject> objects = JsonLines(r.out);
                ASSERT_EQ(objects.size(), 1u) << r.out.toStdString();
                ExpectFields(objects[0], fields);
            } else {
                const Csv table = CsvTable(r.out);
                EXPECT_EQ(table.header,
                          (QStringList{"time", "old_address", "address", "answered", "error", "detail"}));
                ASSERT_EQ(table.rows.size(), 1u) << r.out.toStdString();
                ExpectFields(table.rows[0], fields);
            }
            // The silent case explains itself on standard error in each of the three formats. The
            // 200 ms in the message is the --timeout given above, so the two must be changed
            // together.
            if (!c.answered) {
                EXPECT_TRUE(r.err.contains("no answer at address 12: no reply within 200 ms"))
                    << r.err.toStdString();
            }
        }
    }
}

// The frames are Modbus RTU. The request asks address 01, function 03, for three registers from 0.
// In the reply, 06 is the byte count, then 04 D2 is 1234, 09 2E is 2350 and 11 A8 is 4520: the
// reading the simulator gives by default. The reply's two CRC bytes are matched only as hex
// digits.
TEST(CliCommands, VerboseShowsEachFrameInHexOnStandardError) {
    kptest::ProgramDir dir;
    kptest::SimLine sim(dir.qpath());
    ASSERT_TRUE(sim.ok());
    const Result quiet = Cli({"--port", sim.portPath(), "--format", "json", "read"});
    const Result verbose = Cli({"--port", sim.portPath(), "--format", "json", "--verbose", "read"});
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err.toStdString();
    EXPECT_TRUE(verbose.err.contains("TX 01 03 00 00 00 03 05 CB")) << verbose.err.toStdString();
    EXPECT_TRUE(
        verbose.err.contains(QRegularExpression("RX 01 03 06 04 D2 09 2E 11 A8 [0-9A-F]{2} [0-9A-F]{2}  ok")))
        << verbose.err.toStdString();
    // Without --verbose a successful read leaves standard error empty, so a script may treat text
    // there as a sign of trouble.
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(JsonLines(verbose.out).size(), 1u) << "standard output carries the data alone";
}

TEST(CliCommands, HelpAndVersion) {
    const Result help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"read", "poll", "param get", "param set", "address get", "address set", "--port",
                             "--baud", "--address", "--timeout", "--retries", "--format", "--verbose"})
        EXPECT_TRUE(help.out.contains(word)) << word;
    // The pattern wants a new line, two spaces, the status and one more space. The closing space
    // keeps 1 from being satisfied by the line for 130.
    for (int status : {0, 1, 2, 3, 4, 5, 6, 7, 8, 130})
        EXPECT_TRUE(help.out.contains(QRegularExpression(QString("\\n  %1 ").arg(status)))) << status;
    const Result version = Cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The whole output must be this one line, so that a script can take the version without
    // trimming anything else away.
    EXPECT_TRUE(QRegularExpression(R"(^kp7316-cli \d+\.\d+\.\d+\n$)").match(version.out).hasMatch())
        << version.out.toStdString();
}

// ---- The line ----

// The line rate the program sets, read from the kernel while it polls, and
// Ctrl-C ending the poll with its summary.
TEST(CliLine, BaudRateFromTheOptionOrFromCommSet) {
    // The table fixes which source wins. A --port given without --baud means 9600 even if comm.set
    // holds 14400; comm.set's rate counts only when its port is used too, and a saved 0 stands for
    // 9600. A --baud on the command line beats both.
    const struct {
        const char* name;
        const char* commSet; // nullptr: none
        QStringList args;    // "PORT" stands for the pseudo-terminal's path
        long baud;
    } cases[] = {
        {"--baud 9600", nullptr, {"--port", "PORT", "--baud", "9600"}, 9600},
        {"--baud 14400", nullptr, {"--port", "PORT", "--baud", "14400"}, 14400},
        {"--port alone is 9600", "7,14400\r\n", {"--port", "PORT"}, 9600},
        {"comm.set's port and rate", "7,14400\r\n", {}, 14400},
        {"comm.set without a rate, as the window: 9600", "7,0\r\n", {}, 9600},
        {"--baud over comm.set's rate, port COM7",
         "7,1200\r\n",
         {"--port", "COM7", "--baud", "19200"},
         19200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the program in a directory of its own, so the comm.set of one case is not seen
        // by the next and none is picked up from where the program was built.
        CopiedCli cli;
        if (c.commSet) cli.CommSet(c.commSet);
        kptest::SimOptions options;
        // The same number 7 appears in the comm.set texts and in --port COM7, so the cases that
        // give no device path still have to end at this simulator.
        options.com = 7;
        options.baud = static_cast<int>(c.baud);
        kptest::SimLine sim(cli.dir.qpath(), options);
        ASSERT_TRUE(sim.ok());
        // Opened before the program opens it: the termios belong to the device, not to a descriptor.
        const int watch = ::open(sim.portPath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        // A failure here must stop the test, since the line rate is read later through this
        // descriptor.
        ASSERT_GE(watch, 0);
        QStringList args = c.args;
        // The path is known only once the simulator of this case exists, so the table holds a
        // placeholder. The anchors limit the replacement to an argument that is exactly PORT,
        // leaving --port and COM7 as they are.
        args.replaceInStrings(QRegularExpression("^PORT$"), sim.portPath());
        QProcess p;
        // No --count is given, so the poll runs on until the signal below ends it. That keeps the
        // port open while the rate is read.
        p.start(cli.program, args + QStringList{"--format", "json", "--interval", "50", "poll"});
        QByteArray out;
        // Collects output until the first full record, or until the program has ended, so that a
        // program that fails at once does not cost the whole ten seconds. The check after it asks
        // for the newline again, because the wait succeeds in both situations.
        const bool reading = kptest::WaitUntil(
            [&] {
                out += p.readAllStandardOutput();
                return out.contains('\n') || p.state() == QProcess::NotRunning;
            },
            10000);
        EXPECT_TRUE(reading && out.contains('\n')) << p.readAllStandardError().toStdString();
        // Read while the program is still polling and before the signal. At least one record has
        // arrived by then, so the program has already set the line up.
        EXPECT_EQ(kptest::LineBaud(watch), c.baud);
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        EXPECT_TRUE(p.waitForFinished(10000));
        ::close(watch);
        // NormalExit together with code 0 shows that the program caught SIGINT and left by itself.
        // Had the signal killed it, QProcess would report CrashExit.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // The earlier read may have stopped in the middle of a record. Adding the rest before
        // parsing makes the last line whole.
        out += p.readAllStandardOutput();
        EXPECT_FALSE(JsonLines(QString::fromUtf8(out)).empty());
        EXPECT_TRUE(p.readAllStandardError().contains("; round trip median "));
    }
}

// A stop signal while a request waits for its reply: poll ends well with
// its summary, any other command ends as interrupted.
TEST(CliLine, StopSignalsEndTheWaitAtOnce) {
    // All the replies are dropped in these cases, so a request is certainly waiting when the
    // signal comes. The poll ends with 4 and not 130, because a poll that got no answer keeps that
    // status even when it was stopped by a signal.
    const struct {
        int signal;
        QStringList args;
        int exit;
        const char* errHas;
    } cases[] = {
        {SIGTERM, {"poll"}, 4, ", answered 0,"}, // stopped before any answer
        {SIGINT, {"read"}, 130, "interrupted"},
        {SIGINT, {"param", "get", "all"}, 130, "interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        kptest::ProgramDir dir;
        kptest::SimOptions options;
        options.extraArgs = {"--drop-every", "1"};
        kptest::SimLine sim(dir.qpath(), options);
        ASSERT_TRUE(sim.ok());
        QProcess p;
        // The timeout of 60 s is far longer than the 10 s the test waits for the end, so an exit
        // in time can only come from the signal and not from the request giving up. --verbose is
        // needed for the TX line that the wait below looks for.
        p.start(kCli, QStringList{"--port", sim.portPath(), "--timeout", "60000", "--verbose"} + c.args);
        QByteArray err;
        // The request is out once its frame is shown: the program waits for the reply.
        ASSERT_TRUE(kptest::WaitUntil(
            [&] {
                err += p.readAllStandardError();
                return err.contains("TX ") || p.state() == QProcess::NotRunning;
            },
            10000));
        ::kill(static_cast<pid_t>(p.processId()), c.signal);
        EXPECT_TRUE(p.waitForFinished(10000));
        // Tells a handled signal from a fatal one; the exit code checked next means something only
        // if the program ended by itself.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exit);
        err += p.readAllStandardError();
        EXPECT_TRUE(err.contains(c.errHas)) << err.toStdString();
    }
}

// The simulator drops replies 2, 4, 6 and so on. Without retries the four requests go answered,
// lost, answered, lost. With one retry, reading 1 takes request 1, reading 2 takes 2 and 3,
// reading 3 takes 4 and 5, and reading 4 takes 6 and 7: seven sent, four answered, three timeouts.
// The summary therefore counts requests, while the records count readings.
TEST(CliLine, RetriesRepeatAFailedRequestBeforeItCounts) {
    const struct {
        const char* retries;
        std::vector<bool> answered; // the four readings
        const char* summary;
    } cases[] = {
        {"0", {true, false, true, false}, "sent 4, answered 2, timeouts 2,"},
        {"1", {true, true, true, true}, "sent 7, answered 4, timeouts 3,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--retries ") + c.retries);
        kptest::ProgramDir dir;
        kptest::SimOptions options;
        options.extraArgs = {"--drop-every", "2"};
        kptest::SimLine sim(dir.qpath(), options);
        ASSERT_TRUE(sim.ok());
        const Result r = Cli({"--port", sim.portPath(), "--retries", c.retries, "--timeout", "200",
                              "--format", "json", "poll", "--count", "4", "--interval", "50"});
        EXPECT_EQ(r.exitCode, 0) << "poll ends well whatever single readings failed";
        const std::vector<QJsonObject> objects = JsonLines(r.out);
        // A lost reading still gives a record, so there are four in both cases and the position of
        // each tells which reading it was.
        ASSERT_EQ(objects.size(), c.answered.size()) << r.out.toStdString();
        for (size_t i = 0; i < objects.size(); ++i)
            EXPECT_EQ(objects[i].contains("error"), !c.answered[i]) << i;
        EXPECT_TRUE(r.err.contains(c.summary)) << r.err.toStdString();
    }
}

// ---- Arguments ----

// A number where a value is expected is that value, negative or not; "--"
// still works; device addresses are 1 to 249, and a refusal says so.
TEST(CliArguments, NumbersAndAddressesWhereAValueIsExpected) {
    // The cases share one simulator and build on each other. After "-7" register 8 holds 65529,
    // and the refused "-.5" expects the same 65529, which proves that a refusal leaves the
    // register alone. Moving these cases apart or reordering them breaks that check.
    kptest::ProgramDir dir;
    kptest::SimOptions options;
    options.baud = 0;
    options.address = 249;
    kptest::SimLine sim(dir.qpath(), options);
    ASSERT_TRUE(sim.ok());
    const struct {
        QStringList args;
        int exit;
        // A negative value is sent as a 16-bit two's complement number: -5 becomes 65536 - 5 =
        // 65531, and -1 becomes 65535. In the cases of this file parameter row n is held in
        // register n + 4, so row 4 is register 8. A reg of 0 means that no register is checked.
        int reg = 0, value = 0; // a register the simulator must then hold
        const char* errHas = "";
    } cases[] = {
        {{"--address", "249", "param", "set", "4", "-5"}, 0, 8, 65531},
        {{"--address", "249", "param", "set", "4", "--", "-7"}, 0, 8, 65529},
        {{"--address", "249", "param", "set", "1", "-1", "--format", "json"}, 0, 5, 65535},
        {{"--address", "249", "param", "set", "4", "-.5"}, 7, 8, 65529, "cannot be sent"},
        {{"--address", "249", "read"}, 0},
        {{"--address", "249", "address", "set", "249"}, 0},
        {{"--address", "250", "read"}, 7, 0, 0, "250 is not a device address (1 to 249)"},
        {{"--address", "-1", "read"}, 7, 0, 0, "-1 is not a device address (1 to 249)"},
        {{"--address", "249", "address", "set", "250"}, 7, 0, 0, "250 is not a device address (1 to 249)"},
        {{"--address", "249", "address", "set", "-3"}, 7, 0, 0, "-3 is not a device address (1 to 249)"},
        {{"--address", "249", "param", "get", "-1"}, 2, 0, 0, "ROW is 0 to 5 or all, not \"-1\""},
        {{"--address", "249", "read", "-5"}, 2, 0, 0, "usage: kp7316-cli [OPTIONS] read"},
        {{"--timeout", "-5", "read"}, 2, 0, 0, "--timeout: \"-5\" is not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = Cli(QStringList{"--port", sim.portPath()} + c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        // Cases that set no errHas have the empty string, which any text contains, so this line
        // asks nothing of them.
        EXPECT_TRUE(r.err.contains(c.errHas)) << r.err.toStdString();
        // Guards against the option parser taking a value such as -5 for an option. Even the cases
        // that are refused must be refused for what the value means, not for its leading dash.
        EXPECT_FALSE(r.err.contains("Unknown option")) << r.err.toStdString();
        if (c.reg != 0) {
            EXPECT_EQ(sim.Register(c.reg), c.value);
        }
        if (c.args.contains("json")) {
            ASSERT_EQ(JsonLines(r.out).size(), 1u) << r.out.toStdString();
        }
    }
    // The refused addresses 250 and -3 must not have moved the sensor, and setting the address it
    // already has must leave it where it was.
    EXPECT_EQ(sim.Address(), 249);
}

// ---- Exit statuses ----

TEST(CliExitStatus, FailedExchanges) {
    // Statuses separate silence from a damaged reply: 4 when nothing came back in time, 6 when
    // something came that cannot be used. The kind narrows that down, and the same word must
    // appear as JSON's error and in CSV's error column.
    const struct {
        const char* name;
        QStringList simArgs;
        QStringList args;
        int exit;
        const char* kind;
    } cases[] = {
        {"no reply", {"--drop-every", "1"}, {"read"}, 4, "timeout"},
        {"no sensor at the address", {}, {"--address", "9", "read"}, 4, "timeout"},
        {"a row that times out", {"--drop-every", "1"}, {"param", "get", "all"}, 4, "timeout"},
        {"bad CRC", {"--bad-crc-every", "1"}, {"read"}, 6, "crc"},
        // In one write: paced, a loaded machine may pause past the silence before the extra bytes.
        {"bytes after the reply",
         {"--extra-bytes", "3", "--no-pacing"},
         {"address", "get"},
         6,
         "extra_bytes"},
        {"a reply cut short", {"--split", "4:600"}, {"param", "set", "2", "5"}, 6, "incomplete"},
    };
    // A simulator for each run: the rest of a reply cut short must not reach the next one.
    const auto run = [](const QStringList& simArgs, const QStringList& args) {
        kptest::ProgramDir dir;
        kptest::SimOptions options;
        options.extraArgs = simArgs;
        kptest::SimLine sim(dir.qpath(), options);
        EXPECT_TRUE(sim.ok());
        // The limit of 300 ms keeps the silent cases short and is quoted in the detail checked
        // below.
        return Cli(QStringList{"--port", sim.portPath(), "--timeout", "300"} + args);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result json = run(c.simArgs, QStringList{"--format", "json"} + c.args);
        EXPECT_EQ(json.exitCode, c.exit) << json.err.toStdString();
        const std::vector<QJsonObject> objects = JsonLines(json.out);
        // One record even for "param get all": the command stops at the first row that fails and
        // does not go on to time out on the other five.
        ASSERT_EQ(objects.size(), 1u) << json.out.toStdString();
        EXPECT_EQ(objects[0].value("error"), QString(c.kind));
        EXPECT_FALSE(objects[0].value("detail").toString().isEmpty());
        if (c.kind == QString("timeout")) {
            EXPECT_EQ(objects[0].value("detail"), QString("no reply within 300 ms"));
        }
        // A failed parameter command still says which row it was working on, so a script can tell
        // where a run over several rows broke off.
        if (c.args[0] == "param") {
            EXPECT_TRUE(objects[0].contains("row"));
        }

        const Result csv = run(c.simArgs, QStringList{"--format", "csv"} + c.args);
        EXPECT_EQ(csv.exitCode, c.exit);
        // In CSV a failure is a data row like any other, with the kind in its error column, so a
        // reader of the table does not have to watch standard error.
        const Csv table = CsvTable(csv.out);
        ASSERT_EQ(table.rows.size(), 1u) << csv.out.toStdString();
        EXPECT_EQ(table.rows[0].at("error"), c.kind);

        // Text is the exception among the formats: a failure leaves standard output empty and puts
        // exactly one line on standard error.
        const Result text = run(c.simArgs, c.args);
        EXPECT_EQ(text.exitCode, c.exit);
        EXPECT_EQ(text.out, "") << "failures go to standard error";
        EXPECT_EQ(text.ErrLines().size(), 1) << text.err.toStdString();
    }
}

// Nothing answers a poll: status 4, with a summary that says so; data that
// cannot be written (a full disk, a closed pipe) is status 1 with a message,
// unless SIGPIPE ends the program first, as the shell's 141 says.
TEST(CliExitStatus, NoAnswerToAPollAndOutputThatCannotBeWritten) {
    // Two lines are set up side by side: a pseudo-terminal pair with nobody at the other end, for
    // the poll that gets no answer, and a live simulator for the rest, where the reading succeeds
    // and only the writing fails.
    kptest::ProgramDir dir;
    kptest::PtyPair silent(dir.qpath(), "silent", "silentPeer"); // nobody reads or answers
    ASSERT_TRUE(silent.ok());
    kptest::SimOptions options;
    options.baud = 0;
    kptest::SimLine sim(dir.qpath(), options);
    ASSERT_TRUE(sim.ok());
    const QString cannotWrite = "kp7316-cli: cannot write to standard output: ";
    const struct {
        const char* name;
        // The scripts send the program's own output away and print its status, so bash's standard
        // output holds nothing but that number. Behind a pipe $? would be the status of head,
        // hence PIPESTATUS[0]. An ignored SIGPIPE is inherited by the program, whose write then
        // fails with "Broken pipe" and gives 1; otherwise the signal ends it and bash reports 128
        // + 13 = 141.
        QString script; // bash; $0 is the program, $1 the port; prints the program's status last
        int exit;
        QString errHas;
    } cases[] = {
        {"poll, a peer that never answers",
         R"("$0" --port "$1" --timeout 100 poll --count 2 --interval 50 >/dev/null; echo $?)", 4,
         "sent 2, answered 0, timeouts 2"},
        {"poll, answered", R"("$0" --port "$1" poll --count 2 --interval 50 >/dev/null; echo $?)", 0,
         "sent 2, answered 2"},
        {"read to a full disk", R"("$0" --port "$1" read >/dev/full; echo $?)", 1,
         cannotWrite + "No space left on device"},
        {"json poll to a full disk",
         R"("$0" --port "$1" --format json poll --interval 50 >/dev/full; echo $?)", 1,
         cannotWrite + "No space left on device"},
        {"--help to a full disk", R"("$0" --help >/dev/full; echo $?)", 1, cannotWrite},
        {"a closed pipe, SIGPIPE ignored",
         R"(trap '' PIPE; "$0" --port "$1" --interval 50 poll | head -c 1 >/dev/null; echo ${PIPESTATUS[0]})",
         1, cannotWrite + "Broken pipe"},
        {"a closed pipe",
         R"("$0" --port "$1" --interval 50 poll | head -c 1 >/dev/null; echo ${PIPESTATUS[0]})", 141, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The choice of port hangs on the word "never" in the case's name, so renaming a case can
        // send it to the other line.
        const QString port = QString(c.name).contains("never") ? silent.pathA() : sim.portPath();
        QProcess p;
        // With bash -c, the first argument after the script becomes $0 and the next one $1, which
        // is how the program and the port reach the script without being quoted into it.
        p.start("bash", {"-c", c.script, kCli, port});
        ASSERT_TRUE(p.waitForFinished(20000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString::number(c.exit))
            << err.toStdString();
        EXPECT_TRUE(err.contains(c.errHas)) << err.toStdString();
    }
    kptest::RemoveStaleLock(sim.portPath()); // the one SIGPIPE's end left
}

// Checks the program against a Modbus slave other than the simulator. A reading asks for registers
// 0 to 2 in one request. With three registers served it succeeds; with two, register 2 lies
// outside the slave's map and it answers with exception 2, which the program turns into status 5.
TEST(CliExitStatus, ExceptionFromAnIndependentModbusSlave) {
    const struct {
        const char* name;
        QStringList registers;
        int exit;
        Fields fields;
    } cases[] = {
        {"three registers: a reading",
         {"1285", "2416", "4643"},
         0,
         {{"illuminance_lx", 1285}, {"temperature_c", 24.16}, {"humidity_rh", 46.43}}},
        {"two registers: 0 to 2 is outside its map",
         {"1285", "2416"},
         5,
         {{"error", "exception"}, {"code", 2}, {"meaning", "illegal data address"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        kptest::PtyPair pty(tmp.path());
        ASSERT_TRUE(pty.ok());
        QProcess slave;
        // The slave takes side B of the pair and the program side A. Its register map is just the
        // list of values passed here, so their number decides which addresses exist.
        slave.start(KP_BIN_DIR "/kp7316-mbserver", QStringList{pty.pathB(), "1"} + c.registers);
        // The slave says "serving" once it is ready. Starting the read earlier could lose the
        // request and turn the expected answer into a timeout. The wait also ends if the slave
        // dies, and the comparison below then fails with an empty line.
        ASSERT_TRUE(kptest::WaitUntil(
            [&] { return slave.canReadLine() || slave.state() == QProcess::NotRunning; }, 10000));
        ASSERT_EQ(slave.readLine(), "serving\n");
        const Result r = Cli({"--port", pty.pathA(), "--format", "json", "read"});
        slave.kill();
        slave.waitForFinished(5000);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        const std::vector<QJsonObject> objects = JsonLines(r.out);
        ASSERT_EQ(objects.size(), 1u) << r.out.toStdString();
        ExpectFields(objects[0], c.fields);
        // The exception is told on standard error too, although the JSON record already carries
        // it. The code is shown there as two hex digits, and in the record as the plain number 2.
        if (c.exit != 0) {
            EXPECT_TRUE(r.err.contains("exception 02: illegal data address")) << r.err.toStdString();
        }
    }
}

// Each is told before the port is touched: the port given does not exist.
TEST(CliExitStatus, RefusedValuesAndUsageErrors) {
    // Status 7 is for a value that was understood as an argument but cannot be used, 2 for a
    // command line that is wrong in itself. Had the program tried the port first, the missing
    // device would have given 3 instead, so these statuses also prove the order of the checks.
    const struct {
        QStringList args;
        int exit;
        const char* detailHas; // in the json detail, or on standard error without json
    } cases[] = {
        {{"param", "set", "0", "9"}, 7, "cannot be sent"}, // 9 x 10000 does not fit in a register
        {{"param", "set", "1", "abc"}, 7, "not a number"},
        {{"--address", "0", "read"}, 7, "1 to 249"},
        {{"--address", "250", "read"}, 7, "1 to 249"},
        {{"--address", "x1", "read"}, 7, "not a number"},
        {{"address", "set", "0"}, 7, "1 to 249"},
        {{"address", "set", "250"}, 7, "1 to 249"},
        {{"--bogus", "read"}, 2, "bogus"},
        {{"frobnicate"}, 2, "unknown command"},
        {{}, 2, "no command"},
        {{"--baud", "1200", "read"}, 2, "4800, 9600, 14400 or 19200"},
        {{"--timeout", "soon", "read"}, 2, "--timeout"},
        {{"param", "get", "6"}, 2, "0 to 5"},
        {{"read", "--count", "3"}, 2, "options of poll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QStringList base{"--port", "/nonexistent/ttyUSB0"};
        // The format is given ahead of the faulty arguments. Even an unknown option, an unknown
        // command or no command at all must then yield one JSON record, so a script that asked for
        // JSON need not parse usage text.
        const Result json = Cli(base + QStringList{"--format", "json"} + c.args);
        EXPECT_EQ(json.exitCode, c.exit) << json.err.toStdString();
        const std::vector<QJsonObject> objects = JsonLines(json.out);
        ASSERT_EQ(objects.size(), 1u) << json.out.toStdString();
        // Status and kind go together: 7 is "refused" and 2 is "usage".
        EXPECT_EQ(objects[0].value("error"), QString(c.exit == 7 ? "refused" : "usage"));
        EXPECT_TRUE(objects[0].value("detail").toString().contains(c.detailHas))
            << objects[0].value("detail").toString().toStdString();
        const Result text = Cli(base + c.args);
        EXPECT_EQ(text.exitCode, c.exit);
        EXPECT_EQ(text.out, "");
        EXPECT_TRUE(text.err.contains(c.detailHas)) << text.err.toStdString();
    }
    // Tested apart from the table because here the format itself is wrong, so there is no JSON to
    // expect, and the complaint is looked for on standard error alone.
    const Result format = Cli({"--format", "xml", "read"});
    EXPECT_EQ(format.exitCode, 2);
    EXPECT_TRUE(format.err.contains("--format")) << format.err.toStdString();
}

// Each path fails for a different reason, yet the status is 3 throughout and the message has one
// shape: the port as given, a colon and the reason. The comparison with a list of one line makes
// sure that nothing else is printed.
TEST(CliExitStatus, PortsThatDoNotOpenSayWhyInOneLine) {
    kptest::ProgramDir dir;
    const QString base = dir.qpath();
    // The QFile is a temporary, so the file is created and closed again within this statement;
    // only its existence as a regular file matters.
    QFile(base + "/file").open(QIODevice::WriteOnly);
    QDir(base).mkdir("folder");
    ASSERT_EQ(::mkfifo((base + "/fifo").toLocal8Bit().constData(), 0644), 0);
    kptest::PtyPair held(base, "held", "heldPeer");
    ASSERT_TRUE(held.ok());
    // A separate process holds this port, and its pid has to turn up in the message. The holder
    // has to live until the end of the loop, or the last case would find the port free.
    kptest::PortHolder holder(held.pathA());
    ASSERT_TRUE(holder.ok());

    const struct {
        QString port;
        QString says;
    } cases[] = {
        {base + "/absent", "no such device"},
        {base + "/file", "not a serial device (a regular file)"},
        {base + "/folder", "not a serial device (a directory)"},
        {base + "/fifo", "not a serial device (a FIFO)"},
        {"/dev/ptmx", "not a serial device (the pseudo-terminal multiplexer)"},
        // A character device no other test opens as a port: a test that does holds its lock meanwhile.
        {"/dev/random", "not a serial device (not a terminal)"},
        {held.pathA(), QString("held by another program (process %1)").arg(holder.pid())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        const Result r = Cli({"--port", c.port, "read"});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.ErrLines(), QStringList{"kp7316-cli: cannot open " + c.port + ": " + c.says});
        const Result json = Cli({"--port", c.port, "--format", "json", "read"});
        // JSON gives the single kind "port" for all these reasons; what tells them apart is the
        // text.
        ASSERT_EQ(JsonLines(json.out).size(), 1u);
        EXPECT_EQ(JsonLines(json.out)[0].value("error"), QString("port"));
    }
}

TEST(CliExitStatus, PortNamesAndCommSetThatGiveNoPort) {
    // No case here gets as far as a working port. Status 2 means that the arguments and comm.set
    // leave the port or its rate undecided, 3 that a port was named but leads to no device. The
    // saved rate 1200 is an error, unlike the saved 0 that stands for 9600. The COM9 case relies
    // on the machine having no /dev/ttyUSB4.
    const struct {
        const char* name;
        const char* commSet;
        QStringList args;
        int exit;
        const char* says;
    } cases[] = {
        {"no comm.set, no --port", nullptr, {"read"}, 2, "names no port"},
        {"comm.set without a port", "0,9600\r\n", {"read"}, 2, "names no port"},
        {"a saved rate not in the list", "7,1200\r\n", {"read"}, 2, "give --baud"},
        {"a number no device stands for", nullptr, {"--port", "COM17", "read"}, 3, "COM17: names no device"},
        {"COM9 by the fixed rule, absent here",
         nullptr,
         {"--port", "COM9", "read"},
         3,
         "COM9: cannot open /dev/ttyUSB4: no such device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases without --port depend on what lies beside the program, so each gets its own
        // copy, with the case's comm.set or with none.
        CopiedCli cli;
        if (c.commSet) cli.CommSet(c.commSet);
        const Result r = Cli(c.args, cli.program);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
}

// ---- The port check ----

TEST(PortCheck, TellsWhyAndTheControlRefusesNonTerminalsBeforeOpening) {
    // Compares three views of the same path: CheckPort, which gives the full reason,
    // CheckPortPath, which judges by the path without opening it, and the serial control, which
    // must refuse what CheckPortPath refuses and give the same message as CheckPort.
    kptest::ProgramDir dir;
    const std::string base = dir.path();
    QFile(dir.qpath() + "/file").open(QIODevice::WriteOnly);
    QDir(dir.qpath()).mkdir("folder");
    ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0644), 0);
    kptest::PtyPair pty(dir.qpath());
    ASSERT_TRUE(pty.ok());
    kptest::PtyPair held(dir.qpath(), "held", "heldPeer");
    ASSERT_TRUE(held.ok());
    kptest::PortHolder holder(held.pathA());
    ASSERT_TRUE(holder.ok());

    // A lock file of a process that has ended, as a killed program leaves it: the opener removes it.
    kptest::PtyPair stale(dir.qpath(), "stale", "stalePeer");
    ASSERT_TRUE(stale.ok());
    QProcess ended;
    ended.start("true");
    ASSERT_TRUE(ended.waitForStarted(5000));
    // The pid has to be taken while the process is known to QProcess, since processId() returns 0
    // once it has ended. Waiting for the end afterwards makes it the pid of a process that no
    // longer exists.
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(5000));
    // The lock file's name is the device path with its slashes turned into underscores: a path
    // such as /tmp/x/stale gives LCK.._tmp_x_stale. It has to match the name the port check looks
    // for, or the stale case would test a port without a lock.
    std::string lockName = stale.pathA().toStdString();
    std::replace(lockName.begin(), lockName.end(), '/', '_');
    const QString lock = QString::fromStdString("/run/lock/LCK.." + lockName);
    {
        // The inner block closes the file, so the pid is on disk before the port check reads it.
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(endedPid) + "\nkp7316-cli\n");
    }

    using K = kp::PortProblem;
    const struct {
        std::string device;
        K::Kind kind;
        // True where the path alone settles the matter: a regular file, a directory, a FIFO or the
        // multiplexer. A character device such as /dev/zero has to be opened before it shows that
        // it is no terminal, so there CheckPort says NotATerminal while CheckPortPath does not.
        bool refusedBeforeOpening;
    } cases[] = {
        {base + "/absent", K::Absent, false},
        {base + "/file", K::NotATerminal, true},
        {base + "/folder", K::NotATerminal, true},
        {base + "/fifo", K::NotATerminal, true},
        {"/dev/ptmx", K::NotATerminal, true},
        // a character device only opening tells; no other test opens it as a port and holds its lock
        {"/dev/zero", K::NotATerminal, false},
        {pty.pathA().toStdString(), K::None, false},
        {stale.pathA().toStdString(), K::None, false},
        {held.pathA().toStdString(), K::Held, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const kp::PortProblem p = kp::CheckPort(c.device);
        EXPECT_EQ(p.kind, c.kind) << p.reason;
        EXPECT_EQ(p.device, c.device);
        // A held port must name its holder by pid and point to the lock file, which the message to
        // the user is built on.
        if (c.kind == K::Held) {
            EXPECT_EQ(p.pid, holder.pid());
            EXPECT_TRUE(QString::fromStdString(p.lockFile).contains("LCK..")) << p.lockFile;
        }
        // An equality of two truths, so it fails in both directions: when a path that should be
        // refused early is let through, and when one that needs opening is already refused.
        EXPECT_EQ(kp::CheckPortPath(c.device).kind == K::NotATerminal, c.refusedBeforeOpening);
        if (c.refusedBeforeOpening) {
            // The control must stay closed and keep the reason in LastError(), in the very words
            // of ProblemLine, so that the window and the command line do not explain the same port
            // differently.
            kp::MSComm comm;
            comm.SetDevice(c.device);
            EXPECT_EQ(comm.SetPortOpen(true), kp::CommStatus::OpenFailed);
            EXPECT_FALSE(comm.PortOpen());
            EXPECT_EQ(comm.LastError(), kp::ProblemLine(p));
        }
    }
    // The lock lies in /run/lock and not in the test's temporary directory, so it would outlive
    // the test. Removing a file that is already gone does no harm.
    QFile::remove(lock);
}

// Pins the wording of both texts without needing ports in these states. The window's text is led
// by the port name passed in, here COM3, while the command line's names the device path.
TEST(PortCheck, TextsForTheWindowAndTheCommandLine) {
    // Fills in a PortProblem by hand. The defaults leave out what a case has no use for, and an
    // empty group, an empty owner or a pid of 0 is itself something to test: the text must then
    // drop that part.
    const auto problem = [](kp::PortProblem::Kind kind, const char* device, long pid = 0,
                            const char* lock = "", const char* reason = "", const char* group = "",
                            const char* owner = "") {
        kp::PortProblem p;
        p.kind = kind;
        p.device = device;
        p.pid = pid;
        p.lockFile = lock;
        p.reason = reason;
        p.group = group;
        p.owner = owner;
        return p;
    };
    using K = kp::PortProblem;
    // For a refused permission the advice depends on what is known: the group to join, else that
    // only root or only the named user can open it, else nothing more. A holder without a pid
    // loses the brackets altogether, a reason of kind Other is passed on as it is, and None gives
    // two empty texts.
    const struct {
        kp::PortProblem p;
        const char* window;
        const char* line;
    } cases[] = {
        {problem(K::Absent, "/dev/ttyS2"), "COM3：设备不存在（/dev/ttyS2）",
         "cannot open /dev/ttyS2: no such device"},
        {problem(K::Permission, "/dev/ttyS2", 0, "", "Permission denied", "dialout"),
         "COM3：没有权限（请把用户加入 dialout 组）",
         "cannot open /dev/ttyS2: permission denied (add the user to the group dialout)"},
        {problem(K::Permission, "/dev/ttyUSB0", 0, "", "Permission denied", "uucp"),
         "COM3：没有权限（请把用户加入 uucp 组）",
         "cannot open /dev/ttyUSB0: permission denied (add the user to the group uucp)"},
        {problem(K::Permission, "/dev/ttyS2", 0, "", "Permission denied", "", "root"),
         "COM3：没有权限（只有 root 可以打开）",
         "cannot open /dev/ttyS2: permission denied (only root can open it)"},
        {problem(K::Permission, "/dev/pts/3", 0, "", "Permission denied", "", "alice"),
         "COM3：没有权限（只有用户 alice 可以打开）",
         "cannot open /dev/pts/3: permission denied (only the user alice can open it)"},
        {problem(K::Permission, "/dev/ttyS2", 0, "", "Permission denied"), "COM3：没有权限",
         "cannot open /dev/ttyS2: permission denied"},
        {problem(K::Held, "/dev/ttyUSB0", 1234), "COM3：已被其他程序占用（进程 1234）",
         "cannot open /dev/ttyUSB0: held by another program (process 1234)"},
        {problem(K::Held, "/dev/ttyUSB0"), "COM3：已被其他程序占用",
         "cannot open /dev/ttyUSB0: held by another program"},
        {problem(K::StaleLock, "/dev/ttyUSB0", 1234, "/run/lock/LCK..ttyUSB0"),
         "COM3：锁文件已过期（/run/lock/LCK..ttyUSB0，进程 1234 已不存在）",
         "cannot open /dev/ttyUSB0: stale lock file /run/lock/LCK..ttyUSB0 (process 1234 no longer exists)"},
        {problem(K::NotATerminal, "/path", 0, "", "a directory"), "COM3：不是串口设备（/path）",
         "cannot open /path: not a serial device (a directory)"},
        {problem(K::Other, "/dev/ttyS2", 0, "", "Input/output error"), "COM3：Input/output error",
         "cannot open /dev/ttyS2: Input/output error"},
        {problem(K::None, "/dev/ttyS2"), "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kp::ProblemText(c.p, "COM3"), c.window);
        EXPECT_EQ(kp::ProblemLine(c.p), c.line);
    }
}

} // namespace

namespace {

// The search: a sensor at a rate and address nobody told us, on a line that
// hears only its own rate, found by the address query and by the read sweep.
TEST(CliScan, FindsTheSensorAtItsRateAndAddress) {
    // The simulator is started by hand on one side of the pair at 14400 and address 9, while the
    // program scans from the other side. The first case gives neither rate nor address and must
    // still find it.
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    QProcess sim;
    // The rate is checked, each reply sent in one write: a paced reply on a loaded machine can pause
    // longer than the silence that ends a reply of unknown length.
    sim.start(KP_BIN_DIR "/kp7316-sim", {"--device", line.pathB(), "--baud", "14400", "--address", "9",
                                         "--peer", line.pathA(), "--fixed", "--no-pacing"});
    // The simulator's first output is taken as the sign that it is listening. Scanning before that
    // could pass over the right rate while nobody answers.
    ASSERT_TRUE(sim.waitForReadyRead(5000));
    // Leaving 14400 out of --bauds gives status 4 and no record: nothing found is treated like no
    // answer. A rate the program does not offer, or a range starting at address 0, is a usage
    // error with 2, and a missing device gives 3.
    const struct {
        QStringList args;
        int exit;
        int records;
    } cases[] = {
        {{"--port", line.pathA(), "--format", "json", "--timeout", "300", "scan"}, 0, 1},
        {{"--port", line.pathA(), "--format", "json", "--timeout", "300", "--bauds", "14400", "--addresses",
          "8-10", "scan"},
         0,
         1},
        {{"--port", line.pathA(), "--format", "json", "--bauds", "4800,9600,19200", "scan"}, 4, 0},
        {{"--port", line.pathA(), "--bauds", "1200", "scan"}, 2, 0},
        {{"--port", line.pathA(), "--addresses", "0-3", "scan"}, 2, 0},
        {{"--port", dir.qpath() + "/none", "scan"}, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = Cli(c.args);
        // A scan goes through many combinations, so a run that did not end is told apart from one
        // that ended with the wrong status.
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        // These cases stop before a search begins and do not ask for JSON, so there are no records
        // to parse.
        if (c.exit == 2 || c.exit == 3) continue;
        const std::vector<QJsonObject> found = JsonLines(r.out);
        ASSERT_EQ(static_cast<int>(found.size()), c.records);
        for (const QJsonObject& hit : found) {
            EXPECT_EQ(hit["baud"].toInt(), 14400);
            EXPECT_EQ(hit["address"].toInt(), 9);
            EXPECT_EQ(hit["found_by"].toString(), "query");
            // The record repeats the port as it was given on the command line, so that it can be
            // copied into the next command together with the rate and the address.
            EXPECT_EQ(hit["port"].toString(), line.pathA()) << "the name to give --port";
            EXPECT_EQ(hit["illuminance_lx"].toDouble(), 1234);
            EXPECT_EQ(hit["temperature_c"].toDouble(), 23.5);
            EXPECT_EQ(hit["humidity_rh"].toDouble(), 45.2);
        }
    }
    sim.terminate();
    sim.waitForFinished();
}

} // namespace

namespace {

// One reply, every view: for the same registers the value boxes, the
// diagnostics log, the trend point, the recording's row, and the command
// line's JSON and CSV all say what the sensor model says, and a reading of
// 65535 in the temperature or humidity register is "no valid reading"
// everywhere but the value box, which shows its "0".
TEST(ViewsAgree, EveryViewDecodesTheSameReplyToTheSameValues) {
    // Register values at and around the edges. 65535 means no reading for temperature and
    // humidity, but is a plain 65535 lx as an illuminance, while 65534 is still a number: 655.34
    // %RH. The second case mixes an invalid temperature with a valid humidity, so the quantities
    // must be judged one by one.
    const std::array<uint16_t, 3> cases[] = {
        {0, 25000, 20001}, {65535, 65535, 65534}, {1234, 0, 65535}, {20001, 2350, 20000}};
    const char* const keys[] = {"illuminance_lx", "temperature_c", "humidity_rh"};
    // Captures each value as a run of non-blanks and not as a number, so that the word shown for
    // an invalid reading is captured as well and can be compared below.
    const QRegularExpression meaning("^光照度 (\\S+) lx，温度 (\\S+) ℃，湿度 (\\S+) %RH$");
    for (const auto& raw : cases) {
        SCOPED_TRACE(std::to_string(raw[0]) + " " + std::to_string(raw[1]) + " " + std::to_string(raw[2]));
        std::array<std::optional<double>, 3> model;
        for (int q = 0; q < 3; ++q)
            model[q] = kp::ValueOf(static_cast<kp::Quantity>(q), raw[q]);
        // Illuminance is left out because it has no register value that stands for an invalid
        // reading.
        const bool allValid = model[1] && model[2];

        kptest::ProgramDir dir;
        kptest::SimOptions o;
        o.baud = 0;
        o.lux = raw[0];
        // Values above 32767 are turned into their signed form: 65535 becomes -1, which the
        // simulator puts back into the register as 65535. 25000 stays as it is.
        o.temp = raw[1] > 32767 ? raw[1] - 65536 : raw[1]; // the simulator takes it signed
        o.humidity = raw[2];
        kptest::SimLine sim(dir.qpath(), o);
        ASSERT_TRUE(sim.ok());

        // The command line, while the port is free.
        const QStringList base{"--port", sim.portPath(), "read"};
        const Result json = Cli(base + QStringList{"--format", "json"});
        // The exchange itself succeeded, so an invalid reading is neither a timeout nor a damaged
        // reply; it has status 8 of its own, and the record is still written.
        EXPECT_EQ(json.exitCode, allValid ? 0 : 8) << json.err.toStdString();
        const std::vector<QJsonObject> objects = JsonLines(json.out);
        ASSERT_EQ(objects.size(), 1u) << json.out.toStdString();
        const Result csv = Cli(base + QStringList{"--format", "csv"});
        const Csv table = CsvTable(csv.out);
        ASSERT_EQ(table.rows.size(), 1u) << csv.out.toStdString();
        EXPECT_EQ(table.rows[0].at("error"), allValid ? "" : "invalid");

        // The window, with the diagnostics and trend windows open.
        dir.WriteCommSet("3,9600\r\n");
        kptest::Window w(dir.path());
        kp::FrmMain& f = *w.f;
        // Both windows are opened before the reading is asked for, so that the one reply reaches
        // the log and the trend as well as the value boxes.
        f.linkView->OpenDiagnostics();
        f.linkView->OpenTrends();
        kp::DiagWindow* diag = f.linkView->Diagnostics();
        kp::TrendWindow* trend = f.linkView->Trends();
        f.comDoOnce->click();
        // The click returns before the reply is there. The log must hold two rows, of which the
        // second is read as the reply, and the trend one point, before any of them can be
        // compared.
        ASSERT_TRUE(
            kptest::WaitUntil([&] { return trend->Store().Size() == 1 && diag->logModel->rowCount() == 2; }));
        const QRegularExpressionMatch words =
            meaning.match(diag->logModel->data(diag->logModel->index(1, 5)).toString());
        ASSERT_TRUE(words.hasMatch())
            << diag->logModel->data(diag->logModel->index(1, 5)).toString().toStdString();
        const kp::TrendRecord point = trend->Store().At(0);
        // The recording's line without its newline has nine columns, and the three quantities are
        // columns 2 to 4, counted from 0. The fixed size is asserted first because the loop
        // indexes into the row.
        const QStringList row = QString::fromStdString(kp::TrendCsvRow(point)).trimmed().split(',');
        ASSERT_EQ(row.size(), 9);

        for (int q = 0; q < 3; ++q) {
            SCOPED_TRACE(keys[q]);
            const std::optional<double>& v = model[q];
            const QJsonValue j = objects[0].value(keys[q]);
            const QString c = table.rows[0].at(keys[q]);
            const QString box = QString::fromStdString(f.txtValue(q)->Text());
            const QString log = words.captured(q + 1);
            const double plotted = point.value[static_cast<size_t>(q)];
            const QString recorded = row[2 + q];
            // The views write the number with different digits, so each text is parsed back and
            // compared with the model's value exactly. A view that rounded more coarsely than the
            // register's resolution would fail.
            if (v) {
                EXPECT_EQ(j.toDouble(), *v);
                EXPECT_EQ(c.toDouble(), *v);
                EXPECT_EQ(box.toDouble(), *v) << box.toStdString();
                EXPECT_EQ(log.toDouble(), *v) << log.toStdString();
                EXPECT_EQ(plotted, *v);
                EXPECT_EQ(recorded.toDouble(), *v);
            } else {
                // isNull() is true only for a key that is present with the value null. A missing
                // key would be undefined and fail, so the record keeps its shape even when a
                // quantity is invalid.
                EXPECT_TRUE(j.isNull());
                EXPECT_TRUE(objects[0].value("invalid").toArray().contains(QString(keys[q])));
                EXPECT_EQ(c, "");
                EXPECT_EQ(box, "0") << "the value box keeps its 0";
                EXPECT_EQ(log, "无效");
                // NaN equals nothing, not even itself, so it has to be asked for with isnan.
                EXPECT_TRUE(std::isnan(plotted));
                EXPECT_EQ(recorded, "");
            }
        }
        // The list of invalid quantities appears only when there is something to put in it, so a
        // script may test for the key alone.
        EXPECT_EQ(objects[0].contains("invalid"), !allValid);
    }
}

} // namespace

namespace {

// The sensor's "no valid reading" reaches scripts as null, never as 0 °C.
TEST(CliCommands, NoValidReadingIsNullAndStatus8) {
    kptest::ProgramDir dir;
    kptest::SimOptions o;
    o.baud = 0;
    o.extraArgs = {"--report-65535"};
    kptest::SimLine sim(dir.qpath(), o);
    ASSERT_TRUE(sim.ok());
    // The same reply is requested three ways: as JSON, as text and by a poll. Illuminance keeps
    // its 65535 as a number, while temperature and humidity turn to null and are named in the
    // "invalid" list, in that order.
    const Result json = Cli({"--port", sim.portPath(), "--format", "json", "read"});
    EXPECT_EQ(json.exitCode, 8) << json.err.toStdString();
    const std::vector<QJsonObject> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].value("illuminance_lx"), 65535);
    EXPECT_TRUE(objects[0].value("temperature_c").isNull());
    EXPECT_TRUE(objects[0].value("humidity_rh").isNull());
    EXPECT_EQ(objects[0].value("invalid").toArray(), (QJsonArray{"temperature_c", "humidity_rh"}));
    const Result text = Cli({"--port", sim.portPath(), "read"});
    EXPECT_EQ(text.exitCode, 8);
    EXPECT_TRUE(text.out.contains("temperature invalid, humidity invalid")) << text.out.toStdString();
    const Result poll = Cli({"--port", sim.portPath(), "poll", "--count", "2", "--interval", "50"});
    // Unlike read, which gives 8, a poll that was answered ends with 0 even if no reading was
    // valid. The count in its summary is what tells of them.
    EXPECT_EQ(poll.exitCode, 0);
    EXPECT_TRUE(poll.err.contains("invalid readings 2")) << poll.err.toStdString();
}

} // namespace

namespace {

// One device, two names: while one program holds it by a name (a COMn entry,
// a symlink), no other opens it by another; root is stopped too, by the lock
// of the real device, and the refusal names the holder.
TEST(OneDeviceOneHolder, ASecondOpenByAnotherNameIsRefused) {
    // Both directions are tried: first the serial control holds the line and the command line is
    // refused, then the other way round. COM3 is mapped to the device itself and the command line
    // goes through a symlink, so a lock made from the name as given would not stop either of them.
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    const QString other = dir.qpath() + "/other-name";
    ASSERT_TRUE(QFile::link(line.pathA(), other));
    dir.MapPort(3, line.pathA());

    // The window's serial control holds it through COM3; the command line comes by the other name.
    kp::MSComm comm;
    comm.SetProgramDir(dir.path());
    ASSERT_EQ(comm.SetCommPort(3), kp::CommStatus::Ok);
    ASSERT_EQ(comm.SetPortOpen(true), kp::CommStatus::Ok) << comm.LastError();
    const Result r = Cli({"--port", other, "--timeout", "200", "read"});
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    // The control runs inside the test, so the holder to be named is the test's own process.
    EXPECT_TRUE(r.err.contains("held by another program (process " + QString::number(::getpid()) + ")"))
        << r.err.toStdString();
    // Has to be closed here, or the poll started next would be refused by this very test.
    comm.SetPortOpen(false);

    // The command line polls by the other name; the control is refused through COM3.
    QProcess holder;
    holder.start(kCli, {"--port", other, "--timeout", "100", "poll", "--interval", "200"});
    // canReadLine() and readLine() work on the current read channel, which is standard output
    // unless changed, and the message waited for comes on standard error.
    holder.setReadChannel(QProcess::StandardError);
    // Nobody answers on the other side of the pair, so the first line is a timeout. Its arrival
    // proves that the poll has opened the port and holds it; trying the control any sooner could
    // find the port still free.
    ASSERT_TRUE(
        kptest::WaitUntil([&] { return holder.canReadLine() || holder.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(holder.readLine().contains("no reply")) << "it polls";
    // The same control that opened the port before is now refused, and its message must contain
    // the pid of the poll, which is why the poll is ended only after this check.
    EXPECT_EQ(comm.SetPortOpen(true), kp::CommStatus::OpenFailed);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(QString::fromStdString(comm.LastError()).contains(QString::number(holder.processId())))
        << comm.LastError();
    // The poll has no --count and would run on, so it is stopped with SIGTERM, which it handles as
    // a normal end.
    holder.terminate();
    holder.waitForFinished(5000);
}

} // namespace
