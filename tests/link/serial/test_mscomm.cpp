// The serial control over a real pseudo-terminal pair.
#include "harness/ptypair.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "link/serial/mscomm.h"
#include "link/serial/portname.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPort>

#include <sys/ioctl.h>

#include <chrono>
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
