// The two programs as a user starts them: their command-line options, and
// the tool without a display.
#include "harness/ptypair.h"
#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace {

const QString kTool = KP_BIN_DIR "/kp7316";
const QString kSim = KP_BIN_DIR "/kp7316-sim";
const QString kCli = KP_BIN_DIR "/kp7316-cli";

// The version the build was configured with, read from the top CMakeLists.txt.
QString ProjectVersion() {
    QFile f(KP_SOURCE_DIR "/CMakeLists.txt");
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QRegularExpressionMatch m =
        QRegularExpression(R"(project\s*\(\s*kp7316\s+VERSION\s+([0-9.]+))").match(QString(f.readAll()));
    return m.captured(1);
}

// The environment without anything that gives Qt a screen.
QProcessEnvironment Headless() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    return env;
}

QProcessEnvironment With(QProcessEnvironment env, const QString& name, const QString& value) {
    env.insert(name, value);
    return env;
}

struct Outcome {
    bool finished = false;
    bool normalExit = false; // false after a crash or an abort
    int exitCode = -1;
    QString out, err;
};

Outcome Start(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    r.finished = p.waitForFinished(15000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.normalExit = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(ToolCommandLine, HelpAndVersionAnswerWithOrWithoutADisplay) {
    const QString version = ProjectVersion();
    ASSERT_FALSE(version.isEmpty()) << "no project version in CMakeLists.txt";
    const struct {
        const char* option;
        const char* env;
        QProcessEnvironment environment;
    } cases[] = {
        {"--help", "no display", Headless()},
        {"--version", "no display", Headless()},
        // An unreachable X display: Qt would abort if it were started.
        {"--help", "X display", With(Headless(), "DISPLAY", ":9999")},
        {"--version", "X display", With(Headless(), "DISPLAY", ":9999")},
        {"--help", "offscreen", With(Headless(), "QT_QPA_PLATFORM", "offscreen")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + ", " + c.env);
        const Outcome r = Start(kTool, {c.option}, c.environment);
        ASSERT_TRUE(r.finished) << "still running: the window was started";
        EXPECT_TRUE(r.normalExit);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err.toStdString(), "");
        if (QString(c.option) == "--version") {
            EXPECT_EQ(r.out.toStdString(), ("kp7316 " + version + "\n").toStdString());
        } else {
            for (const char* text : {"comm.set", "COMn", "directory", "kp7316-sim", "man kp7316",
                                     "/usr/share/doc/kp7316/README.md"})
                EXPECT_TRUE(r.out.contains(text)) << text << " in\n" << r.out.toStdString();
            EXPECT_TRUE(r.out.contains(version)) << r.out.toStdString();
        }
    }
}

TEST(ToolCommandLine, WithoutADisplayOneLineAndStatus1) {
    const struct {
        const char* name;
        QProcessEnvironment environment;
        const char* says;
    } cases[] = {
        {"nothing set", Headless(), "kp7316: no display"},
        {"X11 asked for", With(Headless(), "QT_QPA_PLATFORM", "xcb"), "kp7316: no display"},
        {"Wayland or X11 asked for", With(Headless(), "QT_QPA_PLATFORM", "wayland;xcb"),
         "kp7316: no display"},
        // Set, but nothing answers there: Qt tries and would abort.
        {"an X display that does not answer", With(Headless(), "DISPLAY", ":9999"),
         "kp7316: cannot connect to the display :9999"},
        {"a Wayland display that does not answer",
         With(With(Headless(), "WAYLAND_DISPLAY", "wayland-9999"), "QT_QPA_PLATFORM", "wayland"),
         "kp7316: cannot connect to the display wayland-9999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = Start(kTool, {}, c.environment);
        ASSERT_TRUE(r.finished);
        EXPECT_TRUE(r.normalExit) << "Qt's abort";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.toStdString(), "");
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.says)) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith('\n'));
        EXPECT_TRUE(r.err.contains("desktop session") && r.err.contains("xvfb-run")) << r.err.toStdString();
    }
}

// A platform that needs no display server is let through to Qt: the tool
// loads the offscreen platform and keeps running until it is stopped.
TEST(ToolCommandLine, OffscreenPlatformStartsWithoutADisplay) {
    QProcess p;
    p.setProcessEnvironment(With(Headless(), "QT_QPA_PLATFORM", "offscreen"));
    p.start(kTool, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    const QString maps = QString("/proc/%1/maps").arg(p.processId());
    const auto loaded = [&] {
        QFile f(maps);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("libqoffscreen");
    };
    EXPECT_TRUE(kptest::WaitUntil([&] { return p.state() != QProcess::Running || loaded(); }, 15000));
    EXPECT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    p.kill();
    p.waitForFinished(5000);
}

TEST(SimulatorCommandLine, VersionIsTheProjectVersion) {
    const Outcome r = Start(kSim, {"--version"}, Headless());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.toStdString(), ("kp7316-sim " + ProjectVersion() + "\n").toStdString());
}

