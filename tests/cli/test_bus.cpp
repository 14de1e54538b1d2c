// kp7316-cli on a bus of simulated sensors: address lists for read, poll and
// param get (one record a sensor and reading, the worst status of the
// round), the search's output fed back as the list, and the commissioning
// of new sensors one at a time.
#include "clirun.h"

#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

using clitest::Cli;
using clitest::CsvTable;
using clitest::JsonLines;
using clitest::Result;

// The directory is declared before the simulator, so it is made first and destroyed last: the
// simulator gets the directory's path and must not outlive it. The simulator sits behind a pointer
// because its options are filled in first, in the constructor's body.
struct BusLine {
    kptest::ProgramDir dir;
    std::unique_ptr<kptest::SimLine> sim;
    // addresses names the sensors on the line from the start, as a list or a range. tray names
    // those that wait beside it and come onto the line one by one through Swap, as in the
    // commissioning tests.
    explicit BusLine(const QString& addresses, const QString& tray = "") {
        kptest::SimOptions o;
        o.addresses = addresses;
        o.tray = tray;
        sim = std::make_unique<kptest::SimLine>(dir.qpath(), o);
    }
    bool ok() const { return sim->ok(); }
    // Callers put this in front of their own arguments, so the port option comes before the
    // command word. A case can leave it out to test what happens without a port.
    QStringList Port() const { return {"--port", sim->portPath()}; }
};

// The k-th sensor of the simulator (from 0) reads k x 100 lx, k x 0.50 degC and k x 1.00 %RH more.
void ExpectReading(const QJsonObject& o, int address, int k) {
    // A key that the record lacks reads as 0 here and in the next checks, so an error record fails
    // the comparisons instead of stopping the test.
    EXPECT_EQ(o.value("address").toInt(), address);
    EXPECT_EQ(o.value("illuminance_lx").toDouble(), 1234 + 100 * k);
    EXPECT_DOUBLE_EQ(o.value("temperature_c").toDouble(), 23.5 + 0.5 * k);
    // 45.2 has no exact binary form, so the sum and the parsed number may differ in the last bits.
    // EXPECT_DOUBLE_EQ allows for that, where a plain equality could fail.
    EXPECT_DOUBLE_EQ(o.value("humidity_rh").toDouble(), 45.2 + k);
}

// A missing or malformed time gives an invalid QDateTime, and msecsTo returns 0 for one. The
// pacing check in the poll test then fails, as 0 is below its minimum.
QDateTime TimeOf(const QJsonObject& o) {
    return QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
}

