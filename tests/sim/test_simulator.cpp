// The kp7316-sim program on a real pseudo-terminal line, checked with
// libmodbus as the independent client and with raw reads and writes.
#include "helpers.h"

#include "harness/simline.h"
#include "harness/wait.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

namespace {

using simtest::Bytes;
using simtest::Clock;
using simtest::WithCrc;
using namespace std::chrono_literals;

// Runs the simulator program and checks what a client on the other end of its serial line sees.
// Tests on the fixture call Start first, which puts a simulator on a pseudo-terminal, and then
// open its port either through libmodbus (Connect) or as plain bytes (OpenRaw), closing one before
// opening the other. Ask writes a request and times the reply. The command-line tests need no
// fixture: they start the program with QProcess and judge it by exit status, standard output and
// standard error.
const QString kSim = KP_BIN_DIR "/kp7316-sim";
const Bytes kMeasure = WithCrc({1, 3, 0, 0, 0, 3}); // 01 03 00 00 00 03 05 CB
// Six data bytes, high byte of each register first: 04 D2 is 1234, 09 2E is 2350 and 11 A8 is
// 4520. With address, function, count and CRC the frame is 11 bytes, the length the timing tests
// count on.
const Bytes kMeasureReply = WithCrc({1, 3, 6, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xA8});
// A request whose reply differs from the measurement's: when it follows a
// request that must go unanswered, its reply has to be the first thing heard.
const Bytes kLux = WithCrc({1, 3, 0, 0, 0, 1});
// Seven bytes in all, and its third byte is 2 where the measurement reply has 6, so the two
// replies cannot be mistaken for each other.
const Bytes kLuxReply = WithCrc({1, 3, 2, 0x04, 0xD2});

// Takes the first part by value, so the shared constants stay as they are. Joined requests go out
// in one write, the second right behind the first.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Members are destroyed in reverse order: the two clients first, then the line, and last the
// directory that holds the port entry.
class SimulatorTest : public ::testing::Test {
protected:
    QTemporaryDir programDir;
    std::unique_ptr<kptest::SimLine> line;
    std::unique_ptr<simtest::ModbusClient> client;
    std::unique_ptr<simtest::RawPort> raw;

    // May be called again within a test. Both clients and the old line go before the new line is
    // made, because the new one uses the same directory and any open client belongs to the old
    // one. An ASSERT here only leaves this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void Start(const kptest::SimOptions& o = {}) {
        client.reset();
        raw.reset();
        line.reset();
        line = std::make_unique<kptest::SimLine>(programDir.path(), o);
        ASSERT_TRUE(line->ok());
    }
    // The entry the tool would open.
    QString Port() const { return programDir.path() + "/" + line->comName(); }
    // libmodbus on the port: the independent client.
    void Connect() {
        client = std::make_unique<simtest::ModbusClient>(Port(), 9600, 1);
        ASSERT_TRUE(client->ok()) << modbus_strerror(errno);
    }
    // Dereferences the client, so Connect must have succeeded first and the client must not have
    // been reset since.
    modbus_t* m() const { return *client; }
    void OpenRaw() {
        raw = std::make_unique<simtest::RawPort>(Port());
        ASSERT_TRUE(raw->ok());
    }
    // Writes the bytes on the raw port and reads n bytes back; `took` gets the
    // time from the write to the last byte.
    Bytes Ask(const Bytes& request, size_t n, Clock::duration* took = nullptr) const {
        // Taken before the write, so the measured time includes sending the request. `last` starts
        // at the same moment, which makes the result zero if no byte ever updates it.
        const auto sent = Clock::now();
        if (!raw->Write(request)) return {};
        Clock::time_point last = sent;
        Bytes got = raw->Read(n, 3000, &last);
        if (took) *took = last - sent;
        return got;
    }
};

