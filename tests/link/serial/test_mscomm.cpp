// The serial control over a real pseudo-terminal pair, and over a gateway
// that a COMn entry file names.
#include "harness/faultygateway.h"
#include "harness/ptypair.h"
#include "harness/simtcp.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "link/monitor/linkmonitor.h"
#include "link/serial/mscomm.h"
#include "link/serial/portname.h"
#include "proto/modbus/crc16.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QSignalSpy>

#include <sys/ioctl.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(Settings, WellFormedTextsOnly) {
    const std::pair<const char*, bool> table[] = {
        {"9600,N,8,1", true},   {"19200,E,7,2", true}, {"4800,o,8,1.5", true},
        {"9600", false},        {"9600,N,8", false},   {"abc,N,8,1", false},
        {"9600,X,8,1", false},  {"9600,N,9,1", false}, {"0,N,8,1", false},
        {"9600,N,8,3", false},  {"", false},           {"9600,N,8,1,", false},
        {" 9600,N,8,1", false},
    };
    for (const auto& [text, ok] : table)
        EXPECT_EQ(kp::ParseSettings(text).has_value(), ok) << text;
}

TEST(PortName, ProgramDirEntryWinsOverTheFixedRule) {
    kptest::ProgramDir dir;
    EXPECT_EQ(kp::ResolvePort(3, dir.path()), "/dev/ttyS2");
    EXPECT_EQ(kp::ResolvePort(12, dir.path()), "/dev/ttyUSB7");
    EXPECT_EQ(kp::ResolvePort(13, dir.path()), "/dev/ttyACM0");
    EXPECT_EQ(kp::ResolvePort(17, dir.path()), "");
    EXPECT_EQ(kp::ResolvePort(0, dir.path()), "");
    dir.MapPort(3, "/dev/null");
    EXPECT_EQ(kp::ResolvePort(3, dir.path()), "/dev/null");
    dir.MapPort(17, "/dev/null");
    EXPECT_EQ(kp::ResolvePort(17, dir.path()), "/dev/null");
}

// An entry file holding a gateway's URL names it; any other file stays a
// file (refused as no serial device when opened).
TEST(PortName, AnEntryFileHoldingAUrlNamesAGateway) {
    kptest::ProgramDir dir;
    const auto write = [&](int n, const std::string& content) {
        std::ofstream(dir.path() + "/COM" + std::to_string(n), std::ios::binary) << content;
    };
    write(3, "  tcp://10.0.0.5:4001\r\n");
    write(4, "modbus-tcp://gw.local");
    write(5, "tcp://10.0.0.5"); // malformed, but a gateway's all the same
    write(6, "/dev/ttyUSB0\n");
    write(7, "tcp://10.0.0.5:4001" + std::string(kp::kMaxEntryFileBytes, ' '));
    EXPECT_EQ(kp::ResolvePort(3, dir.path()), "tcp://10.0.0.5:4001");
    EXPECT_EQ(kp::ResolvePort(4, dir.path()), "modbus-tcp://gw.local");
    EXPECT_EQ(kp::ResolvePort(5, dir.path()), "tcp://10.0.0.5");
    EXPECT_EQ(kp::ResolvePort(6, dir.path()), dir.path() + "/COM6");
    EXPECT_EQ(kp::ResolvePort(7, dir.path()), dir.path() + "/COM7") << "too big for an entry";
    EXPECT_EQ(kp::PortTooltip(3, dir.path()), "COM3 → tcp://10.0.0.5:4001（RTU over TCP）");
    EXPECT_EQ(kp::PortTooltip(4, dir.path()), "COM4 → modbus-tcp://gw.local（Modbus TCP）");
    EXPECT_EQ(kp::PortTooltip(5, dir.path()), "COM5 → tcp://10.0.0.5（网关地址无效）");

    kp::MSComm comm;
    comm.SetProgramDir(dir.path());
    QSignalSpy refused(&comm, &kp::MSComm::OpenRefused);
    comm.SetCommPort(5);
    EXPECT_EQ(comm.SetPortOpen(true), kp::CommStatus::OpenFailed);
    EXPECT_EQ(comm.NetProblem().kind, kp::PortProblem::BadAddress);
    EXPECT_EQ(kp::ProblemText(comm.NetProblem(), "COM5"),
              "COM5：网关地址无效（tcp://10.0.0.5：no port (tcp://HOST:PORT)）");
    EXPECT_EQ(refused.count(), 1);
}