TEST(CliBus, ReadGivesARecordForEachSensorOfTheList) {
    BusLine bus("1-3");
    ASSERT_TRUE(bus.ok());
    const Result json = Cli(bus.Port() + QStringList{"--format", "json", "--address", "1-3", "read"});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    const std::vector<QJsonObject> records = JsonLines(json.out);
    // An assertion, not an expectation, because the loop indexes the records: with fewer than
    // three it would read past the end.
    ASSERT_EQ(records.size(), 3u) << json.out.toStdString();
    for (int k = 0; k < 3; ++k)
        ExpectReading(records[static_cast<size_t>(k)], k + 1, k);

    // The list runs against the numeric order on purpose, so output sorted by address would fail.
    // Address 3 is the sensor with k = 2, hence 1234 + 200 = 1434 lx in the first row.
    const Result csv = Cli(bus.Port() + QStringList{"--format", "csv", "--address", "3,1", "read"});
    EXPECT_EQ(csv.exitCode, 0);
    const clitest::Csv table = CsvTable(csv.out);
    EXPECT_EQ(table.header.value(1), "address");
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0].at("address"), "3") << "in the list's order";
    EXPECT_EQ(table.rows[0].at("illuminance_lx"), "1434");
    EXPECT_EQ(table.rows[1].at("address"), "1");

    const Result text = Cli(bus.Port() + QStringList{"--address", "1,2", "read"});
    EXPECT_EQ(text.out.count('\n'), 2);
    // Address 2 is k = 1: 1234 + 100 lx, 23.5 + 0.5 degC and 45.2 + 1 %RH. The temperature is
    // expected as 24, without a trailing zero.
    EXPECT_TRUE(text.out.contains("illuminance 1334 lx, temperature 24 °C, humidity 46.2 %RH (address 2, "));

    // A silent sensor is one failed record; the round goes on, and the status is its failure.
    const Result gap =
        Cli(bus.Port() + QStringList{"--format", "json", "--timeout", "150", "--address", "1,9,3", "read"});
    // Address 3 answers after the timeout of address 9, so a status taken from the last sensor
    // alone would be 0 here.
    EXPECT_EQ(gap.exitCode, 4);
    const std::vector<QJsonObject> withGap = JsonLines(gap.out);
    ASSERT_EQ(withGap.size(), 3u);
    EXPECT_EQ(withGap[1].value("address").toInt(), 9);
    EXPECT_EQ(withGap[1].value("error").toString(), "timeout");
    ExpectReading(withGap[2], 3, 2);
    EXPECT_TRUE(gap.err.contains("address 9: no reply within 150 ms")) << gap.err.toStdString();

    const Result params =
        Cli(bus.Port() + QStringList{"--format", "json", "--address", "2,3", "param", "get", "all"});
    EXPECT_EQ(params.exitCode, 0);
    const std::vector<QJsonObject> rows = JsonLines(params.out);
    // Two sensors with six configuration values each. Rows 0 to 5 belong to address 2 and rows 6
    // to 11 to address 3, so rows[6] is the second sensor's first value, 10000 by default in
    // Sensor.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0].value("address").toInt(), 2);
    EXPECT_EQ(rows[5].value("row").toInt(), 5);
    EXPECT_EQ(rows[6].value("address").toInt(), 3);
    EXPECT_EQ(rows[6].value("raw").toInt(), 10000);
}

TEST(CliBus, PollPacesTheRoundAndSumsUpEachAddress) {
    BusLine bus("1-2");
    ASSERT_TRUE(bus.ok());
    // Used both for the option and for the check of the times. With 400 the smallest accepted gap
    // is 300 ms, well above the 180 ms or so that rounds without pacing would take.
    const int intervalMs = 400;
    const Result r =
        Cli(bus.Port() + QStringList{"--format", "json", "--timeout", "150", "--address", "1,9,2", "poll",
                                     "--interval", QString::number(intervalMs), "--count", "3"});
    // Address 9 never answered: the poll's status is its failure, the worst of the round.
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    const std::vector<QJsonObject> records = JsonLines(r.out);
    // Three rounds of three addresses. Record i belongs to round i / 3 and to order[i % 3]: record
    // 4 is address 9 in the second round.
    ASSERT_EQ(records.size(), 9u) << r.out.toStdString();
    const int order[] = {1, 9, 2};
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].value("address").toInt(), order[i % 3]);
        if (order[i % 3] == 9) {
            // It waited for its own timeout only; the sensor after it is asked in the same round.
            EXPECT_EQ(records[i].value("detail").toString(), "no reply within 150 ms");
            // The index stays in range: address 9 is in the middle of each round, so i is 7 at
            // most and i + 1 is the last record, 8.
            EXPECT_FALSE(records[i + 1].contains("error"));
        } else {
            // The simulator's sensors are at addresses 1 and 2 in that order, so k is the address
            // less one.
            ExpectReading(records[i], order[i % 3], order[i % 3] - 1);
        }
    }
    // The rounds are paced by the interval, not run back to back (that would be some 180 ms
    // apart here). A record's time is when it was written, after its reply and the silence
    // that ends it, which a loaded or sanitized run delays by a few milliseconds more or less.
    for (size_t round = 1; round < 3; ++round)
        EXPECT_GE(TimeOf(records[3 * (round - 1)]).msecsTo(TimeOf(records[3 * round])), intervalMs - 100)
            << round;

    // Standard error can carry other lines as well, so only the summary lines are picked out. They
    // are expected in the order of the list, 1, 9, 2, and their number is asserted because each is
    // indexed below.
    const QStringList summary = r.ErrLines().filter(QRegularExpression("^address \\d+: sent"));
    ASSERT_EQ(summary.size(), 3) << r.err.toStdString();
    EXPECT_TRUE(summary[0].startsWith("address 1: sent 3, answered 3, timeouts 0,"))
        << summary[0].toStdString();
    EXPECT_TRUE(summary[1].startsWith("address 9: sent 3, answered 0, timeouts 3,"))
        << summary[1].toStdString();
    EXPECT_TRUE(summary[2].startsWith("address 2: sent 3, answered 3, timeouts 0,"))
        << summary[2].toStdString();

    const Result clean =
        Cli(bus.Port() + QStringList{"--address", "1-2", "poll", "--interval", "50", "--count", "2"});
    // With no silent address in the list the same command ends with 0. Two sensors in two rounds
    // make the four lines of output.
    EXPECT_EQ(clean.exitCode, 0) << clean.err.toStdString();
    EXPECT_EQ(clean.out.count('\n'), 4);
}

