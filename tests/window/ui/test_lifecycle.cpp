// The window as one program: its views close with it, the program ends when
// it closes, the port and its lock are free and a recording is whole after;
// and a first start without a saved port says why no port is open.
#include "support/linefixture.h"
#include "window/diag/diagwindow.h"
#include "window/diag/linkview.h"
#include "window/trend/trendwindow.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using kptest::WaitUntil;

class LifecycleTest : public kptest::SimFixture {};

TEST_F(LifecycleTest, ClosingTheWindowWithItsViewsOpenEndsTheProgramAndFreesThePort) {
    ASSERT_NO_FATAL_FAILURE(Start());
    QTemporaryDir files;
    const QString recording = files.filePath("run.csv");
    f().show();
    f().linkView->OpenDiagnostics();
    f().linkView->OpenTrends();
    kp::DiagWindow* diag = f().linkView->Diagnostics();
    kp::TrendWindow* trend = f().linkView->Trends();
    ASSERT_TRUE(trend->StartRecording(recording));
    StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return trend->RowsWritten() >= 3; }));

    // As the program runs: its event loop ends when the last window goes.
    QSignalSpy last(qApp, &QGuiApplication::lastWindowClosed);
    QTimer::singleShot(0, &f(), [this] { f().close(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "the program did not end";
    guard.stop();
    EXPECT_EQ(last.count(), 1);
    EXPECT_FALSE(diag->isVisible());
    EXPECT_FALSE(trend->isVisible());

    // What main does after its loop: the window goes, and the port with it.
    const QString port = sim->portPath();
    w.reset();
    QSerialPort again(port);
    EXPECT_TRUE(again.open(QIODevice::ReadWrite))
        << again.errorString().toStdString() << ": port or lock held";
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray rows = file.readAll();
    EXPECT_TRUE(rows.endsWith("\r\n")) << "the recording ends with a whole row";
    EXPECT_GE(rows.count("\r\n"), 4);
}

TEST(FirstStart, WithoutASavedPortTheResultLineSaysWhatToDo) {
    kptest::ProgramDir dir; // no comm.set
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    EXPECT_FALSE(f.MSComm1.PortOpen());
    ASSERT_TRUE(WaitUntil([&] { return !f.linkView->lblResult->Caption().empty(); }));
    EXPECT_EQ(f.linkView->lblResult->Caption(), "未打开串口：请选择串口并点“保存设置”");
    EXPECT_EQ(f.linkView->lblResult->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(w.messages.empty());
}

// A device that goes away is named in the result line; when it is back, the
// port picked is opened again by itself, and polling may send again.
TEST(DeviceGone, IsNamedAndThePortOpensAgainWhenItComesBack) {
    kptest::ProgramDir dir;
    auto line = std::make_unique<kptest::PtyPair>(dir.qpath());
    ASSERT_TRUE(line->ok());
    dir.MapPort(3, line->pathA());
    dir.WriteCommSet("3,9600\r\n");
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    ASSERT_TRUE(f.MSComm1.PortOpen());
    const std::string device = line->deviceA().toStdString();
    line->Close();
    ASSERT_TRUE(WaitUntil([&] { return !f.MSComm1.PortOpen(); }));
    EXPECT_EQ(f.linkView->lblResult->Caption(), "设备已断开（" + device + "）");
    f.comDoOnce->click(); // the query reports the closed port, as ever
    EXPECT_EQ(f.st.PortReady, kp::kFalse);

    line = std::make_unique<kptest::PtyPair>(dir.qpath()); // plugged in again under the same name
    ASSERT_TRUE(line->ok());
    ASSERT_TRUE(WaitUntil([&] { return f.MSComm1.PortOpen(); }, 5000));
    EXPECT_EQ(f.st.PortReady, kp::kTrue);
    EXPECT_EQ(f.linkView->lblResult->Caption(),
              "设备已重新连接，已重新打开 COM3（" + line->deviceA().toStdString() + "）");
}

} // namespace