// The control over a gateway: the same operations and events as on a line,
// for both framings; the connection closing is the device going away.
TEST(MSCommGateway, ThresholdEventsInputAndTheConnectionGoingAway) {
    for (const bool modbusTcp : {false, true}) {
        SCOPED_TRACE(modbusTcp ? "Modbus TCP" : "RTU over TCP");
        kptest::SimTcp sim(modbusTcp);
        ASSERT_TRUE(sim.ok());
        kptest::FaultyGateway gateway(sim.Port(), modbusTcp);
        ASSERT_TRUE(gateway.ok());
        kptest::ProgramDir dir;
        kptest::UrlEntry entry(dir.qpath(), 3, gateway.Url());
        ASSERT_TRUE(entry.ok());
        kp::MSComm comm;
        kp::LinkMonitor monitor;
        monitor.Attach(comm);
        comm.SetProgramDir(dir.path());
        ASSERT_EQ(comm.SetCommPort(3), kp::CommStatus::Ok);
        ASSERT_EQ(comm.SetSettings("9600,N,8,1"), kp::CommStatus::Ok);
        ASSERT_EQ(comm.SetPortOpen(true), kp::CommStatus::Ok) << comm.LastError();
        EXPECT_TRUE(comm.PortOpen());
        EXPECT_EQ(comm.Framing(),
                  modbusTcp ? kp::NetAddress::Framing::ModbusTcp : kp::NetAddress::Framing::RtuOverTcp);
        EXPECT_EQ(monitor.Line().name, gateway.Url().toStdString());
        EXPECT_EQ(comm.SetSettings("19200,N,8,1"), kp::CommStatus::Ok) << "a rate does not apply, nor fail";
        EXPECT_EQ(comm.SetCommPort(4), kp::CommStatus::PortIsOpen);
        int events = 0;
        QObject::connect(&comm, &kp::MSComm::OnComm, [&] { ++events; });

        const std::vector<uint8_t> request{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
        comm.SetRThreshold(11);
        ASSERT_EQ(comm.Output(request), kp::CommStatus::Ok);
        ASSERT_TRUE(kptest::WaitUntil([&] { return events >= 1; }));
        EXPECT_EQ(comm.CommEvent(), kp::kCommEvReceive);
        const std::vector<uint8_t> reply = comm.Input();
        ASSERT_EQ(reply.size(), 11u);
        EXPECT_TRUE(kp::CrcOk(reply)) << "the reply as it stands on a line";
        ASSERT_TRUE(kptest::WaitUntil([&] { return monitor.Stats().ok == 1; }));
        EXPECT_EQ(monitor.Stats().gapExceeded, 0u);

        // The gateway closing the connection mid-reply: the transaction is
        // lost with what came, and the port closes as for a device gone.
        events = 0;
        gateway.CloseMidReply();
        comm.SetRThreshold(0);
        ASSERT_EQ(comm.Output(request), kp::CommStatus::Ok);
        ASSERT_TRUE(kptest::WaitUntil([&] { return events >= 1 && !comm.PortOpen(); }));
        EXPECT_EQ(comm.CommEvent(), kp::kCommEventDeviceLost);
        EXPECT_EQ(comm.OpenedDevice(), gateway.Url().toStdString());
        EXPECT_EQ(monitor.Stats().connectionLost, 1u);
        EXPECT_EQ(monitor.Line().name, "");
        // Open again, as the window does once the gateway takes a connection.
        ASSERT_EQ(comm.SetPortOpen(true), kp::CommStatus::Ok);
        comm.SetRThreshold(11);
        events = 0;
        ASSERT_EQ(comm.Output(request), kp::CommStatus::Ok);
        ASSERT_TRUE(kptest::WaitUntil([&] { return events >= 1; }));
        EXPECT_EQ(comm.Input().size(), 11u);
        comm.SetPortOpen(false);
        EXPECT_FALSE(comm.PortOpen());

        gateway.Refuse();
        EXPECT_EQ(comm.SetPortOpen(true), kp::CommStatus::OpenFailed);
        EXPECT_EQ(comm.NetProblem().kind, kp::PortProblem::Refused);
    }
}

class MSCommTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir;
    kptest::PtyPair line{dir.qpath()};
    kp::MSComm comm;
    QSerialPort peer;
    int events = 0;
    void SetUp() override {
        ASSERT_TRUE(line.ok());
        dir.MapPort(3, line.pathA());
        comm.SetProgramDir(dir.path());
        ASSERT_EQ(comm.SetCommPort(3), kp::CommStatus::Ok);
        ASSERT_EQ(comm.SetPortOpen(true), kp::CommStatus::Ok) << comm.LastError();
        QObject::connect(&comm, &kp::MSComm::OnComm, [this] { ++events; });
        peer.setPortName(line.pathB());
        ASSERT_TRUE(peer.open(QIODevice::ReadWrite));
    }
    void Send(const QByteArray& bytes) {
        peer.write(bytes);
        peer.flush();
    }
};