TEST(CliBus, TheSearchsOutputIsTheListForTheNextCommand) {
    BusLine bus("2,5,7");
    ASSERT_TRUE(bus.ok());
    // One rate and eight addresses keep the search short, as each of the five addresses without a
    // sensor costs a timeout. That is also why the timeout is set to 150 ms.
    const Result scan = Cli(bus.Port() + QStringList{"--format", "json", "--timeout", "150", "--bauds",
                                                     "9600", "--addresses", "1-8", "scan"});
    // The rest of the test feeds this output back in, so nothing after it would mean anything if
    // the search had failed.
    ASSERT_EQ(scan.exitCode, 0) << scan.err.toStdString();
    ASSERT_EQ(JsonLines(scan.out).size(), 3u) << scan.out.toStdString();
    const QString found = bus.dir.qpath() + "/found.json";
    {
        // The inner block closes the file before the command runs. Without it, the text could
        // still be in QFile's buffer when the other process reads the file.
        QFile f(found);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(scan.out.toUtf8());
    }
    // No --port and no comm.set: the records name the port and the rate.
    clitest::CopiedCli cli;
    const Result fromFile = Cli({"--format", "json", "--address", "@" + found, "read"}, cli.program);
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err.toStdString();
    const std::vector<QJsonObject> records = JsonLines(fromFile.out);
    ASSERT_EQ(records.size(), 3u);
    // The readings follow a sensor's place in the simulator, not its address: address 7 is the
    // third sensor, so k is 2 and it reads 1434 lx.
    for (int k = 0; k < 3; ++k)
        ExpectReading(records[static_cast<size_t>(k)], std::vector<int>{2, 5, 7}[static_cast<size_t>(k)], k);

    const Result fromInput =
        Cli({"--format", "csv", "--address", "-", "read"}, cli.program, scan.out.toUtf8());
    EXPECT_EQ(fromInput.exitCode, 0) << fromInput.err.toStdString();
    EXPECT_EQ(CsvTable(fromInput.out).rows.size(), 3u);

    // Records of another port or rate are left out; a list is a list; several ports need --port.
    const QString other = R"({"address":3,"port":"/dev/elsewhere","baud":9600})";
    // This record has the same port as the search's records and differs in the rate alone, so the
    // rate must be what decides in the cases that use it.
    const QString slower = QString(R"({"address":4,"port":"%1","baud":4800})").arg(bus.sim->portPath());
    // Each case is one text on standard input with the options beside it. The same foreign records
    // are dropped when --port and --baud settle the choice, and refused with status 2 when one of
    // them is left open.
    const struct {
        QStringList args;
        QByteArray input;
        int exit;
        std::vector<int> addresses;
        const char* errHas = "";
    } cases[] = {
        {bus.Port() + QStringList{"--baud", "9600"},
         (scan.out + other + "\n" + slower + "\n").toUtf8(),
         0,
         {2, 5, 7}},
        {bus.Port(), "7, 5\n\n2\n", 0, {7, 5, 2}},
        {{}, (scan.out + other + "\n").toUtf8(), 2, {}, "more than one port: give --port"},
        {bus.Port(), (scan.out + slower + "\n").toUtf8(), 2, {}, "more than one rate: give --baud"},
        {bus.Port(), "2,x\n", 7, {}, "standard input line 1: \"x\" is not a number"},
        {bus.Port(), "", 2, {}, "lists no sensor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const Result r =
            Cli(c.args + QStringList{"--format", "json", "--address", "-", "read"}, cli.program, c.input);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.errHas)) << r.err.toStdString();
        // A refused list has no readings to compare, so these cases end with the status and the
        // message.
        if (c.exit != 0) continue;
        std::vector<int> read;
        for (const QJsonObject& o : JsonLines(r.out))
            read.push_back(o.value("address").toInt());
        // Comparing whole vectors checks the order too: "7, 5", an empty line and "2" must be read
        // as 7, 5, 2.
        EXPECT_EQ(read, c.addresses);
    }
}