TEST_F(SimulatorTest, ReadsTheRegisterMapWithFunctions3And4) {
    kptest::SimOptions o;
    // Negative on purpose: -550 travels as 65536 - 550 = 64986, and only the cast to int16_t below
    // turns it back.
    o.temp = -550;
    ASSERT_NO_FATAL_FAILURE(Start(o));
    ASSERT_NO_FATAL_FAILURE(Connect());
    using Read = int (*)(modbus_t*, int, int, uint16_t*);
    // Both read functions share one signature, so the same checks run for function 3 and function
    // 4 and must find the same registers.
    for (const auto& [fn, read] :
         {std::pair<int, Read>{3, modbus_read_registers}, {4, modbus_read_input_registers}}) {
        SCOPED_TRACE(fn);
        uint16_t r[10] = {};
        ASSERT_EQ(read(m(), 0, 3, r), 3) << modbus_strerror(errno);
        EXPECT_EQ(r[0], 1234);
        EXPECT_EQ(static_cast<int16_t>(r[1]), -550) << "two's complement";
        EXPECT_EQ(r[2], 4520);
        // Starts at register 4, so r[0] is register 4 and r[5] is register 9.
        ASSERT_EQ(read(m(), 4, 6, r), 6) << modbus_strerror(errno);
        EXPECT_EQ(std::vector<uint16_t>(r, r + 6), (std::vector<uint16_t>{10000, 1, 1000, 1000, 1000, 1000}));
        ASSERT_EQ(read(m(), 0, 10, r), 10) << modbus_strerror(errno);
        EXPECT_EQ(r[3], 0) << "reserved";
        EXPECT_EQ(r[9], 1000);
    }
    // From here the values come from the harness and not over Modbus, so they check the
    // simulator's own state against what the client was told.
    EXPECT_EQ(line->Address(), 1);
    EXPECT_EQ(line->Register(4), 10000);
    EXPECT_EQ(line->Register(5), 1);
    EXPECT_EQ(line->Register(0x0B00), 1);
}

TEST_F(SimulatorTest, WrittenParameterIsReadBackAndStored) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Parameters are written at 0x0A00 plus the register number and read at the plain number:
    // 0x0A04 shows up as register 4, 0x0A09 as register 9.
    ASSERT_EQ(modbus_write_register(m(), 0x0A04, 12345), 1) << modbus_strerror(errno);
    // The largest value 16 bits can hold, which must come back unsigned and uncut.
    ASSERT_EQ(modbus_write_register(m(), 0x0A09, 65535), 1) << modbus_strerror(errno);
    uint16_t r[6] = {};
    ASSERT_EQ(modbus_read_registers(m(), 4, 1, r), 1);
    EXPECT_EQ(r[0], 12345);
    ASSERT_EQ(modbus_read_input_registers(m(), 9, 1, r), 1);
    EXPECT_EQ(r[0], 65535);
    EXPECT_EQ(line->Register(4), 12345);
    EXPECT_EQ(line->Register(0x0A04), 12345);
    EXPECT_EQ(line->Register(9), 65535);
    EXPECT_EQ(line->Register(5), 1) << "the others unchanged";
}

TEST_F(SimulatorTest, AddressChangeIsConfirmedByTheOldAddressThenOnlyTheNewAnswers) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The client still speaks to address 1 and libmodbus checks who answers, so a result of 1
    // means that the confirmation came from the old address.
    ASSERT_EQ(modbus_write_register(m(), 0x0B00, 2), 1) << modbus_strerror(errno);
    EXPECT_EQ(line->Address(), 2);
    EXPECT_EQ(line->Register(0x0B00), 2);
    uint16_t r[3] = {};
    // Without this the next request would still go to address 1, which no longer answers.
    modbus_set_slave(m(), 2);
    EXPECT_EQ(modbus_read_registers(m(), 0, 3, r), 3) << modbus_strerror(errno);
    EXPECT_EQ(r[0], 1234);

    // A read from the old address, then the address query: only the query is
    // answered, and with the new address.
    client.reset();
    ASSERT_NO_FATAL_FAILURE(OpenRaw());
    // The read is for address 1 and the query for whoever is there. Had the old address still
    // answered, the seven bytes would begin with 01 03. The fourth byte of the expected reply, 2,
    // is the new address.
    EXPECT_EQ(Ask(Cat(kMeasure, WithCrc({0xFA, 0x25, 2, 0, 0, 1})), 7), WithCrc({0xFA, 0x25, 2, 2, 0}));
}

