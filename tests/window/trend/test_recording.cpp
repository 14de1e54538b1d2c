// Recording to a CSV file: only regular files, refused without blocking;
// one header however often a file is appended to; whole rows after the
// recording process is killed; and a full disk that stops the recording
// with a message and keeps the rows written.
#include "harness/portholder.h"
#include "link/monitor/frames.h"
#include "support/linefixture.h"
#include "window/diag/linkview.h"
#include "window/trend/csvcheck.h"
#include "window/trend/trendcsv.h"
#include "window/trend/trendwindow.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace {

using kp::CsvRecorder;
using kp::TrendWindow;
using kptest::WaitUntil;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rows after the header that end in a line break.
long RowsIn(const QString& path) {
    return std::max<long>(0, ReadAll(path).count("\r\n") - 1);
}

kp::TrendRecord Record(int64_t ms, unsigned lux) {
    kp::TrendRecord r;
    r.wallMs = ms;
    r.address = 1;
    r.value = {static_cast<double>(lux), 23.45, 45.2};
    r.raw = {static_cast<uint16_t>(lux), 2345, 4520};
    r.roundTripUs = 12'345;
    return r;
}

TEST(TrendCsv, RowsInTheColumnsOfTheHeader) {
    const std::string header = kp::TrendCsvHeader();
    EXPECT_EQ(header, "\xEF\xBB\xBF时间,地址,光照度lx,温度℃,湿度%RH,寄存器0,寄存器1,寄存器2,往返ms\r\n");
    kp::TrendRecord r = Record(1'714'566'896'789, 1234);
    r.value = {1234, -1.5, 0.05};
    r.raw = {1234, 65386, 5};
    const std::string row = kp::TrendCsvRow(r);
    // The time of day depends on the zone the test runs in; the rest does not.
    const std::string time = kp::LocalIsoTime(r.wallMs);
    EXPECT_EQ(row, time + ",1,1234,-1.5,0.05,1234,65386,5,12.345\r\n");
    EXPECT_EQ(time.size(), 29u) << time;
    EXPECT_EQ(time.substr(19, 4), ".789");
    const struct {
        int64_t us;
        const char* text;
    } trips[] = {{0, "0.000"}, {999, "0.999"}, {1000, "1.000"}, {512'034, "512.034"}};
    for (const auto& t : trips) {
        r.roundTripUs = t.us;
        EXPECT_TRUE(kp::TrendCsvRow(r).ends_with(std::string(",") + t.text + "\r\n")) << t.us;
    }
}

// The offset is the zone's at that time, also on either side of a change
// to summer time (Berlin: 1:00 UTC on 31 March 2024).
TEST(TrendCsv, LocalTimeCarriesTheOffsetOfItsZoneAtThatTime) {
    if (!QFile::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time zone data (tzdata)";
    const QByteArray saved = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    struct Case {
        const char* zone;
        int64_t ms;
        const char* text;
    };
    const Case table[] = {
        {"UTC", 1'714'566'896'789, "2024-05-01T12:34:56.789+00:00"},
        {"Asia/Shanghai", 1'714'566'896'789, "2024-05-01T20:34:56.789+08:00"},
        {"America/St_Johns", 1'714'566'896'789, "2024-05-01T10:04:56.789-02:30"},
        {"Europe/Berlin", 1'711'846'799'999, "2024-03-31T01:59:59.999+01:00"},
        {"Europe/Berlin", 1'711'846'800'000, "2024-03-31T03:00:00.000+02:00"},
        {"Europe/Berlin", 1'711'846'000'000, "2024-03-31T01:46:40.000+01:00"},
        {"Europe/Berlin", 1'704'067'200'000, "2024-01-01T01:00:00.000+01:00"},
        {"UTC", -1, "1969-12-31T23:59:59.999+00:00"},
    };
    for (const Case& c : table) {
        qputenv("TZ", c.zone);
        tzset();
        kp::LocalIsoTime(c.ms - 3'600'000); // a look-up in another quarter hour: none is reused
        EXPECT_EQ(kp::LocalIsoTime(c.ms), c.text) << c.zone;
    }
    if (hadZone) {
        qputenv("TZ", saved);
    } else {
        qunsetenv("TZ");
    }
    tzset();
}

// A file that cannot be made: the system's reason in Chinese.
TEST(TrendRecorder, AFileThatCannotBeOpenedSaysWhyInChinese) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("missing/rec.csv").toStdString();
    CsvRecorder r;
    EXPECT_EQ(r.Open(path), "无法打开“" + path + "”：找不到文件或目录");
    EXPECT_FALSE(r.IsOpen());
}

// A directory, a FIFO with or without a reader and a device are refused, and
// opening them returns at once: a FIFO nobody reads would block a plain open.
TEST(TrendRecorder, RefusesWhatIsNoRegularFileWithoutBlocking) {
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string read = dir.filePath("fifo-read").toStdString();
    ASSERT_EQ(mkfifo(read.c_str(), 0600), 0);
    const int reader = ::open(read.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string paths[] = {dir.path().toStdString(), fifo, read, "/dev/null"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::future<std::string> opened = std::async(std::launch::async, [path] {
            CsvRecorder r;
            return r.Open(path);
        });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Free the opener: a reader lets a blocked open of a FIFO return.
            const int unblock = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            opened.wait();
            if (unblock >= 0) ::close(unblock);
            ADD_FAILURE() << "opening blocked";
            continue;
        }
        const std::string why = opened.get();
        EXPECT_NE(why.find("不是普通文件"), std::string::npos) << why;
    }
    ::close(reader);
    if (HasFailure()) return; // the window would block as well

    // The window says so and records nothing.
    kp::LinkMonitor monitor;
    TrendWindow tw(monitor);
    for (const std::string& path : paths) {
        EXPECT_FALSE(tw.StartRecording(QString::fromStdString(path))) << path;
        EXPECT_FALSE(tw.Recording());
        EXPECT_TRUE(tw.lblRecordError->text().contains("不是普通文件"))
            << tw.lblRecordError->text().toStdString();
        EXPECT_TRUE(tw.cmdStartRecord->isEnabled());
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
}

// A new or empty file gets the header, a file with rows is appended to.
TEST(TrendRecorder, AppendsToAFileWithOneHeader) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("rec.csv").toStdString();
    const std::string header = kp::TrendCsvHeader();
    {
        QFile empty(QString::fromStdString(path));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    std::string expected = header;
    CsvRecorder r; // one recorder for every run: each opening starts its count afresh
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(r.Open(path), "");
        for (unsigned i = 0; i < 2; ++i) {
            const std::string row =
                kp::TrendCsvRow(Record(1'714'566'896'000 + 1000 * run + i, 100 * run + i));
            ASSERT_TRUE(r.Write(row)) << r.Error();
            expected += row;
        }
        EXPECT_EQ(r.Rows(), 2u) << "the header is no row";
        EXPECT_EQ(r.Close(), "");
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(ReadAll(QString::fromStdString(path)).toStdString(), expected) << "run " << run;
    }
    const trendtest::CsvCheck check = trendtest::CheckCsv(QString::fromStdString(path));
    ASSERT_TRUE(check.ok) << check.output.toStdString();
    EXPECT_EQ(check.rows, 6);
}

// The recording runs in a child process that polls the simulated sensor at
// 50 ms and is killed with SIGKILL: the file it leaves is whole CSV.
TEST(TrendRecordingKilled, LeavesWholeRows) {
    kptest::ProgramDir dir;
    kptest::SimOptions drifting;
    drifting.fixed = false;
    kptest::SimLine sim(dir.qpath(), drifting);
    ASSERT_TRUE(sim.ok());
    dir.WriteCommSet("3,9600\r\n");
    QTemporaryDir out;
    const QString csv = out.filePath("killed.csv");

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(KP_BIN_DIR "/kp7316-trend-recorder", {dir.qpath(), csv});
    ASSERT_TRUE(child.waitForStarted(10'000));
    const bool grew =
        WaitUntil([&] { return RowsIn(csv) >= 60 || child.state() == QProcess::NotRunning; }, 60'000);
    const long seen = RowsIn(csv);
    // Only a running child: the pid of one that has ended is 0, and kill(0) would hit this process group.
    const qint64 pid = child.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(10'000));
    kptest::RemoveStaleLock(QFileInfo(sim.portPath()).canonicalFilePath()); // what SIGKILL left
    ASSERT_TRUE(grew && seen >= 60) << "rows " << seen
                                    << ", the recorder said: " << child.readAllStandardOutput().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const trendtest::CsvCheck check = trendtest::CheckCsv(csv);
    ASSERT_TRUE(check.ok) << check.output.toStdString();
    EXPECT_GE(check.rows, seen);
    EXPECT_EQ(check.rows, RowsIn(csv));
}

// A small tmpfs mounted for the test, with one page left free.
class FullDisk : public kptest::SimFixture {
protected:
    QTemporaryDir mountPoint;
    bool mounted = false;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint.path()});
        if (!mount.waitForFinished(10'000) || mount.exitCode() != 0)
            GTEST_SKIP() << "no tmpfs could be mounted: " << mount.readAllStandardError().toStdString();
        mounted = true;
        QFile filler(mountPoint.filePath("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_EQ(filler.write(QByteArray(60 * 1024, 'x')), 60 * 1024); // 15 of its 16 pages
        filler.close();
    }
    void TearDown() override {
        w.reset();
        if (mounted) QProcess::execute("umount", {mountPoint.path()});
    }
};

TEST_F(FullDisk, StopsTheRecordingWithAMessageAndKeepsTheRows) {
    kptest::SimOptions drifting;
    drifting.fixed = false;
    ASSERT_NO_FATAL_FAILURE(Start(drifting));
    f().linkView->OpenTrends();
    TrendWindow& tw = *f().linkView->Trends();
    tw.SetMessageBoxes(&f().Boxes());
    QString failed;
    QObject::connect(&tw, &TrendWindow::RecordingFailed, &tw, [&](const QString& m) { failed = m; });
    const QString csv = mountPoint.filePath("full.csv");
    ASSERT_TRUE(tw.StartRecording(csv)) << tw.lblRecordError->text().toStdString();
    StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return !tw.Recording(); }, 30'000)) << "rows " << tw.RowsWritten();
    ASSERT_TRUE(WaitUntil([&] { return !w->messages.empty(); }));
    f().cmdStopOnce->click();

    EXPECT_TRUE(failed.contains("磁盘空间不足")) << failed.toStdString();
    EXPECT_TRUE(failed.contains("记录已停止")) << failed.toStdString();
    EXPECT_EQ(tw.lblRecordError->text(), failed);
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(QString::fromStdString(w->messages[0].text), failed);
    EXPECT_TRUE(tw.cmdStartRecord->isEnabled());
    EXPECT_FALSE(tw.cmdStopRecord->isEnabled());
    EXPECT_GT(tw.RowsWritten(), 10u);
    EXPECT_TRUE(failed.contains(QString("%1 行").arg(tw.RowsWritten())));

    const trendtest::CsvCheck check = trendtest::CheckCsv(csv);
    ASSERT_TRUE(check.ok) << check.output.toStdString();
    EXPECT_EQ(check.rows, static_cast<long>(tw.RowsWritten()))
        << "every row written is whole, no part of another";
    EXPECT_LE(QFileInfo(csv).size(), 4096);
    EXPECT_GT(tw.Store().Size(), tw.RowsWritten()) << "the plots go on";
}

} // namespace