TEST(CliBus, AListIsForTheCommandsThatReadSeveral) {
    // In these cases status 2 goes with options that do not fit the command or a list file that
    // cannot be had, and status 7 with a value that is refused, such as a backward range or
    // address 250.
    const struct {
        QStringList args;
        int exit;
        const char* errHas;
    } cases[] = {
        {{"--address", "1-3", "param", "set", "0", "1"}, 2, "param set takes one address"},
        {{"--address", "1,2", "address", "set", "5"}, 2, "address set takes one address"},
        {{"--address", "@", "read"}, 2, "no file given"},
        {{"--address", "@/nonexistent/found.json", "read"}, 2, "--address @/nonexistent/found.json"},
        {{"--address", "-", "param", "set", "0", "1"}, 2, "are for read, poll, param get and serve"},
        {{"--address", "3-1", "read"}, 7, "3-1 is not a range"},
        {{"--address", "1,250", "read"}, 7, "250 is not a device address (1 to 249)"},
        {{"--address", "3", "commission"}, 2, "commission takes --from and --next"},
        {{"--from", "3", "--next", "3", "commission"}, 7, "is the new sensors' address"},
        {{"--from", "0", "commission"}, 7, "--from: 0 is not a device address"},
        {{"--yes", "read"}, 2, "options of commission"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The port does not exist, so no case can reach a sensor. The expected message shows that
        // the arguments were refused, not the port.
        const Result r = Cli(QStringList{"--port", "/nonexistent/ttyUSB0"} + c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.errHas)) << r.err.toStdString();
    }
}

// ---- Commissioning ----

