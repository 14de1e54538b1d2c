// Port selection and the save action over real pseudo-terminal pairs.
#include "harness/portholder.h"
#include "harness/ptypair.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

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
// reported with the reason in Chinese and left as it is; the port itself was applied.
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
    EXPECT_EQ(m.text, "串口设置未能保存到文件 " + dir.commSet() + "：不是普通文件（是目录、管道或设备）");
    EXPECT_TRUE(f().MSComm1.PortOpen()) << "the port itself was applied";
}

// A program directory that cannot be written: the save is refused by the
// system, the reason shown in Chinese, and the old file kept.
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
    // Root is stopped by the immutable flag (EPERM), anyone else by the permission bits (EACCES).
    EXPECT_EQ(w->messages[0].text, "串口设置未能保存到文件 " + dir.commSet() + "：没有权限");
}

// XDG_CONFIG_HOME for the life of the object.
class ConfigHome {
public:
    explicit ConfigHome(const QString& value) : had_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
        old_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", value.toUtf8());
    }
    ~ConfigHome() {
        if (had_)
            qputenv("XDG_CONFIG_HOME", old_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

private:
    bool had_;
    QByteArray old_;
};

// The settings' place lies under a regular file (the program's directory and
// the configuration directory both), which stops root too: the directory
// that cannot be made is named, with the system's reason in Chinese.
TEST(SaveSettings, ADirectoryThatCannotBeMadeIsNamedWithTheReason) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString plain = tmp.filePath("plain");
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const ConfigHome home(plain + "/config");
    kptest::Window w((plain + "/bin").toStdString());
    const std::string commSet = (plain + "/config/kp7316/comm.set").toStdString();
    ASSERT_EQ(w->CommSetPath(), commSet);
    w->Combo1->SetListIndex(4);
    w->cmdCom->click();
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].title, "系统信息");
    EXPECT_EQ(w.messages[0].icon, kp::MsgIcon::Exclamation);
    EXPECT_EQ(w.messages[0].text, "串口设置未能保存到文件 " + commSet + "：无法创建目录 " +
                                      plain.toStdString() + "（文件已存在）");
    QFileInfo info(plain);
    EXPECT_TRUE(info.isFile() && info.size() == 0) << "left as it was";
}

} // namespace