TEST_F(MSCommTest, RefusedOperationsAreReported) {
    EXPECT_EQ(comm.SetCommPort(4), kp::CommStatus::PortIsOpen);
    EXPECT_EQ(comm.CommPort(), 3);
    EXPECT_EQ(comm.SetSettings("9600;N;8;1"), kp::CommStatus::BadSettings);
    EXPECT_EQ(comm.Settings(), "9600,N,8,1");
    EXPECT_EQ(comm.SetSettings("19200,N,8,1"), kp::CommStatus::Ok);
    EXPECT_EQ(line.BaudA(), 19200) << "settings apply to an open port";
    EXPECT_EQ(comm.SetPortOpen(true), kp::CommStatus::PortIsOpen);
    EXPECT_EQ(comm.SetPortOpen(false), kp::CommStatus::Ok);
    EXPECT_EQ(comm.SetCommPort(0), kp::CommStatus::BadPortNumber);
    const uint8_t byte = 1;
    EXPECT_EQ(comm.Output({&byte, 1}), kp::CommStatus::PortNotOpen);
    EXPECT_EQ(comm.SetCommPort(9), kp::CommStatus::Ok); // /dev/ttyUSB4: not on this machine
    EXPECT_EQ(comm.SetPortOpen(true), kp::CommStatus::OpenFailed);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_NE(comm.LastError().find("/dev/ttyUSB4"), std::string::npos) << comm.LastError();
}