// The command running while the installer swaps each sensor addressed for the next new one.
Result Commission(BusLine& bus, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    // JSON output puts each record on a line of its own, which lets the loop below act on a record
    // as soon as its line is complete.
    p.start(clitest::kCli, bus.Port() + QStringList{"--timeout", "150", "--format", "json"} + args +
                               QStringList{"commission"});
    // The answers are all written before the first question, and then the input ends. A question
    // beyond the last answer meets the end of input, so the command cannot hang waiting for more.
    p.write(input);
    p.closeWriteChannel();
    Result r;
    int swapped = 0;
    // The condition does the installer's work as well as the waiting. It must read while the
    // command still runs, since the command goes on to the next sensor only after the swap.
    r.finished = kptest::WaitUntil(
        [&] {
            // canReadLine is true only for a complete line, so a record that arrives in pieces is
            // never judged by half of its text.
            while (p.canReadLine()) {
                const QByteArray line = p.readLine();
                // Reading a line takes it out of the process's buffer, so it is kept here. The
                // read after the end returns only what came later.
                r.out += QString::fromUtf8(line);
                // An error record means that no sensor was addressed, so the one on the line stays
                // there. The checks of SensorAddresses rely on this.
                if (!line.contains("\"error\"")) {
                    bus.sim->Swap();
                    ++swapped;
                }
            }
            return p.state() == QProcess::NotRunning;
        },
        30000);
    if (!r.finished) p.kill();
    p.waitForFinished(5000);
    // Picks up output that arrived between the last pass of the loop and the end of the process.
    r.out += QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    // A run killed after the 30 s limit did not exit normally and gives -1, which matches none of
    // the expected statuses.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// One new sensor is on the line and two wait in the tray, all three at address 1. With no --next
// given, the addresses handed out are expected to start at 2.
TEST(CliCommission, ThreeNewSensorsInTurnEndWithTwoThreeAndFour) {
    BusLine bus("1", "1,1");
    ASSERT_TRUE(bus.ok());
    const Result r = Commission(bus, {"--count", "3", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QJsonObject> records = JsonLines(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out.toStdString();
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const QJsonObject& o = records[static_cast<size_t>(k)];
        // Each sensor starts at address 1, and its reading tells which one it is: the record for
        // address 2 + k must hold the k-th sensor's values, so a sensor addressed twice would
        // show.
        EXPECT_EQ(o.value("old_address").toInt(), 1);
        // Confirmed: asked back and read at the new address, each sensor's own reading.
        ExpectReading(o, 2 + k, k);
    }
    EXPECT_EQ(bus.sim->SensorAddresses(), (std::vector<int>{2, 3, 4}));
    EXPECT_TRUE(r.err.contains("take the sensor at address 2 off the line and connect the next new one"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("addressed 3 sensors: 2-4")) << r.err.toStdString();
}

TEST(CliCommission, WhatTheLineHoldsStopsItWithTheReason) {
    // records counts the sensors addressed before the stop. In the first case the sensor at 1
    // becomes 2, then the swap brings in another one already at 2: one record, then the error, and
    // {2, 2} at the end.
    const struct {
        const char* what;
        QString addresses, tray;
        const char* kind;
        const char* detailHas;
        std::vector<int> sensorsAfter;
        int records;
    } cases[] = {
        {"a second sensor at an address in use",
         "1",
         "2",
         "address_in_use",
         "the sensor on the line has address 2, given to another sensor in this run",
         {2, 2},
         1},
        {"two sensors answering",
         "1,2",
         "",
         "several_sensors",
         "two or more sensors answer the address query at once: connect only the new sensor",
         {1, 2},
         0},
        {"a sensor that is not new",
         "7",
         "",
         "not_new",
         "has address 7, not the new sensors' address 1: it is not new",
         {7},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BusLine bus(c.addresses, c.tray);
        ASSERT_TRUE(bus.ok());
        // No --count is given, so it is the fault on the line that has to end the run.
        const Result r = Commission(bus, {"--yes"});
        EXPECT_EQ(r.exitCode, 9) << r.err.toStdString();
        const std::vector<QJsonObject> records = JsonLines(r.out);
        // The error is itself a record and comes last, hence one more than the sensors addressed.
        // The assertion also makes sure that back() has something to return.
        ASSERT_EQ(records.size(), static_cast<size_t>(c.records) + 1) << r.out.toStdString();
        EXPECT_EQ(records.back().value("error").toString(), c.kind);
        EXPECT_TRUE(records.back().value("detail").toString().contains(c.detailHas))
            << records.back().value("detail").toString().toStdString();
        EXPECT_TRUE(r.err.contains(c.detailHas));
        // The sensors that caused the stop must still have their old addresses: the command
        // refuses before it writes.
        EXPECT_EQ(bus.sim->SensorAddresses(), c.sensorsAfter);
    }
}

TEST(CliCommission, EachWriteWaitsForTheGoOnStandardInput) {
    // Without --yes the answer decides. Both y and YES let the write go ahead, while n and the end
    // of input leave the sensor at address 1.
    const struct {
        QByteArray input;
        std::vector<int> sensorsAfter;
        const char* errHas;
    } cases[] = {
        {"y\n", {5}, "addressed 1 sensor: 5"},
        {"YES\n", {5}, "addressed 1 sensor: 5"},
        {"n\n", {1}, "not written"},
        {"", {1}, "not written"}, // the input ended
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        BusLine bus("1");
        ASSERT_TRUE(bus.ok());
        const Result r = Commission(bus, {"--next", "5", "--count", "1"}, c.input);
        // Declining is not a failure: the status is 0 in all four cases, so only the message and
        // the sensor's address tell them apart.
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The question comes on standard error, which keeps standard output to records. It quotes
        // the reading taken at the old address, so the user can tell which sensor is about to
        // change.
        EXPECT_TRUE(
            r.err.contains("a new sensor answers at address 1 (illuminance 1234 lx, temperature 23.5 °C, "
                           "humidity 45.2 %RH). Give it address 5? [y/N]"))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.errHas)) << r.err.toStdString();
        EXPECT_EQ(bus.sim->SensorAddresses(), c.sensorsAfter);
    }
}

} // namespace
