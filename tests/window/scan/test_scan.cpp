// 查找设备 on the real window: the simulated sensor at a rate and address the
// window does not know is found and applied, and 单次 then reads it; the
// window's port is given back as it was, also after a cancel.
#include "window/diag/linkview.h"
#include "window/scan/scandialog.h"

#include "harness/portholder.h"
#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using kptest::WaitUntil;

class ScanTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir;
    std::unique_ptr<kptest::SimLine> sim;
    std::unique_ptr<kptest::Window> w;

    void Start(int baud, int address) {
        kptest::SimOptions o;
        o.baud = baud;
        o.address = address;
        o.strictBaud = true;
        // The rate is checked, the reply sent in one write: a paced reply on a
        // loaded machine can pause longer than the silence that ends it.
        o.extraArgs = {"--no-pacing"};
        sim = std::make_unique<kptest::SimLine>(dir.qpath(), o);
        ASSERT_TRUE(sim->ok());
        dir.WriteCommSet("3,9600\r\n");
        w = std::make_unique<kptest::Window>(dir.path());
        ASSERT_TRUE((*w)->MSComm1.PortOpen());
    }
    kp::FrmMain& f() { return *w->f; }
    kp::ScanDialog& Dialog() {
        f().linkView->OpenSearch();
        kp::ScanDialog& d = *f().linkView->Search();
        d.SetPorts({{3, sim->portPath().toStdString()}});
        d.SetReplyTimeoutMs(300); // room for a loaded or sanitized run
        return d;
    }
};

TEST_F(ScanTest, FindsAppliesAndReadsTheSensorAtAnUnknownRateAndAddress) {
    Start(14400, 7);
    // At 9600 the sensor does not understand the window.
    f().comDoOnce->click();
    kp::ScanDialog& d = Dialog();
    QSignalSpy done(&d, &kp::ScanDialog::SearchFinished);
    d.StartSearch();
    EXPECT_FALSE(f().MSComm1.PortOpen()) << "the search takes the window's port";
    ASSERT_TRUE(WaitUntil([&] { return done.count() == 1; }, 30000));
    EXPECT_TRUE(f().MSComm1.PortOpen()) << "and gives it back";
    EXPECT_EQ(f().MSComm1.RThreshold(), 11) << "as it was";
    ASSERT_EQ(d.Hits().size(), 1u);
    EXPECT_EQ(d.Hits()[0].baud, 14400);
    EXPECT_EQ(d.Hits()[0].address, 7);

    d.UseHit(0);
    EXPECT_EQ(f().Combo2->ListIndex(), 2);
    EXPECT_EQ(f().Combo1->ListIndex(), 2);
    EXPECT_EQ(f().txtStationID->Text(), "7");
    EXPECT_EQ(dir.ReadCommSet(), "3,14400\r\n");
    EXPECT_EQ(w->LastMessage(), "串口设置保存成功");

    const int32_t before = f().st.EventCount;
    f().comDoOnce->click();
    ASSERT_TRUE(WaitUntil([&] { return f().st.EventCount > before; }));
    EXPECT_EQ(f().txtValue(0)->Text(), "1234");
    EXPECT_EQ(f().txtCommand->Text().substr(0, 6), "07 03 ");
}

TEST_F(ScanTest, CancelGivesThePortBack) {
    Start(9600, 1);
    kp::ScanDialog& d = Dialog();
    d.SetSweep(true);
    QSignalSpy done(&d, &kp::ScanDialog::SearchFinished);
    QSignalSpy progress(&d.Engine(), &kp::Scanner::Progress);
    d.StartSearch();
    ASSERT_TRUE(WaitUntil([&] { return progress.count() >= 3; }));
    d.CancelSearch();
    ASSERT_EQ(done.count(), 1);
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_TRUE(f().MSComm1.PortOpen());
}

// When a port does not open, lblResult says why, beside the seed's own
// handling (which goes on silently at start-up).
class PortReasonTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir;
    std::unique_ptr<kptest::Window> w;
    std::string Reason(const QString& device) {
        dir.MapPort(3, device);
        dir.WriteCommSet("3,9600\r\n");
        w = std::make_unique<kptest::Window>(dir.path());
        EXPECT_FALSE((*w)->MSComm1.PortOpen());
        EXPECT_TRUE(w->messages.empty()) << "start-up shows no message of its own";
        return (*w)->linkView->lblResult->Caption();
    }
};

TEST_F(PortReasonTest, AMissingDevice) {
    const QString gone = dir.qpath() + "/unplugged";
    EXPECT_EQ(Reason(gone), "COM3：设备不存在（" + gone.toStdString() + "）");
}