TEST_F(SimulatorTest, ExceptionsCarryTheirCodes) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Connect());
    uint16_t r[4];
    uint8_t bits[4];
    // The calls are only stored here and run in the loop below. The cases sit at the edges:
    // registers end at 9, so 8..11 begins inside the map and is still refused whole, and 250 is
    // one above the highest address. Register 4 can be read but is written only through 0x0A04.
    const struct {
        const char* name;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"register 10", [&] { return modbus_read_registers(m(), 10, 1, r); }, EMBXILADD},
        {"range 8..11", [&] { return modbus_read_input_registers(m(), 8, 4, r); }, EMBXILADD},
        {"write to 4", [&] { return modbus_write_register(m(), 4, 1); }, EMBXILADD},
        {"address 0", [&] { return modbus_write_register(m(), 0x0B00, 0); }, EMBXILVAL},
        {"address 250", [&] { return modbus_write_register(m(), 0x0B00, 250); }, EMBXILVAL},
        {"function 1", [&] { return modbus_read_bits(m(), 0, 1, bits); }, EMBXILFUN},
        {"function 16", [&] { return modbus_write_registers(m(), 0x0A04, 2, r); }, EMBXILFUN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that an error left by the case before cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, c.error) << modbus_strerror(errno);
    }
    // Two of the refused writes were aimed at the address register, and neither may have changed
    // it.
    EXPECT_EQ(line->Address(), 1);
    EXPECT_EQ(modbus_read_registers(m(), 0, 3, r), 3) << "still answering";
}

