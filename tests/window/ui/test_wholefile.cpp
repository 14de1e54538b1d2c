// Every file written on a person's request is written whole or not at all:
// a failed write keeps the old file, leaves nothing beside it, and says why.
// The failure is made real: a file size limit (as any user can set one), and
// a full tmpfs where this user may mount one.
#include "link/monitor/frames.h"
#include "link/monitor/linkmonitor.h"
#include "window/diag/logcsv.h"
#include "window/trend/trendwindow.h"
#include "window/ui/wholefile.h"

#include "harness/wait.h"
#include "harness/window.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A file size limit for this process while it lives; writes past it fail with EFBIG.
class SizeLimit {
public:
    explicit SizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~SizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// A small tmpfs at dir, unmounted at the end; only where mounting is allowed.
// Fill() takes every byte left, Empty() gives them back.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const QString& dir) : dir_(dir) {
        mounted_ =
            ::geteuid() == 0 && ::mount("tmpfs", dir.toLocal8Bit().constData(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount(dir_.toLocal8Bit().constData());
    }
    bool mounted() const { return mounted_; }
    void Fill() const {
        QFile fill(dir_ + "/.fill");
        fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size()) {
        }
    }
    void Empty() const { QFile::remove(dir_ + "/.fill"); }

private:
    QString dir_;
    bool mounted_ = false;
};

struct Export {
    const char* what;
    const char* name;
    std::function<bool(const QString& path, QString* error)> save;
};

// Each export fails, keeps the old file and leaves no other file behind.
void ExpectWholeOrNothing(const QString& dir, const std::vector<Export>& exports, const char* reason,
                          const SmallTmpfs* full = nullptr) {
    for (const Export& e : exports) {
        SCOPED_TRACE(e.what);
        const QString path = dir + "/" + e.name;
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\n");
        old.close();
        ASSERT_EQ(QFile(path).size(), 4) << "the old file";
        if (full) full->Fill();
        QString error;
        EXPECT_FALSE(e.save(path, &error));
        if (full) full->Empty();
        EXPECT_TRUE(error.contains(QString::fromUtf8(reason))) << error.toStdString();
        QFile back(path);
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        EXPECT_EQ(back.readAll(), "old\n") << "the old file stays as it was";
        const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left.filter(e.name).size(), 1) << left.join(' ').toStdString();
    }
}

TEST(WholeFile, EveryExportKeepsTheOldFileOnAFailedWriteAndSaysWhy) {
    // A monitor with a log and readings to export.
    kp::LinkMonitor monitor;
    monitor.SetLogPaused(false);
    kp::TrendWindow trend(monitor);
    trend.resize(800, 600);
    for (int i = 0; i < 400; ++i) {
        static_cast<kp::LineObserver&>(monitor).Written(trendtest::MeasureRequest());
        static_cast<kp::LineObserver&>(monitor).Received(trendtest::MeasureReply(1000 + i, 2300, 4500));
        monitor.Report(trendtest::Measured(int64_t{i} * 1'000'000'000, 1000 + i, 2300, 4500));
    }
    ASSERT_GT(monitor.Log().size(), 100u);
    const std::vector<Export> exports = {
        {"the trend as PNG", "plots.png",
         [&](const QString& p, QString* e) { return trend.ExportPng(p, e); }},
        {"the trend as CSV", "trend.csv",
         [&](const QString& p, QString* e) { return trend.ExportCsv(p, e); }},
        {"the diagnostics log", "log.csv",
         [&](const QString& p, QString* e) { return kp::SaveLogCsv(monitor, p, e); }},
        {"bytes", "bytes.bin",
         [&](const QString& p, QString* e) { return kp::SaveWhole(p, QByteArray(65536, 'b'), e); }},
    };
    QTemporaryDir dir;
    {
        SizeLimit limit(2048);
        ExpectWholeOrNothing(dir.path(), exports, "文件过大");
    }
    // The same with room: each is written whole.
    for (const Export& e : exports) {
        QString error;
        EXPECT_TRUE(e.save(dir.filePath(e.name), &error)) << e.what << ": " << error.toStdString();
        EXPECT_GT(QFile(dir.filePath(e.name)).size(), 2048) << e.what;
    }

    QTemporaryDir small;
    const SmallTmpfs tmpfs(small.path());
    if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here; the size limit stood in for it";
    ExpectWholeOrNothing(small.path(), exports, "磁盘空间不足", &tmpfs);
}

// The settings, saved by 保存设置: the old comm.set stays, and the message says why.
TEST(WholeFile, AFailedSaveOfTheSettingsKeepsTheOldFile) {
    kptest::ProgramDir dir;
    dir.WriteCommSet("5,4800\r\n");
    kptest::Window w(dir.path());
    w->Combo1->SetListIndex(2);
    w->Combo2->SetListIndex(1);
    {
        SizeLimit limit(4);
        w->cmdCom->click();
    }
    EXPECT_EQ(dir.ReadCommSet(), "5,4800\r\n");
    EXPECT_TRUE(w.LastMessage().find("文件过大") != std::string::npos) << w.LastMessage();
    const QStringList left = QDir(dir.qpath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.filter("comm.set").size(), 1) << left.join(' ').toStdString();
}

} // namespace
