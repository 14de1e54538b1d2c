// kp7316-cli with the sensor behind a network gateway: every command over
// RTU over TCP and Modbus TCP against the simulated sensor, against Modbus
// TCP servers we did not write (pymodbus, libmodbus), through socat to the
// simulator's line, and through a gateway that fails (harness/faultygateway.h).
#include "clirun.h"
#include "harness/faultygateway.h"
#include "harness/simline.h"
#include "harness/simtcp.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>

namespace {

using clitest::Cli;
using clitest::JsonLines;
using clitest::kCli;
using clitest::Result;
using kptest::WaitUntil;

// A program we did not write, serving Modbus TCP until destroyed: it prints
// "serving PORT" once it listens.
class Peer {
public:
    // The port is known only from the program's own output, so construction blocks until that
    // first line arrives or the wait gives up. When the line does not match, port_ keeps its 0 and
    // ok() is false; Url() is meaningful only after ok().
    Peer(const QString& program, const QStringList& args) {
        const QByteArray out = kptest::StartAndReadLine(process_, program, args, 15000);
        // The newline is part of the pattern, so a line cut off in the middle of its digits does
        // not match and cannot give a shortened port number.
        const QRegularExpressionMatch m = QRegularExpression(R"(^serving (\d+)\n)").match(QString(out));
        if (m.hasMatch()) port_ = m.captured(1).toInt();
    }
    // The wait after the kill reaps the child before the QProcess member is destroyed; Qt
    // complains about a QProcess destroyed while its program still runs.
    ~Peer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool ok() const { return port_ > 0; }
    QString Url() const { return QString("modbus-tcp://127.0.0.1:%1").arg(port_); }

private:
    QProcess process_;
    int port_ = 0;
};

// The sensor's registers as the independent servers hold them: the readings
// (a temperature of -5.12 as its 16-bit word), a register that no one reads,
// and the six configuration values.
const QStringList kRegisters{"1285", "65024", "4643", "0", "10000", "1", "1000", "1000", "1000", "1000"};

// ---- Every command ----

TEST(CliNet, EveryCommandOverBothFramings) {
    // Each framing gets a simulator of its own, because the body changes the sensor's state:
    // parameter 0 is rewritten and the address ends as 12.
    for (const bool modbusTcp : {false, true}) {
        SCOPED_TRACE(modbusTcp ? "Modbus TCP" : "RTU over TCP");
        kptest::SimOptions o;
        o.address = 7;
        o.lux = 1285;
        // Hundredths of a degree: -512 is what the read below reports as -5.12, so the sign has to
        // survive the 16-bit register.
        o.temp = -512;
        kptest::SimTcp sim(modbusTcp, o);
        ASSERT_TRUE(sim.ok());
        // Address 7 is named in every command built on this list, so these commands work only
        // until the address is changed at the end of the loop body.
        const QStringList base{"--port", sim.Url(), "--address", "7", "--format", "json"};

        const Result read = Cli(base + QStringList{"read"});
        ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
        std::vector<QJsonObject> records = JsonLines(read.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["illuminance_lx"].toDouble(), 1285);
        EXPECT_EQ(records[0]["temperature_c"].toDouble(), -5.12);

        const Result poll = Cli(base + QStringList{"poll", "--count", "3", "--interval", "50"});
        EXPECT_EQ(poll.exitCode, 0) << poll.err.toStdString();
        EXPECT_EQ(JsonLines(poll.out).size(), 3u);
        // The readings go to standard output and the summary to standard error, so the JSON stream
        // holds nothing but the three records.
        EXPECT_TRUE(poll.err.contains("sent 3, answered 3, timeouts 0")) << poll.err.toStdString();

        EXPECT_EQ(Cli(base + QStringList{"param", "set", "0", "1.25"}).exitCode, 0);
        // Looks into the simulator itself rather than asking the command line, so the write is
        // proved on its own. The value is scaled by 10000: 1.25 becomes 12500. Parameter 0 is
        // register 4, the first after the readings and the unread register.
        EXPECT_EQ(sim.Register(4), 12500);
        const Result all = Cli(base + QStringList{"param", "get", "all"});
        EXPECT_EQ(all.exitCode, 0);
        records = JsonLines(all.out);
        // The count is asserted, not just expected, because records[0] is used next and would be
        // out of range on an empty answer.
        ASSERT_EQ(records.size(), 6u);
        EXPECT_EQ(records[0]["raw"].toInt(), 12500);

        const Result address = Cli(base + QStringList{"address", "get"});
        EXPECT_EQ(address.exitCode, 0) << address.err.toStdString();
        ASSERT_EQ(JsonLines(address.out).size(), 1u);
        EXPECT_EQ(JsonLines(address.out)[0]["address"].toInt(), 7);

        // The search: once, no rate, each address read (the one the query found only once).
        const Result scan = Cli(base + QStringList{"--timeout", "50", "--addresses", "5-9", "scan"});
        EXPECT_EQ(scan.exitCode, 0) << scan.err.toStdString();
        records = JsonLines(scan.out);
        ASSERT_EQ(records.size(), 1u) << scan.out.toStdString();
        // A TCP connection has no serial rate, so the field is present as null rather than
        // carrying an invented number.
        EXPECT_TRUE(records[0]["baud"].isNull());
        EXPECT_EQ(records[0]["address"].toInt(), 7);
        EXPECT_EQ(records[0]["found_by"].toString(), "query");
        EXPECT_EQ(records[0]["port"].toString(), sim.Url());
        // Six probes are the address query plus one read for each of the five addresses 5 to 9.
        EXPECT_TRUE(scan.err.contains("searching 1 port(s), 6 probes")) << scan.err.toStdString();
        const Result text = Cli({"--port", sim.Url(), "--addresses", "6-8", "scan"});
        // No --format here, so this checks the text form, and the whole output is compared: a
        // second line for the same sensor would fail. The humidity was not set above; 45.2 is the
        // simulator's own default.
        EXPECT_EQ(text.out,
                  sim.Url() + ": address 7, illuminance 1285 lx, temperature -5.12 °C, humidity 45.2 %RH\n");

        // Has to be the last use of the base list: once the sensor answers at 12, commands sent to
        // 7 no longer reach it. The read after it therefore names the new address.
        const Result moved = Cli(base + QStringList{"address", "set", "12"});
        EXPECT_EQ(moved.exitCode, 0) << moved.err.toStdString();
        EXPECT_EQ(Cli({"--port", sim.Url(), "--address", "12", "read"}).exitCode, 0);
    }
}

TEST(CliNet, ModbusTcpServersWeDidNotWrite) {
    // Both servers run until the test ends. The order matters: names[] and the expected exit code
    // further down are chosen by the same index.
    const std::unique_ptr<Peer> peers[] = {
        std::make_unique<Peer>("/usr/bin/python3",
                               QStringList{KP_SOURCE_DIR "/harness/pymbserver.py", "0"} + kRegisters),
        std::make_unique<Peer>(KP_BIN_DIR "/kp7316-mbtcpserver", QStringList{"127.0.0.1", "0"} + kRegisters),
    };
    const char* const names[] = {"pymodbus", "libmodbus"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const Peer& peer = *peers[i];
        ASSERT_TRUE(peer.ok());
        const QStringList base{"--port", peer.Url(), "--format", "json"};
        const Result read = Cli(base + QStringList{"read"});
        ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
        const std::vector<QJsonObject> records = JsonLines(read.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["illuminance_lx"].toDouble(), 1285);
        // The server holds 65024, which as a signed 16-bit word is 65024 - 65536 = -512, hence
        // -5.12.
        EXPECT_EQ(records[0]["temperature_c"].toDouble(), -5.12);
        EXPECT_EQ(records[0]["humidity_rh"].toDouble(), 46.43);
        EXPECT_EQ(Cli(base + QStringList{"param", "set", "4", "-5"}).exitCode, 0);
        const Result row = Cli(base + QStringList{"param", "get", "4"});
        ASSERT_EQ(row.exitCode, 0) << row.err.toStdString();
        const std::vector<QJsonObject> rows = JsonLines(row.out);
        ASSERT_EQ(rows.size(), 1u);
        // -5 is stored as its 16-bit word, 65536 - 5 = 65531. Parameter 4 is register 8, as the
        // parameters start at register 4.
        EXPECT_EQ(rows[0]["raw"].toInt(), 65531) << "written at 0A08h, read back at 8";
        // Function 25h is the sensor's own: refused (pymodbus) or dropped (libmodbus), and said why.
        const Result query = Cli({"--port", peer.Url(), "--timeout", "300", "address", "get"});
        // Exit code 5 is a request the server refused with an answer, 4 a request without a reply.
        // In the second case the command waits out its timeout, which is why it is cut to 300 ms.
        EXPECT_EQ(query.exitCode, i == 0 ? 5 : 4) << query.err.toStdString();
        EXPECT_TRUE(
            query.err.contains("over Modbus TCP the address query (function 25h) is not standard Modbus"))
            << query.err.toStdString();
    }
}

// RTU over TCP to a line: socat listening (at a port it chose) and passing
// the bytes to the pseudo-terminal where the simulator paces its replies.
TEST(CliNet, RtuOverTcpThroughSocatToTheSimulatorsLine) {
    // Declared before the simulator that is given its path, so it is destroyed after it.
    kptest::ProgramDir dir;
    kptest::SimLine sim(dir.qpath());
    ASSERT_TRUE(sim.ok());
    QProcess socat;
    // The doubled -d makes socat log its notices, among them the listening line with the port
    // taken for 0. Raw mode without echo keeps the terminal from altering binary bytes or sending
    // them back. Without the fork option socat serves one connection and then ends, so a single
    // command can use it.
    socat.start("socat", {"-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr",
                          "FILE:" + sim.portPath() + ",raw,echo=0"});
    QByteArray said;
    const QRegularExpression listening(R"(listening on AF=2 127\.0\.0\.1:(\d+))");
    ASSERT_TRUE(WaitUntil([&] {
        socat.waitForReadyRead(50);
        // Gathered across rounds, since the log can arrive in pieces and the wanted line may be
        // split between two reads.
        said += socat.readAllStandardError();
        return listening.match(QString(said)).hasMatch();
    }));
    const QString url = "tcp://127.0.0.1:" + listening.match(QString(said)).captured(1);
    const Result poll = Cli({"--port", url, "--format", "json", "poll", "--count", "3", "--interval", "50"});
    EXPECT_EQ(poll.exitCode, 0) << poll.err.toStdString();
    const std::vector<QJsonObject> records = JsonLines(poll.out);
    ASSERT_EQ(records.size(), 3u);
    for (const QJsonObject& r : records)
        EXPECT_EQ(r["illuminance_lx"].toDouble(), 1234);
    socat.terminate();
    socat.waitForFinished(5000);
}

TEST(CliNet, VerboseShowsTheMbapHeaderOfEachAdu) {
    kptest::SimTcp sim(true);
    ASSERT_TRUE(sim.ok());
    const Result r = Cli({"--port", sim.Url(), "--verbose", "read"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.err.trimmed().split('\n');
    // Trimming removes the final newline, which would otherwise count as a fifth, empty line. The
    // order follows the data: a request is shown as an RTU frame and then as its ADU, a reply the
    // other way round.
    ASSERT_EQ(lines.size(), 4) << r.err.toStdString();
    EXPECT_EQ(lines[0], "TX 01 03 00 00 00 03 05 CB");
    // The length field counts the unit byte and the PDU: 1 + 5 = 6 for the request, 1 + 8 = 9 for
    // the reply below.
    EXPECT_EQ(lines[1], "TX MBAP 00 01 00 00 00 06 01 (transaction 1, length 6, unit 1) PDU 03 00 00 00 03");
    EXPECT_EQ(lines[2],
              "RX MBAP 00 01 00 00 00 09 01 (transaction 1, length 9, unit 1) PDU 03 06 04 D2 09 2E 11 A8");
    // Only the start is compared, which leaves out the two CRC bytes. The data words are 04D2h =
    // 1234, 092Eh = 2350 and 11A8h = 4520.
    EXPECT_TRUE(lines[3].startsWith("RX 01 03 06 04 D2 09 2E 11 A8 ")) << lines[3].toStdString();
    // RTU over TCP has no header to show.
    kptest::SimTcp rtu(false);
    ASSERT_TRUE(rtu.ok());
    EXPECT_FALSE(Cli({"--port", rtu.Url(), "--verbose", "read"}).err.contains("MBAP"));
}

// ---- A gateway that fails ----

TEST(CliNet, EachFaultOfAGatewayIsAClearResult) {
    // In the details, 11 bytes is the reply's length as an RTU frame: address, function, byte
    // count, six data bytes and two of CRC. The Modbus TCP case counts in the same terms, although
    // its ADU is 7 + 8 = 15 bytes.
    const struct {
        const char* name;
        bool modbusTcp;
        std::function<void(kptest::FaultyGateway&)> fault;
        int exit;
        const char* kind;
        QString detail; // "URL" stands for the gateway's
    } cases[] = {
        {"refusing", false, [](kptest::FaultyGateway& g) { g.Refuse(); }, 3, "port",
         "cannot connect to URL: connection refused"},
        {"closing mid-reply", false, [](kptest::FaultyGateway& g) { g.CloseMidReply(); }, 4, "connection",
         "the connection closed mid-reply, after 5 of 11 bytes"},
        {"closing mid-reply, Modbus TCP", true, [](kptest::FaultyGateway& g) { g.CloseMidReply(); }, 4,
         "connection", "the connection closed mid-reply, after 1 of 11 bytes"},
        {"a wrong transaction id", true, [](kptest::FaultyGateway& g) { g.WrongTransaction(true); }, 6,
         "wrong_transaction",
         "transaction id mismatch: a reply with transaction id 2 to the request of "
         "transaction id 1"},
        {"a stall", false, [](kptest::FaultyGateway& g) { g.Stall(true); }, 4, "timeout",
         "no reply within 200 ms"},
        {"a stall, Modbus TCP", true, [](kptest::FaultyGateway& g) { g.Stall(true); }, 4, "timeout",
         "no reply within 200 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator and gateway for each case, so that no fault carries over into the next
        // one.
        kptest::SimTcp sim(c.modbusTcp);
        ASSERT_TRUE(sim.ok());
        kptest::FaultyGateway gateway(sim.Port(), c.modbusTcp);
        ASSERT_TRUE(gateway.ok());
        // Applied only once the gateway is up, so that even the refusing case has a URL to name.
        c.fault(gateway);
        const Result r = Cli({"--port", gateway.Url(), "--timeout", "200", "--format", "json", "read"});
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        const std::vector<QJsonObject> out = JsonLines(r.out);
        // A failed read still gives exactly one JSON record on standard output, with the error's
        // kind and detail in place of readings.
        ASSERT_EQ(out.size(), 1u) << r.out.toStdString();
        EXPECT_EQ(out[0]["error"].toString(), c.kind);
        // The gateway's port is known only at run time, so the placeholder is filled in here, on a
        // copy because replace() edits in place.
        EXPECT_EQ(out[0]["detail"].toString(), QString(c.detail).replace("URL", gateway.Url()));
    }
}

// One poll through a gateway that closes mid-reply, refuses, stalls and
// comes back: each failure is a line of its own, the poll goes on and takes
// up the gateway again, and its summary counts what happened.
TEST(CliNet, PollRidesOutAGatewayThatFailsAndComesBack) {
    for (const bool modbusTcp : {false, true}) {
        SCOPED_TRACE(modbusTcp ? "Modbus TCP" : "RTU over TCP");
        kptest::SimTcp sim(modbusTcp);
        ASSERT_TRUE(sim.ok());
        kptest::FaultyGateway gateway(sim.Port(), modbusTcp);
        ASSERT_TRUE(gateway.ok());
        QProcess poll;
        // Without --count the poll runs until it is interrupted, so one process lives through all
        // the faults below.
        poll.start(kCli, {"--port", gateway.Url(), "--timeout", "200", "--format", "json", "poll",
                          "--interval", "50"});
        QString out;
        std::vector<QJsonObject> records;
        // Takes the poll's records in order, one complete line at a time. A partial line stays in
        // out until its newline comes, and lines behind the wanted one stay there for the next
        // call, so no record is lost between steps.
        const auto next = [&](const std::function<bool(const QJsonObject&)>& wanted) {
            return WaitUntil(
                [&] {
                    out += QString::fromUtf8(poll.readAllStandardOutput());
                    while (out.contains('\n')) {
                        const qsizetype end = out.indexOf('\n');
                        records.push_back(QJsonDocument::fromJson(out.left(end).toUtf8()).object());
                        out.remove(0, end + 1);
                        if (wanted(records.back())) return true;
                    }
                    return poll.state() == QProcess::NotRunning;
                },
                15000);
        };
        // A record is either a reading or an error; this field tells them apart.
        const auto good = [](const QJsonObject& o) { return o.contains("illuminance_lx"); };
        const auto failed = [](const char* kind) {
            return [kind](const QJsonObject& o) { return o["error"].toString() == kind; };
        };
        // A first reading proves the connection is up, so the next fault hits a connection in use
        // rather than one still being made.
        ASSERT_TRUE(next(good));
        gateway.CloseMidReply();
        ASSERT_TRUE(next(failed("connection")));
        gateway.Refuse();
        ASSERT_TRUE(
            next([](const QJsonObject& o) { return o["detail"].toString().contains("connection refused"); }));
        // The running poll keeps the URL it was started with, so it can only recover if the
        // gateway is reachable there again.
        ASSERT_TRUE(gateway.Listen());
        ASSERT_TRUE(next(good));
        gateway.Stall(true);
        ASSERT_TRUE(next(failed("timeout")));
        gateway.Stall(false);
        ASSERT_TRUE(next(good));
        ::kill(static_cast<pid_t>(poll.processId()), SIGINT);
        ASSERT_TRUE(poll.waitForFinished(10000));
        // An interrupt is the normal way to end an open-ended poll: exit code 0 despite the
        // failures on the way, with the summary still written.
        EXPECT_EQ(poll.exitCode(), 0);
        const QString err = QString::fromUtf8(poll.readAllStandardError());
        // Only the close in mid-reply counts as a lost connection; the refused attempts do not
        // raise the number. The commas on both sides pin it to exactly 1.
        EXPECT_TRUE(err.contains(", connection lost 1,")) << err.toStdString();
        EXPECT_GE(gateway.Connections(), 2) << "made again after the refusal";
    }
}

// ---- Naming a gateway ----

TEST(CliNet, UrlsAndComEntriesThatNameAGateway) {
    kptest::SimTcp sim(false);
    ASSERT_TRUE(sim.ok());
    // The command line copied into a program directory of the test's own, with
    // a COMn entry file there and comm.set naming it.
    kptest::ProgramDir dir;
    // The copy finds its settings beside itself, so running it from here keeps the entry and
    // comm.set of this test apart from those of the built program.
    const QString program = dir.qpath() + "/kp7316-cli";
    ASSERT_TRUE(QFile::copy(kCli, program));
    QFile::setPermissions(program, QFile::permissions(kCli));
    // Makes COM3 stand for the simulator's URL, so the commands below can name the gateway as if
    // it were a serial port.
    kptest::UrlEntry entry(dir.qpath(), 3, sim.Url());
    ASSERT_TRUE(entry.ok());
    dir.WriteCommSet("3,4800\r\n");
    EXPECT_EQ(Cli({"--port", "COM3", "read"}, program).exitCode, 0);
    EXPECT_EQ(Cli({"read"}, program).exitCode, 0) << "comm.set's port; its rate does not apply";
    const Result scan = Cli({"--addresses", "1-1", "scan"}, program);
    // The result names the port as the user knows it, with the URL behind it in parentheses.
    EXPECT_TRUE(scan.out.contains("COM3 (" + sim.Url() + "): address 1")) << scan.out.toStdString();

    const struct {
        const char* port;
        const char* why;
    } malformed[] = {
        {"tcp://127.0.0.1", "--port: tcp://127.0.0.1: no port (tcp://HOST:PORT)"},
        {"modbus-tcp://127.0.0.1:0", "--port: modbus-tcp://127.0.0.1:0: port 0 is not 1 to 65535"},
        {"tcp://[::1", "--port: tcp://[::1: an IPv6 address without its closing ']'"},
    };
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.port);
        const Result r = Cli({"--port", m.port, "read"});
        // Exit code 2 is a mistake in the command line, distinct from the 3 of a gateway that
        // refuses the connection.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(QString("kp7316-cli: ") + m.why)) << r.err.toStdString();
    }
}

} // namespace