// A request the device must not answer, followed by one it must: what comes
// back first is exactly the second one's reply, so nothing went out for the
// first; the request after the last case shows that nothing trailed a reply.
TEST_F(SimulatorTest, RequestsItMustNotAnswer) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenRaw());
    // Flips one bit in the last byte, which belongs to the CRC, so the request itself stays well
    // formed and only the checksum is wrong.
    const auto damaged = [](Bytes b) {
        b.back() ^= 0x80;
        return b;
    };
    const struct {
        const char* name;
        Bytes first;
    } cases[] = {
        {"bad CRC", damaged(kMeasure)},
        {"another device", WithCrc({2, 3, 0, 0, 0, 3})},
        {"broadcast", WithCrc({0, 6, 0x0A, 5, 0, 7})},
        {"bad CRC on an address change", damaged(WithCrc({1, 6, 0x0B, 0, 0, 9}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads just the seven bytes of the second reply. If the first request had been answered,
        // its bytes would come first and the comparison would fail.
        EXPECT_EQ(Ask(Cat(c.first, kLux), kLuxReply.size()), kLuxReply);
    }
    EXPECT_EQ(Ask(kMeasure, kMeasureReply.size()), kMeasureReply);
    // The broadcast wrote 7 to 0x0A05, which is register 5. Silence alone would not tell a write
    // carried out from one ignored, so the register is checked too.
    EXPECT_TRUE(line->WaitForRegister(5, 7, 2000)) << "the broadcast write was carried out";
    // The damaged request asked for address 9. It must be ignored, not merely left unanswered.
    EXPECT_EQ(line->Address(), 1);
}

TEST_F(SimulatorTest, AddressQueryIsAnsweredWhateverTheAddress) {
    kptest::SimOptions o;
    o.address = 37;
    ASSERT_NO_FATAL_FAILURE(Start(o));
    ASSERT_NO_FATAL_FAILURE(OpenRaw());
    // The request is spelled out with its CRC bytes instead of going through WithCrc, so this
    // frame does not depend on the helper. The 37 in the reply is the address set above.
    EXPECT_EQ(Ask({0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE}, 7), WithCrc({0xFA, 0x25, 2, 37, 0}));
}

TEST_F(SimulatorTest, RepliesTakeTenBitsAByteOfLineTime) {
    for (int baud : {9600, 1200}) {
        SCOPED_TRACE(baud);
        kptest::SimOptions o;
        o.baud = baud;
        ASSERT_NO_FATAL_FAILURE(Start(o));
        ASSERT_NO_FATAL_FAILURE(OpenRaw());
        Clock::duration took{};
        ASSERT_EQ(Ask(kMeasure, 11, &took), kMeasureReply);
        const double seconds = std::chrono::duration<double>(took).count();
        // Ten bits are a start bit, eight data bits and a stop bit. Eleven bytes take about 11.5
        // ms at 9600 baud and about 92 ms at 1200.
        const double lineTime = 11 * 10.0 / baud;
        // The lower bound proves the pacing: at 1200 baud a reply in under about 73 ms fails. The
        // upper bound leaves a full second for a busy machine.
        EXPECT_GE(seconds, 0.8 * lineTime);
        EXPECT_LT(seconds, lineTime + 1.0);
    }
}

// Faults on every Nth reply due, each request's outcome in turn. Requests
// alternate between two with different replies, so the reply heard after a
// dropped one is the next request's.
TEST_F(SimulatorTest, EveryNthReplyFaults) {
    enum Outcome { kReply, kDropped, kBadCrc };
    const struct {
        QStringList args;
        std::vector<Outcome> outcomes;
    } cases[] = {
        {{"--drop-every", "2"}, {kReply, kDropped, kReply, kDropped, kReply}},
        {{"--bad-crc-every", "3"}, {kReply, kReply, kBadCrc, kReply, kReply, kBadCrc}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        kptest::SimOptions o;
        o.extraArgs = c.args;
        ASSERT_NO_FATAL_FAILURE(Start(o));
        ASSERT_NO_FATAL_FAILURE(OpenRaw());
        for (size_t i = 0; i < c.outcomes.size(); ++i) {
            SCOPED_TRACE(i + 1);
            // Even i sends the measurement, odd i the lux request. With --drop-every 2 the lux
            // requests at i = 1 and 3 go unanswered, and the next reply read must be the
            // measurement's.
            const Bytes& request = i % 2 ? kLux : kMeasure;
            // Nothing is read here, so a reply sent by mistake would stay in the way of the next
            // comparison. The drop case ends with a normal reply, which puts its last drop under
            // the same check.
            if (c.outcomes[i] == kDropped) {
                ASSERT_TRUE(raw->Write(request));
                continue;
            }
            Bytes reply = i % 2 ? kLuxReply : kMeasureReply;
            // Only the last CRC byte is inverted. The rest of the reply must arrive as usual and
            // at full length.
            if (c.outcomes[i] == kBadCrc) reply.back() ^= 0xFF;
            EXPECT_EQ(Ask(request, reply.size()), reply);
        }
    }
}

TEST_F(SimulatorTest, SplitReplyComesInPiecesWithSilenceBetween) {
    kptest::SimOptions o;
    o.baud = 0; // unpaced, so only the gaps take time
    o.extraArgs = {"--split", "3:40"};
    ASSERT_NO_FATAL_FAILURE(Start(o));
    ASSERT_NO_FATAL_FAILURE(OpenRaw());
    ASSERT_TRUE(raw->Write(kMeasure));
    // One byte is read on its own so that the clock starts when the reply does. The time spent on
    // the request then stays out of the measurement.
    const Bytes first = raw->Read(1, 2000);
    const auto firstAt = Clock::now();
    Clock::time_point last;
    const Bytes rest = raw->Read(10, 3000, &last);
    EXPECT_EQ(Cat(first, rest), kMeasureReply);
    // Eleven bytes in pieces of 3 come as 3, 3, 3 and 2. Three gaps of 40 ms make 120 ms, of which
    // 96 ms must be seen, since firstAt is taken slightly after the first byte arrived.
    EXPECT_GE(last - firstAt, 0.8 * 3 * 40ms) << "4 pieces of 3, 3 gaps";

    // The raw port is closed first so that it does not take bytes meant for libmodbus.
    raw.reset();
    ASSERT_NO_FATAL_FAILURE(Connect());
    uint16_t r[3] = {};
    EXPECT_EQ(modbus_read_registers(m(), 0, 3, r), 3) << "a client that waits per byte gets it whole";
}

TEST_F(SimulatorTest, ExtraBytesDelayAndFixedFaultReadings) {
    kptest::SimOptions o;
    o.extraArgs = {"--extra-bytes", "4", "--delay-ms", "150", "--report-65535"};
    ASSERT_NO_FATAL_FAILURE(Start(o));
    ASSERT_NO_FATAL_FAILURE(OpenRaw());
    const Bytes extra(4, 0xEE);
    Clock::duration took{};
    // Eleven bytes of reply and four extra make 15. The CRC covers the reply alone, and the extra
    // bytes follow it.
    EXPECT_EQ(Ask(kMeasure, 15, &took), Cat(WithCrc({1, 3, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), extra));
    // The delay of 150 ms is accepted from 120 ms upwards.
    EXPECT_GE(took, 0.8 * 150ms);
    // Exactly 4 extra: the next thing heard is the next reply.
    EXPECT_EQ(Ask(kLux, 11), Cat(WithCrc({1, 3, 2, 0xFF, 0xFF}), extra));
}

TEST_F(SimulatorTest, DriftingReadingsChangeUnderPolling) {
    kptest::SimOptions o;
    o.fixed = false;
    ASSERT_NO_FATAL_FAILURE(Start(o));
    ASSERT_NO_FATAL_FAILURE(Connect());
    uint16_t first[3] = {};
    ASSERT_EQ(modbus_read_registers(m(), 0, 3, first), 3);
    // The first reading may already have drifted, so anything from 1164 to 1304 passes.
    EXPECT_NEAR(first[0], 1234, 70);
    // Polls until any of the three registers differs from the first reading. A read that fails
    // counts as not yet and is tried again until the time is up.
    EXPECT_TRUE(kptest::WaitUntil(
        [&] {
            uint16_t r[3] = {};
            return modbus_read_registers(m(), 0, 3, r) == 3 && !std::equal(r, r + 3, first);
        },
        6000));
}

TEST_F(SimulatorTest, DeviceGoingAwayEndsTheSimulator) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Connect());
    uint16_t r[3] = {};
    ASSERT_EQ(modbus_read_registers(m(), 0, 3, r), 3);
    line->ClosePty();
    // Nothing tells the simulator to stop. It has to notice the lost device and end by itself.
    EXPECT_TRUE(kptest::WaitUntil([&] { return !line->SimulatorRunning(); }, 5000));
    EXPECT_FALSE(QFileInfo::exists(Port())) << "the mapped port points at nothing now";
}

// Nobody serves the line once the simulator is killed, and the line stays.
TEST_F(SimulatorTest, KilledSimulatorLeavesASilentLine) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto pid = static_cast<pid_t>(line->simulatorPid());
    // kill() with pid 0 would address the test's own process group and succeed, so a missing pid
    // must stop the test here.
    ASSERT_GT(pid, 0);
    line->KillSimulator();
    EXPECT_FALSE(line->SimulatorRunning());
    errno = 0;
    // Signal 0 delivers nothing and only asks whether the process exists. A killed process that
    // nobody has waited for would still be found, so ESRCH also shows that it was reaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the process is gone";
    EXPECT_TRUE(QFileInfo::exists(Port()));
    ASSERT_NO_FATAL_FAILURE(OpenRaw());
    EXPECT_TRUE(raw->Write(kMeasure)) << "the line still takes bytes";
}

// The program on its own: the command line and a pseudo-terminal of its own.
struct RunResult {
    // The program's own status, or -1 if it did not start, did not finish in time or crashed.
    int exitCode;
    QString out, err;
};

// Waits up to ten seconds, so a command line that wrongly starts serving is killed and reported as
// -1 instead of hanging the suite.
RunResult RunSim(const QStringList& args) {
    QProcess p;
    p.start(kSim, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(3000);
        return {-1, {}, {}};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(SimulatorCommandLine, HelpListsEveryOption) {
    const RunResult r = RunSim({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // An option counts only at the start of an indented line and with a space or line end behind
    // it. A mention inside another option's text, or a longer name with the same beginning, does
    // not match.
    for (const char* option :
         {"--link",          "--device",   "--baud",       "--no-pacing",   "--address",      "--tray",
          "--lux",           "--temp",     "--humidity",   "--fixed",       "--state",        "--drop-every",
          "--bad-crc-every", "--delay-ms", "--split",      "--extra-bytes", "--report-65535", "--verbose",
          "--help",          "--version",  "--tcp-listen", "--modbus-tcp"})
        EXPECT_TRUE(r.out.contains(QString("\n  ") + option + " ") ||
                    r.out.contains(QString("\n  ") + option + "\n"))
            << option;
}

TEST(SimulatorCommandLine, BadOptionsExitWithStatus2NamingTheProblem) {
    // Many values lie just past a limit: 250 for an address, 65536 for lux, -32769 for a signed
    // 16-bit temperature. Others are malformed (249x), incomplete (--split 3) or valid alone but
    // not together (--link with --device).
    const struct {
        QStringList args;
        const char* named;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--baud"}, "--baud"},
        {{"--baud", "fast"}, "fast"},
        {{"--address", "0"}, "for --address: not a whole number from 1 to 249"},
        {{"--address", "249x"}, "for --address: not a whole number from 1 to 249"},
        {{"--address", "250"}, "for --address: not a whole number from 1 to 249"},
        {{"--address", "1,,3"}, "for --address: not a whole number from 1 to 249, or a list of them"},
        {{"--address", "5-2"}, "for --address"},
        {{"--tray", "1,250"}, "for --tray"},
        {{"--lux", "65536"}, "--lux"},
        {{"--temp", "-32769"}, "--temp"},
        {{"--split", "3"}, "--split"},
        {{"--split", "0:5"}, "--split"},
        {{"--drop-every", "0"}, "--drop-every"},
        {{"--fixed=1"}, "--fixed"},
        {{"--link", "/tmp/x", "--device", "/tmp/y"}, "--link"},
        {{"--tcp-listen", "127.0.0.1"}, "for --tcp-listen: not HOST:PORT with PORT from 0 to 65535"},
        {{"--tcp-listen", "127.0.0.1:65536"}, "for --tcp-listen: not HOST:PORT"},
        {{"--tcp-listen", ":502"}, "for --tcp-listen: no host"},
        {{"--tcp-listen", "127.0.0.1:0", "--device", "/tmp/y"}, "--tcp-listen cannot be used with"},
        {{"--modbus-tcp"}, "--modbus-tcp needs --tcp-listen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const RunResult r = RunSim(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.named)) << r.err.toStdString();
        // Errors belong on standard error. An empty standard output also shows that no ready line
        // was printed.
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(SimulatorCommandLine, DeviceThatCannotBeOpenedExitsWith1NamingIt) {
    QTemporaryDir dir;
    const QString missing = dir.path() + "/ttyUSB9";
    // These command lines are well formed and fail only when the device or link is used, hence
    // status 1 and not 2.
    const struct {
        QStringList args;
        QString named;
    } cases[] = {
        {{"--device", missing}, missing},
        {{"--device", "/dev/null"}, "/dev/null"}, // not a serial line
        {{"--link", dir.path() + "/no/such/dir/COM3"}, dir.path() + "/no/such/dir/COM3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const RunResult r = RunSim(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.named)) << r.err.toStdString();
    }
}

TEST(SimulatorCommandLine, ServesALinkedPtyOfItsOwnAndRemovesTheLinkOnSigterm) {
    QTemporaryDir dir;
    const QString link = dir.path() + "/COM5";
    const struct {
        QStringList args;
        QString shown; // the path in the ready line
    } cases[] = {
        {{"--link", link, "--address", "5", "--fixed"}, link},
        {{"--fixed"}, "/dev/pts/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess sim;
        // Errors go straight to the test's own output, which leaves standard output to the ready
        // line.
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(kSim, c.args);
        ASSERT_TRUE(kptest::WaitUntil([&] { return sim.canReadLine(); }, 5000));
        const QString ready = QString::fromLocal8Bit(sim.readLine()).trimmed();
        ASSERT_TRUE(ready.startsWith("kp7316-sim: serving " + c.shown)) << ready.toStdString();
        // Split at spaces, field 0 is the program name with its colon, field 1 is "serving" and
        // field 2 the path. In the second case this is the only way to learn which pty was chosen.
        const QString path = ready.section(' ', 2, 2);
        const int address = c.args.contains("--address") ? 5 : 1;
        EXPECT_TRUE(ready.endsWith(QString("at 9600 baud, address %1").arg(address))) << ready.toStdString();
        for (int connection = 1; connection <= 2; ++connection) { // a client may close and come back
            // Destroyed at the end of each round, so the second round opens the port anew on the
            // same running simulator.
            simtest::ModbusClient m(path, 9600, address);
            ASSERT_TRUE(m.ok());
            uint16_t r[3] = {};
            EXPECT_EQ(modbus_read_registers(m, 0, 3, r), 3) << connection << ": " << modbus_strerror(errno);
            EXPECT_EQ(r[2], 4520);
        }
        sim.terminate(); // SIGTERM to its pid
        ASSERT_TRUE(sim.waitForFinished(5000));
        EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.exitCode(), 0);
        // exists() follows links and is false for one whose target is gone. isSymLink() catches
        // such a leftover, which is what a forgotten link to a closed pty would be.
        EXPECT_FALSE(QFileInfo::exists(link) || QFileInfo(link).isSymLink()) << "link removed";
    }
}

} // namespace
