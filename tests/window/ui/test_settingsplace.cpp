// Where the window keeps comm.set and finds COMn entries: beside the program,
// or in the user's configuration directory when the program's directory
// cannot be written.
#include "harness/ptypair.h"
#include "harness/window.h"
#include "link/scan/scanner.h"
#include "link/serial/portname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <unistd.h>

namespace {

// XDG_CONFIG_HOME for the life of the object.
class ConfigHome {
public:
    explicit ConfigHome(const QString& value) : old_(qEnvironmentVariable("XDG_CONFIG_HOME")) {
        had_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", value.toUtf8());
    }
    ~ConfigHome() {
        if (had_)
            qputenv("XDG_CONFIG_HOME", old_.toUtf8());
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

private:
    QString old_;
    bool had_ = false;
};

// The directory cannot be written while the object lives; root writes through
// permission bits, so for root it is made immutable (chattr +i).
class ReadOnly {
public:
    explicit ReadOnly(const QString& dir) : dir_(dir) { ok_ = Set(true); }
    ~ReadOnly() {
        if (ok_) Set(false);
    }
    bool ok() const { return ok_; }

private:
    bool Set(bool on) const {
        if (::geteuid() == 0) return QProcess::execute("chattr", {on ? "+i" : "-i", dir_}) == 0;
        return QFile::setPermissions(dir_, on ? QFile::ReadOwner | QFile::ExeOwner
                                              : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString dir_;
    bool ok_ = false;
};

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

TEST(SettingsPlace, ReadOnlyProgramDirSavesIntoTheConfigurationDirectoryAndReadsItBack) {
    kptest::ProgramDir program;
    QTemporaryDir xdg;
    const ConfigHome home(xdg.path());
    const QString config = xdg.path() + "/kp7316";
    ASSERT_TRUE(QDir().mkpath(config));
    kptest::PtyPair com3(config, "COM3", "peer"); // COM3 is an entry of the configuration directory
    ASSERT_TRUE(com3.ok());
    const ReadOnly locked(program.qpath());
    if (!locked.ok()) GTEST_SKIP() << "this file system cannot make the directory read-only";

    auto w = std::make_unique<kptest::Window>(program.path());
    EXPECT_EQ((*w)->CommSetPath(), (config + "/comm.set").toStdString());
    EXPECT_FALSE((*w)->MSComm1.PortOpen()) << "no comm.set yet: no port";
    (*w)->Combo1->SetListIndex(2); // COM3
    (*w)->Combo2->SetListIndex(1); // 9600
    (*w)->cmdCom->click();
    EXPECT_EQ(w->LastMessage(), "串口设置保存成功");
    EXPECT_EQ(ReadAll(config + "/comm.set").toStdString(), "3,9600\r\n");
    EXPECT_FALSE(QFile::exists(program.qpath() + "/comm.set"));
    w.reset(); // closes the port

    const kptest::Window next(program.path());
    EXPECT_EQ(next->st.CommNum, 3);
    EXPECT_TRUE(next->MSComm1.PortOpen());
    EXPECT_EQ(next->MSComm1.DeviceName(), com3.deviceA().toStdString());
}

TEST(SettingsPlace, PortEntriesOfTheProgramDirectoryComeFirst) {
    kptest::ProgramDir program;
    QTemporaryDir xdg, devices;
    const ConfigHome home(xdg.path());
    const QString config = xdg.path() + "/kp7316";
    ASSERT_TRUE(QDir().mkpath(config));
    // Stand-ins for devices: any file that exists.
    const auto device = [&](const char* name) {
        const QString path = devices.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return QFileInfo(path).canonicalFilePath(); // what ResolvePort gives: the real file
    };
    const QString a = device("a"), b = device("b"), c = device("c");
    ASSERT_TRUE(QFile::link(a, program.qpath() + "/COM3"));
    ASSERT_TRUE(QFile::link(b, config + "/COM3"));
    ASSERT_TRUE(QFile::link(c, config + "/COM21"));
    const struct {
        int n;
        QString device;
    } table[] = {
        {3, a},              // in both: the program's directory wins
        {21, c},             // in the configuration directory only
        {5, "/dev/ttyUSB0"}, // in neither: the fixed rule
        {22, ""},            // in neither, and no rule
    };
    for (const auto& e : table)
        EXPECT_EQ(kp::ResolvePort(e.n, program.path()), e.device.toStdString()) << "COM" << e.n;
    std::set<int> found;
    for (const kp::ScanPort& p : kp::ExistingPorts(program.path()))
        if (p.device.rfind(devices.path().toStdString(), 0) == 0) found.insert(p.number);
    EXPECT_EQ(found, (std::set<int>{3, 21})) << "the scan sees the entries of both directories";
}

} // namespace