// Whether the port's lock file names the process: Qt's lock file starts with
// the holder's pid. A process killed by other tests leaves its lock behind,
// and a later pseudo-terminal may get the same number, so only the pid tells
// that the tool took the port.
bool LockHeldBy(const QString& lock, qint64 pid) {
    QFile f(lock);
    return f.open(QIODevice::ReadOnly) && f.readLine().trimmed() == QByteArray::number(pid);
}

// The tool holds its port with a lock file; a stop signal ends it as closing
// the window does, so the lock goes with it and the next user gets the port.
TEST(ToolStopSignals, ReleaseThePortAndItsLock) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        kptest::ProgramDir dir;
        kptest::PtyPair line(dir.qpath());
        ASSERT_TRUE(line.ok());
        // The tool keeps comm.set and COMn beside itself: a copy of it in a folder of the test's own.
        const QString tool = dir.qpath() + "/kp7316";
        ASSERT_TRUE(QFile::copy(kTool, tool));
        dir.MapPort(3, line.pathA());
        dir.WriteCommSet("3,9600\r\n");
        // Qt names the lock after the device: /dev/pts/7 is LCK..pts_7.
        const QString lock = "/var/lock/LCK.." + line.deviceA().mid(5).replace('/', '_');
        QProcess p;
        p.setProcessEnvironment(With(Headless(), "QT_QPA_PLATFORM", "offscreen"));
        p.start(tool, {});
        ASSERT_TRUE(p.waitForStarted(5000));
        const qint64 pid = p.processId();
        ASSERT_TRUE(
            kptest::WaitUntil([&] { return LockHeldBy(lock, pid) || p.state() != QProcess::Running; }, 15000))
            << lock.toStdString();
        ASSERT_TRUE(LockHeldBy(lock, pid)) << p.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(pid), signal);
        ASSERT_TRUE(p.waitForFinished(15000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(QFile::exists(lock));
    }
}

// Installed where the user cannot write (as in /usr/bin), the tool and the
// command line read comm.set and find COM3 in the user's configuration
// directory. For root the directory is made immutable: root writes through
// permission bits.
TEST(SettingsPlace, ReadOnlyProgramDirReadsTheConfigurationDirectory) {
    kptest::ProgramDir program;
    QTemporaryDir xdg;
    const QString config = xdg.path() + "/kp7316";
    ASSERT_TRUE(QDir().mkpath(config));
    kptest::SimLine sim(config); // COM3 in the configuration directory
    ASSERT_TRUE(sim.ok());
    QFile commSet(config + "/comm.set");
    ASSERT_TRUE(commSet.open(QIODevice::WriteOnly));
    commSet.write("3,9600\r\n");
    commSet.close();
    for (const QString& from : {kTool, kCli})
        ASSERT_TRUE(QFile::copy(from, program.qpath() + "/" + QFileInfo(from).fileName()));
    const bool root = ::geteuid() == 0;
    const auto lock = [&](bool on) {
        if (root) return QProcess::execute("chattr", {on ? "+i" : "-i", program.qpath()}) == 0;
        return QFile::setPermissions(program.qpath(),
                                     on ? QFile::ReadOwner | QFile::ExeOwner
                                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    if (!lock(true)) GTEST_SKIP() << "this file system cannot make the directory read-only";
    const QProcessEnvironment env =
        With(With(Headless(), "QT_QPA_PLATFORM", "offscreen"), "XDG_CONFIG_HOME", xdg.path());

    const Outcome read = Start(program.qpath() + "/kp7316-cli", {"read"}, env);
    EXPECT_TRUE(read.finished);
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_TRUE(read.out.contains("1234")) << read.out.toStdString(); // the simulator's illuminance

    // The tool holds the port with a lock file named after the device.
    const QString device = QFileInfo(sim.portPath()).canonicalFilePath();
    const QString lockFile = "/var/lock/LCK.." + device.mid(5).replace('/', '_');
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(program.qpath() + "/kp7316", {});
    EXPECT_TRUE(tool.waitForStarted(5000));
    EXPECT_TRUE(kptest::WaitUntil(
        [&] { return LockHeldBy(lockFile, tool.processId()) || tool.state() != QProcess::Running; }, 15000));
    EXPECT_TRUE(LockHeldBy(lockFile, tool.processId()))
        << "COM3 from " << config.toStdString()
        << " not opened: " << tool.readAllStandardError().toStdString();
    tool.terminate();
    tool.waitForFinished(15000);
    lock(false);
}

} // namespace
