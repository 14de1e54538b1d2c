// A reply belongs to its own request only: bytes left on the line before a
// read, and the late reply of a read before (of another run of the command
// line), never become a read's result.
#include "harness/ptypair.h"
#include "harness/wait.h"
#include "proto/modbus/crc16.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

namespace {

QByteArray Reading(unsigned lux) {
    QByteArray b = QByteArray::fromHex("010306");
    for (unsigned r : {lux, 2350u, 4520u}) {
        b.append(static_cast<char>(r >> 8));
        b.append(static_cast<char>(r & 0xFF));
    }
    const uint16_t crc =
        kp::Crc16({reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size())});
    b.append(static_cast<char>(crc & 0xFF));
    b.append(static_cast<char>(crc >> 8));
    return b;
}

// A sensor of the test's own: each request it hears is answered as the next
// step of its script says (a delay and an illuminance); -1 stays silent.
class ScriptedSensor {
public:
    ScriptedSensor(const QString& device, std::deque<std::pair<int, unsigned>> script)
        : script_(std::move(script)) {
        port_.setPortName(device);
        opened_ = port_.open(QIODevice::ReadWrite);
        QObject::connect(&port_, &QSerialPort::readyRead, [this] {
            heard_ += port_.readAll();
            while (heard_.size() >= 8) {
                heard_.remove(0, 8);
                ++requests_;
                if (script_.empty()) continue;
                const auto [delayMs, lux] = script_.front();
                script_.pop_front();
                if (delayMs < 0) continue;
                QTimer::singleShot(delayMs, &port_, [this, lux = lux] {
                    port_.write(Reading(lux));
                    port_.flush();
                    ++replies_;
                });
            }
        });
    }
    bool ok() const { return opened_; }
    void Send(const QByteArray& bytes) {
        port_.write(bytes);
        port_.flush();
    }
    int requests() const { return requests_; }
    int replies() const { return replies_; }

private:
    QSerialPort port_;
    QByteArray heard_;
    std::deque<std::pair<int, unsigned>> script_;
    bool opened_ = false;
    int requests_ = 0, replies_ = 0;
};

struct CliRun {
    int exit = -1;
    QJsonObject json;
    QString err;
};

// The command line run while the test's event loop serves the sensor.
CliRun Read(const QString& device, int timeoutMs) {
    QProcess p;
    p.start(KP_BIN_DIR "/kp7316-cli",
            {"--port", device, "--timeout", QString::number(timeoutMs), "--format", "json", "read"});
    CliRun r;
    if (!kptest::WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exit = p.exitCode();
    r.json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(StaleReplies, ALeftoverFrameBeforeAReadIsNeverItsResult) {
    QTemporaryDir dir;
    kptest::PtyPair line(dir.path());
    ASSERT_TRUE(line.ok());
    ScriptedSensor sensor(line.pathB(), {{20, 1234}});
    ASSERT_TRUE(sensor.ok());
    sensor.Send(Reading(4242)); // waiting on the line before anyone asked
    const CliRun r = Read(line.pathA(), 500);
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.json.value("illuminance_lx").toInt(), 1234);
}

// A sensor answering after the timeout: the first read times out; its reply
// comes while the next run of the command line starts; that run waits it out
// and takes its own reply, or times out, but never shows the old values.
TEST(StaleReplies, TheLateReplyOfAReadBeforeIsNeverTheNextOnesResult) {
    QTemporaryDir dir;
    kptest::PtyPair line(dir.path());
    ASSERT_TRUE(line.ok());
    ScriptedSensor sensor(line.pathB(), {{700, 1111}, {20, 2222}, {700, 3333}, {700, 4444}});
    ASSERT_TRUE(sensor.ok());
    const CliRun first = Read(line.pathA(), 500);
    EXPECT_EQ(first.exit, 4) << first.err.toStdString();
    const CliRun second = Read(line.pathA(), 500);
    EXPECT_EQ(second.exit, 0) << second.err.toStdString();
    EXPECT_EQ(second.json.value("illuminance_lx").toInt(), 2222);
    EXPECT_EQ(sensor.replies(), 2) << "the late reply came and was discarded";
    // Two runs in a row against a sensor that is always late: both time out.
    for (int i = 0; i < 2; ++i) {
        const CliRun late = Read(line.pathA(), 500);
        EXPECT_EQ(late.exit, 4) << late.err.toStdString() << late.json.value("illuminance_lx").toInt();
    }
}

} // namespace

#include "harness/simline.h"

namespace {

// The device goes away in the middle of a command: every wait has its bound,
// and the command ends soon after with the reason and status 3.
TEST(DeviceGoesAway, EveryCommandEndsWithTheReasonWithinItsPlan) {
    const struct {
        const char* what;
        QStringList args;
        QStringList simArgs;
        const char* ready; // on standard error once the command waits on the line
    } cases[] = {
        {"poll", {"--timeout", "300", "poll", "--interval", "100"}, {}, "TX "},
        {"param set, waiting for a slow echo",
         {"--timeout", "20000", "param", "set", "0", "1.25"},
         {"--delay-ms", "10000"},
         "TX "},
        {"scan, sweeping addresses",
         {"--timeout", "200", "--bauds", "9600", "--addresses", "1-40", "scan"},
         {"--drop-every", "1"},
         "searching"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        kptest::SimOptions o;
        o.baud = 0;
        o.address = 77; // the scan's sweep hears no answer at 1 to 40
        o.extraArgs = c.simArgs;
        kptest::SimLine sim(dir.path(), o);
        ASSERT_TRUE(sim.ok());
        const QStringList args = QStringList{"--port", sim.portPath(), "--verbose"} + c.args;
        QProcess p;
        p.start(KP_BIN_DIR "/kp7316-cli", QStringList{"--address", "77"} + args);
        QByteArray err;
        ASSERT_TRUE(kptest::WaitUntil(
            [&] {
                err += p.readAllStandardError();
                return err.contains(c.ready) || p.state() == QProcess::NotRunning;
            },
            10000));
        sim.ClosePty();
        ASSERT_TRUE(kptest::WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 10000))
            << "still waiting: " << err.toStdString();
        err += p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), 3) << err.toStdString();
        EXPECT_TRUE(err.contains("went away") || err.contains("no such device")) << err.toStdString();
    }
}

} // namespace

namespace {

// A reply that pauses within itself for longer than 1.5 characters is taken
// with a warning; --strict-timing makes it a malformed reply (status 6).
TEST(CharacterGap, IsAWarningAndWithStrictTimingAFailure) {
    QTemporaryDir dir;
    kptest::SimOptions o;
    o.baud = 9600;
    o.extraArgs = {"--no-pacing", "--split", "4:20"};
    kptest::SimLine sim(dir.path(), o);
    ASSERT_TRUE(sim.ok());
    QProcess p;
    p.start(KP_BIN_DIR "/kp7316-cli", {"--port", sim.portPath(), "--verbose", "read"});
    ASSERT_TRUE(kptest::WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardError().contains("ms within the reply"));
    p.start(KP_BIN_DIR "/kp7316-cli",
            {"--port", sim.portPath(), "--strict-timing", "--format", "json", "read"});
    ASSERT_TRUE(kptest::WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(p.exitCode(), 6);
    const QJsonObject failure = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_EQ(failure.value("error").toString(), "char_gap");
}

} // namespace