TEST_F(MSCommTest, ReceiveEventOnceThresholdBytesWait) {
    comm.SetRThreshold(3);
    Send("\x01\x02");
    // The bytes are taken into the buffer by the same handler that decides on the event.
    ASSERT_TRUE(kptest::WaitUntil([&] { return comm.InBufferCount() == 2; }));
    EXPECT_EQ(events, 0) << "nothing is raised below the threshold";
    Send("\x03");
    ASSERT_TRUE(kptest::WaitUntil([&] { return events == 1; }));
    EXPECT_EQ(comm.CommEvent(), kp::kCommEvReceive);
    EXPECT_EQ(comm.Input(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(comm.Input(), std::vector<uint8_t>{}) << "each byte leaves the buffer once";

    comm.SetRThreshold(0);
    Send("\x04");
    ASSERT_TRUE(kptest::WaitUntil([&] { return comm.InBufferCount() == 1; }));
    EXPECT_EQ(events, 1) << "threshold 0 raises nothing";
    comm.SetInBufferCount(0);
    EXPECT_EQ(comm.InBufferCount(), 0);
}

using kptest::DescriptorOf;

// Emptying the receive buffer also discards what the driver holds, as a
// purge does; the observer still hears those bytes first, so that the link
// monitor sees every byte that came over the line.
TEST_F(MSCommTest, EmptyingTheBufferLetsTheObserverHearWhatTheDriverHeld) {
    struct Heard : kp::LineObserver {
        std::vector<uint8_t> bytes;
        void Written(std::span<const uint8_t>) override {}
        void Received(std::span<const uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
    } heard;
    comm.SetObserver(&heard);
    const int fd = DescriptorOf(line.deviceA());
    ASSERT_GE(fd, 0);
    Send("\x01\x02\x03");
    // In the driver and not yet read: the event loop does not run meanwhile.
    const auto waiting = [fd] {
        int n = 0;
        return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
    };
    for (int i = 0; i < 2000 && waiting() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(waiting(), 3);

    comm.SetInBufferCount(0);
    EXPECT_EQ(heard.bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(waiting(), 0);
    Send("\x04");
    ASSERT_TRUE(kptest::WaitUntil([&] { return comm.InBufferCount() == 1; }));
    EXPECT_EQ(comm.Input(), std::vector<uint8_t>{4}) << "what was discarded stays discarded";
    EXPECT_EQ(heard.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// The driver is asked to gather a reply's bytes up to the next point where
// something is decided: the exception reply's 5 bytes, the whole reply, the
// receive threshold; then single bytes again.
TEST(WakeAfter, GathersUpToTheNextPointThatDecides) {
    const struct {
        int expected, got;
        bool exception;
        int untilThreshold, wake;
    } table[] = {
        {11, 0, false, 11, 5}, // a reading: the exception's length first
        {11, 3, false, 8, 2},  {11, 5, false, 6, 6},    {11, 10, false, 1, 1},
        {11, 11, false, 0, 1},                      // the reply is in: bytes after it are read as they come
        {11, 5, true, 6, 1},                        // an exception reply is whole at 5
        {8, 0, false, 6, 5},                        // a write's echo, awaited at 6 of its 8
        {8, 5, false, 1, 1},   {8, 6, false, 0, 2}, // past the threshold: the rest of it
        {11, 0, false, 1, 1},                       // threshold 1: every byte raises an event
        {0, 0, false, 0, 1},                        // no length known
        {253, 0, false, 0, 5}, {253, 5, false, 0, 248}, {400, 5, false, 0, 255},
    };
    for (const auto& c : table)
        EXPECT_EQ(kp::WakeAfter(c.expected, c.got, c.exception, c.untilThreshold), c.wake)
            << c.expected << " " << c.got << " " << c.exception << " " << c.untilThreshold;
}

// A reply that comes in pieces wakes the reader only at the points WakeAfter
// gives, and the receive event is raised at the same count as byte by byte;
// bytes after the reply, and bytes the driver held when the reply's time is
// over, are read as they come.
TEST_F(MSCommTest, AReplyInPiecesIsReadWhereItDecidesSomething) {
    struct Heard : kp::LineObserver {
        std::vector<size_t> chunks;
        size_t total = 0;
        void Written(std::span<const uint8_t>) override {}
        void Received(std::span<const uint8_t> b) override {
            chunks.push_back(b.size());
            total += b.size();
        }
    } heard;
    comm.SetObserver(&heard);
    const int fd = DescriptorOf(line.deviceA());
    ASSERT_GE(fd, 0);
    const auto inDriver = [fd](int n) {
        int waiting = -1;
        for (int i = 0; i < 2000; ++i) {
            if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Anything the descriptor would wake the event loop for is read now.
        QCoreApplication::processEvents();
        return waiting;
    };
    std::vector<int> countsAtEvents;
    QObject::connect(&comm, &kp::MSComm::OnComm, [&] {
        countsAtEvents.push_back(comm.InBufferCount());
        comm.SetInBufferCount(0);
    });
    // As the window sends a request: the buffer emptied, the threshold set.
    const auto request = [&](const std::vector<uint8_t>& frame, int16_t threshold) {
        comm.SetInBufferCount(0);
        comm.SetRThreshold(threshold);
        ASSERT_EQ(comm.Output(frame), kp::CommStatus::Ok);
        QByteArray got;
        ASSERT_TRUE(kptest::WaitUntil([&] {
            got += peer.readAll();
            return got.size() >= static_cast<int>(frame.size());
        }));
        heard.chunks.clear();
        heard.total = 0;
        countsAtEvents.clear();
    };

    // A reading: 3 + 3 + 4 + 1 bytes come as two reads, one event at 11.
    const std::vector<uint8_t> read{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
    ASSERT_NO_FATAL_FAILURE(request(read, 11));
    Send(QByteArray("\x01\x03\x06", 3));
    EXPECT_EQ(inDriver(3), 3);
    EXPECT_TRUE(heard.chunks.empty()) << "held by the driver";
    Send(QByteArray("\x04\xD2\x09", 3));
    ASSERT_TRUE(kptest::WaitUntil([&] { return heard.total == 6; }));
    Send(QByteArray(".\x11\xA8\x00", 4));
    EXPECT_EQ(inDriver(4), 4);
    EXPECT_EQ(heard.chunks, std::vector<size_t>{6});
    EXPECT_TRUE(countsAtEvents.empty());
    Send(QByteArray("\x00", 1));
    ASSERT_TRUE(kptest::WaitUntil([&] { return !countsAtEvents.empty(); }));
    EXPECT_EQ(heard.chunks, (std::vector<size_t>{6, 5}));
    EXPECT_EQ(countsAtEvents, std::vector<int>{11});
    // A byte after the reply is read at once.
    Send(QByteArray("\xEE", 1));
    ASSERT_TRUE(kptest::WaitUntil([&] { return heard.total == 12; }));
    EXPECT_EQ(countsAtEvents, std::vector<int>{11}) << "emptied by the handler: below the threshold";

    // A write's echo awaited at 6 of its 8 bytes: the event at 6, the rest after it.
    const std::vector<uint8_t> write{0x01, 0x06, 0x0B, 0x00, 0x00, 0x02, 0x0A, 0x2F};
    ASSERT_NO_FATAL_FAILURE(request(write, 6));
    Send(QByteArray(reinterpret_cast<const char*>(write.data()), 5));
    ASSERT_TRUE(kptest::WaitUntil([&] { return heard.total == 5; }));
    Send(QByteArray(reinterpret_cast<const char*>(write.data()) + 5, 1));
    ASSERT_TRUE(kptest::WaitUntil([&] { return !countsAtEvents.empty(); }));
    EXPECT_EQ(countsAtEvents, std::vector<int>{6});
    Send(QByteArray(reinterpret_cast<const char*>(write.data()) + 6, 2));
    ASSERT_TRUE(kptest::WaitUntil([&] { return heard.total == 8; }));
    EXPECT_EQ(heard.chunks, (std::vector<size_t>{5, 1, 2}));

    // An exception reply is whole at 5: what follows it is read as it comes.
    ASSERT_NO_FATAL_FAILURE(request(read, 11));
    Send(QByteArray("\x01\x83\x02\xC0\xF1", 5));
    ASSERT_TRUE(kptest::WaitUntil([&] { return heard.total == 5; }));
    Send(QByteArray("\x00", 1));
    ASSERT_TRUE(kptest::WaitUntil([&] { return heard.total == 6; }));
    EXPECT_EQ(heard.chunks, (std::vector<size_t>{5, 1}));

    // A reply cut short: held until it is asked for, then bytes as they come.
    ASSERT_NO_FATAL_FAILURE(request(read, 11));
    Send(QByteArray("\x01\x03", 2));
    EXPECT_EQ(inDriver(2), 2);
    EXPECT_TRUE(heard.chunks.empty());
    comm.ReadHeld(true);
    EXPECT_EQ(heard.chunks, std::vector<size_t>{2});
    Send(QByteArray("\x06", 1));
    ASSERT_TRUE(kptest::WaitUntil([&] { return heard.total == 3; }));
    EXPECT_TRUE(countsAtEvents.empty());
}

// With the link monitor on the control: a good reply's transaction has
// closed when its receive event is raised, and a reply cut short that the
// driver holds back reaches the monitor by the reply timeout.
TEST_F(MSCommTest, TheMonitorHearsWholeRepliesAtOnceAndCutOnesByTheTimeout) {
    kp::LinkMonitor monitor;
    monitor.Attach(comm);
    monitor.SetReplyTimeoutMs(100);
    std::optional<kp::Transaction> atEvent;
    QObject::connect(&comm, &kp::MSComm::OnComm, [&] {
        atEvent = monitor.Last();
        comm.SetInBufferCount(0);
    });
    const std::vector<uint8_t> read{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
    std::vector<uint8_t> reply{0x01, 0x03, 0x06, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xA8};
    const uint16_t crc = kp::Crc16(reply);
    reply.push_back(static_cast<uint8_t>(crc & 0xFF));
    reply.push_back(static_cast<uint8_t>(crc >> 8));
    const auto send = [&] {
        comm.SetInBufferCount(0);
        comm.SetRThreshold(11);
        ASSERT_EQ(comm.Output(read), kp::CommStatus::Ok);
        QByteArray got;
        ASSERT_TRUE(kptest::WaitUntil([&] {
            got += peer.readAll();
            return got.size() >= 8;
        }));
    };

    ASSERT_NO_FATAL_FAILURE(send());
    Send(QByteArray(reinterpret_cast<const char*>(reply.data()), 4));
    Send(QByteArray(reinterpret_cast<const char*>(reply.data()) + 4, 7));
    ASSERT_TRUE(kptest::WaitUntil([&] { return atEvent.has_value(); }));
    EXPECT_EQ(atEvent->id, monitor.LastRequestId());
    EXPECT_EQ(atEvent->result, kp::LinkResult::Ok);
    EXPECT_EQ(atEvent->reply, reply);

    ASSERT_NO_FATAL_FAILURE(send());
    Send(QByteArray(reinterpret_cast<const char*>(reply.data()), 3));
    ASSERT_TRUE(kptest::WaitUntil([&] { return monitor.Stats().requests == 2; }));
    ASSERT_TRUE(monitor.Last().has_value());
    EXPECT_EQ(monitor.Last()->result, kp::LinkResult::Incomplete);
    EXPECT_EQ(monitor.Last()->reply, std::vector<uint8_t>(reply.begin(), reply.begin() + 3));
    // What comes after the timeout is late, and read as it comes.
    Send(QByteArray(reinterpret_cast<const char*>(reply.data()) + 3, 1));
    ASSERT_TRUE(kptest::WaitUntil([&] { return monitor.Stats().late == 1; }));
    EXPECT_EQ(monitor.Stats().incomplete, 1u);
    EXPECT_EQ(monitor.Stats().timeout, 0u);
}

TEST_F(MSCommTest, BytesTravelUnchangedBothWays) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    ASSERT_EQ(comm.Output(all), kp::CommStatus::Ok);
    QByteArray got;
    ASSERT_TRUE(kptest::WaitUntil([&] {
        got += peer.readAll();
        return got.size() >= 256;
    }));
    EXPECT_EQ(got, QByteArray(reinterpret_cast<const char*>(all.data()), 256));
    comm.SetRThreshold(256);
    Send(got);
    ASSERT_TRUE(kptest::WaitUntil([&] { return events >= 1; }));
    EXPECT_EQ(comm.Input(), all);
}

TEST_F(MSCommTest, DeviceThatGoesAwayRaisesAnEventAndClosesThePort) {
    peer.close();
    line.Close();
    ASSERT_TRUE(kptest::WaitUntil([&] { return events >= 1; }));
    EXPECT_EQ(comm.CommEvent(), kp::kCommEventDeviceLost);
    EXPECT_FALSE(comm.PortOpen());
}

} // namespace