// What is no serial line is refused from its path alone, without opening
// it: a FIFO would block, /dev/ptmx would make a new pseudo-terminal.
TEST(PortReasonNotATerminal, IsRefusedWithItsReasonWithoutOpening) {
    kptest::ProgramDir dir;
    const QString file = dir.qpath() + "/plain", folder = dir.qpath() + "/folder",
                  fifo = dir.qpath() + "/fifo";
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const QString& device : {file, folder, fifo, QString("/dev/ptmx")}) {
        SCOPED_TRACE(device.toStdString());
        dir.MapPort(3, device);
        dir.WriteCommSet("3,9600\r\n");
        kptest::Window w(dir.path());
        EXPECT_FALSE(w->MSComm1.PortOpen());
        EXPECT_EQ(w->linkView->lblResult->Caption(), "COM3：不是串口设备（" + device.toStdString() + "）");
    }
}

TEST_F(PortReasonTest, APortHeldByASecondTool) {
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    kptest::PortHolder holder(line.deviceA());
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(Reason(line.pathA()), "COM3：已被其他程序占用（进程 " + std::to_string(holder.pid()) + "）");
}

// A pseudo-terminal of another user: run as nobody when the tests run as
// root (root may open anything), by the test program itself in a child. Its
// group (tty) may only write to it, so the advice is not to join a group.
TEST_F(PortReasonTest, APtyTheUserMayNotOpen) {
    if (const char* device = std::getenv("KP_TEST_FOREIGN_PTY")) {
        EXPECT_EQ(Reason(device), "COM3：没有权限（只有 root 可以打开）");
        return;
    }
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    // A lock that a killed program left for an earlier pty of this number is another reason.
    QFile::remove("/var/lock/LCK.." + line.deviceA().mid(5).replace('/', '_'));
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(line.deviceA().toLocal8Bit().constData(), 0), 0);
        EXPECT_EQ(Reason(line.pathA()), "COM3：没有权限（只有 root 可以打开）");
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KP_TEST_FOREIGN_PTY", line.deviceA());
    env.insert("HOME", "/tmp");
    child.setProcessEnvironment(env);
    child.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                            QCoreApplication::applicationFilePath(),
                            "--gtest_filter=PortReasonTest.APtyTheUserMayNotOpen"});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
}

// The port list follows the machine: a device that appears after the start
// is in the tooltip when the list opens.
TEST(PortList, TooltipsAreWorkedOutEachTimeTheListOpens) {
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    kptest::Window w(dir.path());
    const auto tip = [&](int position) { return w->Combo1->itemData(position, Qt::ToolTipRole).toString(); };
    EXPECT_EQ(tip(6), "COM7 → /dev/ttyUSB2（未连接）");
    dir.MapPort(7, line.pathA());
    w->Combo1->showPopup();
    EXPECT_EQ(tip(6), "COM7 → " + line.deviceA() + "（已连接）");
    w->Combo1->hidePopup();
}

// A search while 循环 polls: no tick touches the borrowed port (no message),
// the dialog's choices are locked meanwhile, and polling goes on by itself
// afterwards on the same port and rate.
TEST_F(ScanTest, ASearchWhilePollingPausesItAndPollingGoesOnAfterwards) {
    Start(9600, 1);
    f().txtTimerSet->SetText("100");
    f().cmdOneM->click();
    ASSERT_TRUE(WaitUntil([&] { return f().st.EventCount >= 3; }));
    kp::ScanDialog& d = Dialog();
    d.SetRates({9600});
    QSignalSpy done(&d, &kp::ScanDialog::SearchFinished);
    d.StartSearch();
    const auto boxes = d.findChildren<QCheckBox*>();
    ASSERT_FALSE(boxes.empty());
    for (QCheckBox* box : boxes)
        EXPECT_FALSE(box->isEnabled()) << box->text().toStdString() << ": locked while searching";
    ASSERT_TRUE(WaitUntil([&] { return done.count() == 1; }, 30000));
    EXPECT_TRUE(w->messages.empty()) << w->LastMessage();
    EXPECT_EQ(f().st.PortReady, kp::kTrue);
    ASSERT_EQ(d.Hits().size(), 1u);
    for (QCheckBox* box : boxes)
        EXPECT_TRUE(box->isEnabled());
    // The next ticks send again and their replies come back.
    const int32_t events = f().st.EventCount;
    const std::string ticks = f().lblCounter->Caption();
    ASSERT_TRUE(WaitUntil([&] { return f().st.EventCount >= events + 2; }, 5000));
    EXPECT_NE(f().lblCounter->Caption(), ticks);
    EXPECT_TRUE(w->messages.empty()) << w->LastMessage();
    f().cmdStopOnce->click();
}

} // namespace
