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

// This process's descriptor of `device`, found through /proc; -1 if none.
int DescriptorOf(const QString& device) {
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == device) return fd.fileName().toInt();
    return -1;
}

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
