// Port selection and the save action over real pseudo-terminal pairs.
#include "harness/portholder.h"
#include "harness/ptypair.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class PortActionsTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir;
    kptest::PtyPair com3{dir.qpath(), "a3", "b3"};
    kptest::PtyPair com5{dir.qpath(), "a5", "b5"};
    kptest::PtyPair com2{dir.qpath(), "a2", "b2"};
    std::unique_ptr<kptest::Window> w;
    void SetUp() override {
        ASSERT_TRUE(com3.ok() && com5.ok() && com2.ok());
        dir.MapPort(3, com3.pathA());
        dir.MapPort(5, com5.pathA());
        dir.MapPort(2, com2.pathA());
        dir.WriteCommSet("3,9600\r\n");
        w = std::make_unique<kptest::Window>(dir.path());
        ASSERT_TRUE((*w)->MSComm1.PortOpen());
    }
    kp::FrmMain& f() { return *w->f; }
};

TEST_F(PortActionsTest, PickingAnotherPortMovesTheLineAtTheCurrentRate) {
    f().Combo2->SetListIndex(2);   // 14400 in the baud list: not used without saving
    emit f().Combo1->activated(4); // COM5
    EXPECT_TRUE(f().MSComm1.PortOpen());
    EXPECT_EQ(f().MSComm1.DeviceName(), com5.deviceA().toStdString());
    EXPECT_EQ(com5.BaudA(), 9600);
    EXPECT_EQ(f().st.CommNum, 5);
    EXPECT_EQ(f().MSComm1.RThreshold(), 1);
    EXPECT_EQ(f().st.PortReady, kp::kTrue);
    EXPECT_EQ(dir.ReadCommSet(), "3,9600\r\n");
    EXPECT_TRUE(w->messages.empty());
    // COM3 was released: another program can open it now.
    const kptest::PortHolder holder(com3.deviceA());
    EXPECT_TRUE(holder.ok());
}

TEST_F(PortActionsTest, SaveAppliesAndStoresPortAndRate) {
    f().Combo1->SetListIndex(1); // COM2
    f().Combo2->SetListIndex(2); // 14400
    f().cmdCom->click();
    EXPECT_TRUE(f().MSComm1.PortOpen());
    EXPECT_EQ(com2.BaudA(), 14400);
    EXPECT_EQ(f().MSComm1.Settings(), "14400,N,8,1");
    EXPECT_EQ(f().MSComm1.RThreshold(), 1)
        << "as after a selection: a reply in pieces raises an event per piece";
    EXPECT_EQ(dir.ReadCommSet(), "2,14400\r\n");
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].text, "串口设置保存成功");
    EXPECT_EQ(w->messages[0].title, "系统提示");
    EXPECT_EQ(w->messages[0].icon, kp::MsgIcon::None);
    // The next start restores it.
    w.reset();
    kptest::Window again(dir.path());
    EXPECT_EQ(again->Combo1->ListIndex(), 1);
    EXPECT_EQ(again->Combo2->ListIndex(), 2);
    EXPECT_EQ(com2.BaudA(), 14400);
}

TEST_F(PortActionsTest, SaveWithTypedRateUsesTheFirstItem) {
    f().Combo2->lineEdit()->selectAll();
    QTest::keyClicks(f().Combo2->lineEdit(), "38400");
    f().cmdCom->click();
    EXPECT_EQ(com3.BaudA(), 4800);
    EXPECT_EQ(dir.ReadCommSet(), "3,4800\r\n");
}

TEST_F(PortActionsTest, SaveWithTypedPortAsksForAPortAndSavesNothing) {
    f().Combo1->lineEdit()->selectAll();
    QTest::keyClicks(f().Combo1->lineEdit(), "COM5");
    f().cmdCom->click();
    EXPECT_FALSE(f().MSComm1.PortOpen());
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].text, "请选择端口");
    EXPECT_EQ(kp::ShownTitle(w->messages[0]), kp::kProgramTitle);
    EXPECT_EQ(dir.ReadCommSet(), "3,9600\r\n");
}

TEST_F(PortActionsTest, SaveForAHeldPortStillSavesWithoutAWarning) {
    const kptest::PortHolder holder(com5.deviceA());
    ASSERT_TRUE(holder.ok());
    f().Combo1->SetListIndex(4); // COM5 is held: the selection fails silently
    EXPECT_FALSE(f().MSComm1.PortOpen());
    f().cmdCom->click();
    EXPECT_FALSE(f().MSComm1.PortOpen());
    EXPECT_EQ(f().st.PortReady, kp::kTrue);
    EXPECT_EQ(dir.ReadCommSet(), "5,9600\r\n");
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].text, "串口设置保存成功");
}

// A comm.set that cannot be replaced, here a directory in its place, is
// reported with the reason and left as it is; the port itself was applied.
TEST_F(PortActionsTest, SaveFailureIsReportedAndTheOldEntryKept) {
    const QString commSet = QString::fromStdString(dir.commSet());
    ASSERT_TRUE(QFile::remove(commSet));
    ASSERT_TRUE(QDir().mkpath(commSet + "/kept"));
    f().Combo1->SetListIndex(4);
    f().cmdCom->click();
    EXPECT_TRUE(QFileInfo(commSet + "/kept").isDir()) << "left as it was";
    ASSERT_EQ(w->messages.size(), 1u);
    const kp::Message& m = w->messages[0];
    EXPECT_EQ(m.icon, kp::MsgIcon::Exclamation);
    EXPECT_EQ(m.title, "系统信息");
    EXPECT_NE(m.text.find(dir.commSet()), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("not a regular file"), std::string::npos) << m.text; // the reason
    EXPECT_EQ(m.text.find("成功"), std::string::npos);
    EXPECT_TRUE(f().MSComm1.PortOpen()) << "the port itself was applied";
}

// A program directory that cannot be written: the save is refused by the
// system, the reason shown, and the old file kept.
TEST_F(PortActionsTest, ReadOnlySettingsDirectoryIsReported) {
    const bool root = ::geteuid() == 0;
    // Root writes through permission bits; an immutable directory stops it too.
    const auto lock = [&](bool on) {
        if (root) return QProcess::execute("chattr", {on ? "+i" : "-i", dir.qpath()}) == 0;
        return QFile::setPermissions(dir.qpath(),
                                     on ? QFile::ReadOwner | QFile::ExeOwner
                                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    if (!lock(true)) GTEST_SKIP() << "this file system cannot make the directory read-only";
    f().Combo1->SetListIndex(4);
    f().cmdCom->click();
    lock(false);
    EXPECT_EQ(dir.ReadCommSet(), "3,9600\r\n");
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].title, "系统信息");
    EXPECT_NE(w->messages[0].text.find(dir.commSet()), std::string::npos) << w->messages[0].text;
    const std::string& text = w->messages[0].text;
    EXPECT_TRUE(text.find("not permitted") != std::string::npos ||
                text.find("Permission denied") != std::string::npos)
        << text;
}

} // namespace
