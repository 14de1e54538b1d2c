// 总线监视 on the shown window with a bus of simulated sensors: the rows
// filled by the round-robin polling, the main window's port lent and given
// back, one CSV recording with every address, the trend showing one sensor
// or overlaying several, 监视全部 from the search, and 新传感器编址.
#include "window/bus/buswindow.h"
#include "window/bus/commissionwindow.h"
#include "window/diag/linkview.h"
#include "window/scan/scandialog.h"
#include "window/trend/csvcheck.h"
#include "window/trend/trendwindow.h"

#include "link/serial/portcheck.h"

#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using kp::BusWindow;
using kptest::WaitUntil;

// Drives the bus view as a user would, through its buttons and fields, against simulated sensors
// sharing one line. Start puts the sensors on COM3 and builds the main window, which either holds
// that port or leaves it free. Bus then opens the view from the main window and points it at the
// simulator, so Start has to come first. Tests wait for polled results with WaitUntil, which keeps
// events running, and read them from the table, the status line, the recording and the trend.
class BusWindowTest : public ::testing::Test {
protected:
    // Declared first so that it is destroyed last: the window goes first, then the simulator, then
    // the directory both were given.
    kptest::ProgramDir dir;
    std::unique_ptr<kptest::SimLine> sim;
    std::unique_ptr<kptest::Window> w;

    // The bus on COM3; the main window opens COM3 at start-up when asked to.
    void Start(const QString& addresses, const QString& tray = "", bool windowHoldsPort = true) {
        kptest::SimOptions o;
        o.addresses = addresses;
        o.tray = tray;
        sim = std::make_unique<kptest::SimLine>(dir.qpath(), o);
        ASSERT_TRUE(sim->ok());
        // The stored port setting is what makes the main window open COM3, so it must be written
        // before the window is built. Without it the port stays closed.
        if (windowHoldsPort) dir.WriteCommSet("3,9600\r\n");
        w = std::make_unique<kptest::Window>(dir.path());
        f().show();
        EXPECT_EQ(f().MSComm1.PortOpen(), windowHoldsPort);
    }
    kp::FrmMain& f() { return *w->f; }
    BusWindow& Bus() {
        f().linkView->OpenBus();
        BusWindow& bus = *f().linkView->Bus();
        // Replaces the view's port list with the simulator's port alone, so the choice does not
        // depend on what the machine has.
        bus.SetPorts({{3, sim->portPath().toStdString()}});
        // Keeps the wait for an absent address short. The timeout text expected in the first test
        // quotes this number.
        bus.spnTimeout->setValue(150);
        return bus;
    }
    // Gives an empty string where the table has no item yet, so wait conditions can look at cells
    // before the first reply fills them.
    static QString Cell(const BusWindow& bus, int address, int column) {
        const QTableWidgetItem* item = bus.table->item(bus.RowOf(address), column);
        return item ? item->text() : QString();
    }
};

// The k-th sensor of the simulator (from 0) reads k x 100 lx, k x 0.50 degC and k x 1.00 %RH more.
TEST_F(BusWindowTest, ThreeSensorsFillTheRowsOnTheLentPortAndItComesBack) {
    ASSERT_NO_FATAL_FAILURE(Start("1-3"));
    BusWindow& bus = Bus();
    EXPECT_TRUE(f().linkView->cmdBus->isVisible()) << "opened from the main window";
    EXPECT_TRUE(bus.isVisible());
    // Remembered before the port is lent, to compare once it is back.
    const int16_t threshold = f().MSComm1.RThreshold();
    // No sensor has address 9. It shows that a silent address gets its own row and does not stop
    // the others from being polled.
    bus.txtAddresses->setText("1-3,9");
    bus.spnPeriod->setValue(50);
    bus.cmdStart->click();
    ASSERT_TRUE(bus.Polling()) << bus.lblStatus->text().toStdString();
    EXPECT_FALSE(f().MSComm1.PortOpen()) << "the main window's port is lent";
    EXPECT_TRUE(bus.lblStatus->text().contains("由主窗口借出")) << bus.lblStatus->text().toStdString();
    EXPECT_FALSE(bus.cboPort->isEnabled()) << "the line stays as chosen while it polls";

    ASSERT_EQ(bus.table->rowCount(), 4);
    // Waits for more than one round: address 9 must have been asked twice without an answer and
    // address 1 must have answered twice.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Cell(bus, 3, BusWindow::kLux) == "1434" && Cell(bus, 9, BusWindow::kAnswered) == "0/2" &&
                   Cell(bus, 1, BusWindow::kAnswered).startsWith("2/");
        },
        10000));
    // For the third sensor k is 2: 1234 + 200 = 1434 lx, 23.5 + 1.0 = 24.5 degrees and 45.2 + 2.0
    // = 47.2 %RH. Whole numbers appear without a decimal, hence "24".
    const char* const values[3][3] = {
        {"1234", "23.5", "45.2"}, {"1334", "24", "46.2"}, {"1434", "24.5", "47.2"}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Counts on the temperature and humidity columns following kLux directly, in that order.
        for (int q = 0; q < 3; ++q)
            EXPECT_EQ(Cell(bus, k + 1, BusWindow::kLux + q), values[k][q]);
        EXPECT_TRUE(Cell(bus, k + 1, BusWindow::kResult).startsWith("正常 "))
            << Cell(bus, k + 1, BusWindow::kResult).toStdString();
        EXPECT_FALSE(Cell(bus, k + 1, BusWindow::kRoundTrip).isEmpty());
    }
    EXPECT_EQ(Cell(bus, 9, BusWindow::kResult), "超时：150 ms 内无应答");
    EXPECT_EQ(Cell(bus, 9, BusWindow::kLux), "");

    // The checks below do not wait: the port must be back, with its old threshold, by the time the
    // click returns.
    bus.cmdStop->click();
    EXPECT_FALSE(bus.Polling());
    EXPECT_TRUE(f().MSComm1.PortOpen()) << "given back";
    EXPECT_EQ(f().MSComm1.RThreshold(), threshold) << "as it was";
    EXPECT_TRUE(bus.cboPort->isEnabled());
    EXPECT_TRUE(w->messages.empty()) << w->LastMessage();
}

TEST_F(BusWindowTest, TheMainWindowDestroyedWhileItsPortIsLentTakesTheViewWithIt) {
    ASSERT_NO_FATAL_FAILURE(Start("1"));
    BusWindow& bus = Bus();
    ASSERT_TRUE(bus.StartPolling()) << bus.lblStatus->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Cell(bus, 1, BusWindow::kAnswered) == "1/1"; }));
    EXPECT_FALSE(f().MSComm1.PortOpen());
    // The reference `bus` is dead after this line and must not be used again. The simulator keeps
    // running, so its port can still be opened below.
    w.reset(); // no close first: the view goes with the window's children, after its members
    // The view's client let go of the device and its lock.
    kp::Client other;
    // The result tests false when the port opens. A device or lock still held by the destroyed
    // view would make it true.
    EXPECT_FALSE(other.OpenSerial(sim->portPath().toStdString(), 9600));
}

TEST_F(BusWindowTest, OneRecordingHoldsEveryAddressAndTheTrendOverlaysThem) {
    // The main window does not hold the port here, so the view opens it by itself and nothing is
    // lent.
    ASSERT_NO_FATAL_FAILURE(Start("1-3", "", false));
    BusWindow& bus = Bus();
    QTemporaryDir out;
    const QString path = out.path() + "/bus.csv";
    // Recording starts before polling, so that the first reading is already in the file.
    ASSERT_TRUE(bus.StartRecording(path));
    bus.txtAddresses->setText("1-3");
    bus.spnPeriod->setValue(50);
    ASSERT_TRUE(bus.StartPolling()) << bus.lblStatus->text().toStdString();
    // Nine rows are three rounds when all three sensors answer.
    ASSERT_TRUE(WaitUntil([&] { return bus.RowsWritten() >= 9; }, 10000));
    // Polling stops first so that no further row can arrive while the file is being closed and
    // counted.
    bus.StopPolling();
    bus.StopRecording();
    EXPECT_TRUE(bus.lblRows->text().endsWith(" 行"));

    const trendtest::CsvCheck check = trendtest::CheckCsv(path);
    ASSERT_TRUE(check.ok) << check.output.toStdString();
    EXPECT_EQ(check.rows, static_cast<long>(bus.RowsWritten()));
    // Each address's rows carry its own sensor's readings.
    QProcess py;
    // Skips the header and collects the distinct combinations of address, lux and temperature. The
    // readings are fixed, so a row filed under the wrong address would add a fourth entry to the
    // three expected.
    py.start("python3", {"-c",
                         "import csv, sys\n"
                         "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))[1:]\n"
                         "print(' '.join(sorted({r[1] + ':' + r[2] + ':' + r[3] for r in rows})))\n",
                         path});
    ASSERT_TRUE(py.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(), "1:1234:23.5 2:1334:24 3:1434:24.5");

    // The trend shows every sensor, or those ticked.
    bus.OpenTrends();
    kp::TrendWindow& trend = *bus.Trends();
    EXPECT_TRUE(trend.Overlays());
    EXPECT_TRUE(trend.addressBar->isVisible());
    EXPECT_EQ(trend.Addresses(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(trend.ShownAddresses(), (std::vector<int>{1, 2, 3}));
    trend.Redraw();
    // A sensor counts as drawn if its trace has either a line or dots. Only when both are empty is
    // it missing.
    for (int a : {1, 2, 3})
        EXPECT_FALSE(trend.ShownTrace(a, 0).line.empty() && trend.ShownTrace(a, 0).dots.empty()) << a;
    // Reads the label afresh on each call, so the same lambda serves before and after the choice
    // of sensors changes.
    const auto count = [&] { return trend.statLabel(0, kp::TrendWindow::kCount)->text().toULongLong(); };
    EXPECT_EQ(count(), bus.LineClient().Monitor().Readings().Size()) << "the statistics of them together";
    EXPECT_EQ(trend.statLabel(0, kp::TrendWindow::kMin)->text(), "1234");
    EXPECT_EQ(trend.statLabel(0, kp::TrendWindow::kMax)->text(), "1434");

    // With only address 2 chosen the statistics must narrow too: the maximum falls from 1434 to
    // 1334, and the count becomes that of address 2 alone.
    trend.ShowAddresses({2});
    trend.Redraw();
    EXPECT_TRUE(trend.ShownTrace(1, 0).line.empty() && trend.ShownTrace(1, 0).dots.empty());
    EXPECT_FALSE(trend.ShownTrace(2, 0).line.empty() && trend.ShownTrace(2, 0).dots.empty());
    EXPECT_EQ(count(), bus.LineClient().Monitor().ReadingsByAddress().at(2).Size());
    EXPECT_EQ(trend.statLabel(0, kp::TrendWindow::kMax)->text(), "1334");
    EXPECT_EQ(trend.statLabel(1, kp::TrendWindow::kLast)->text(), "24");

    // The main window's own trend is of one sensor, as it always was.
    f().linkView->OpenTrends();
    EXPECT_FALSE(f().linkView->Trends()->Overlays());
    EXPECT_FALSE(f().linkView->Trends()->addressBar->isVisible());
}

TEST_F(BusWindowTest, MonitorAllTakesTheSensorsTheSearchFoundOnThatPortAndRate) {
    // The second sensor is the one at address 5, so it reads 1334. The step follows the position
    // in the list, not the address.
    ASSERT_NO_FATAL_FAILURE(Start("2,5", "", false));
    f().linkView->OpenSearch();
    kp::ScanDialog& search = *f().linkView->Search();
    const kp::ScanPort port{3, sim->portPath().toStdString()};
    // What a search with the read sweep reports, one hit elsewhere among them.
    for (const kp::ScanHit& hit : {kp::ScanHit{port, 9600, 2, false, std::nullopt, 12},
                                   kp::ScanHit{port, 19200, 7, false, std::nullopt, 6},
                                   kp::ScanHit{port, 9600, 5, false, std::nullopt, 12}})
        emit search.Engine().Found(hit);
    // The hits were emitted directly on the engine's signal, so no search ran on the line and the
    // list holds exactly these three.
    ASSERT_EQ(search.Hits().size(), 3u);
    // Picks the first hit, which is at 9600 baud. The hit at 19200 with address 7 must therefore
    // be left out, giving "2,5".
    search.MonitorAll(0);
    EXPECT_FALSE(search.isVisible()) << "the search closes: it would block the bus view";
    BusWindow& bus = *f().linkView->Bus();
    EXPECT_TRUE(bus.isVisible());
    EXPECT_EQ(bus.txtAddresses->text(), "2,5");
    EXPECT_EQ(bus.Baud(), 9600);
    EXPECT_EQ(bus.PortName(), "COM3");
    // Both paths are resolved before comparing, since the same device may be reached under
    // different names.
    EXPECT_EQ(kp::RealDevice(bus.PortDevice()), kp::RealDevice(sim->portPath().toStdString()));
    ASSERT_TRUE(bus.Polling()) << bus.lblStatus->text().toStdString();
    ASSERT_TRUE(WaitUntil(
        [&] { return Cell(bus, 5, BusWindow::kLux) == "1334" && Cell(bus, 2, BusWindow::kLux) == "1234"; },
        10000));
    // The views close with the main window, and the port with them.
    f().close();
    EXPECT_FALSE(bus.Polling());
}

TEST_F(BusWindowTest, APortThatDoesNotOpenSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(Start("1", "", false));
    BusWindow& bus = Bus();
    bus.SetPorts({{9, dir.path() + "/missing-device"}});
    EXPECT_FALSE(bus.StartPolling());
    EXPECT_TRUE(bus.lblStatus->text().startsWith("COM9：设备不存在")) << bus.lblStatus->text().toStdString();
    // The status line is already set when StartPolling returns, while the message may come later
    // from the event loop.
    ASSERT_TRUE(WaitUntil([&] { return !w->messages.empty(); }));
    EXPECT_EQ(QString::fromStdString(w->LastMessage()), bus.lblStatus->text());
    bus.SetPorts({{3, sim->portPath().toStdString()}});
    // The port is valid again by now, so the refusal can only come from the empty item between the
    // commas.
    bus.txtAddresses->setText("1,,2");
    EXPECT_FALSE(bus.StartPolling());
    EXPECT_EQ(bus.lblStatus->text(), "地址列表有空项：请写成 1,2,5-8 的形式");
}

TEST_F(BusWindowTest, NewSensorsGetTheirAddressesWithTheGoAndJoinTheList) {
    // One sensor is on the line and a second waits in the tray, both with address 1. They can be
    // given new addresses only because they are connected one after the other.
    ASSERT_NO_FATAL_FAILURE(Start("1", "1", false));
    BusWindow& bus = Bus();
    bus.OpenCommissioning();
    kp::CommissionWindow& c = *bus.Commissioning();
    EXPECT_TRUE(c.isVisible());
    c.spnNext->setValue(4);
    c.cmdStart->click();
    ASSERT_TRUE(c.Running());
    for (int next : {4, 5}) {
        SCOPED_TRACE(next);
        // The window must stop and wait before each write: the sensor is announced first, and
        // nothing is given an address until the button is clicked.
        ASSERT_TRUE(WaitUntil([&] { return c.AwaitingGo(); }, 10000)) << c.lblStatus->text().toStdString();
        EXPECT_TRUE(c.lblStatus->text().startsWith("发现新传感器（地址 1）：光照度 "))
            << c.lblStatus->text().toStdString();
        EXPECT_TRUE(
            c.lblStatus->text().endsWith("点“写入新地址”把它改为地址 " + QString::number(next) + "。"));
        EXPECT_TRUE(c.cmdGo->isEnabled());
        c.cmdGo->click();
        // One address has been given after 4 and two after 5, which is next - 3.
        ASSERT_TRUE(WaitUntil([&] { return c.Given().size() == static_cast<size_t>(next - 3); }, 10000));
        sim->Swap(); // the installer takes it off and connects the next new one
    }
    EXPECT_EQ(c.Given(), (std::vector<int>{4, 5}));
    EXPECT_EQ(c.table->rowCount(), 2);
    EXPECT_EQ(sim->SensorAddresses(), (std::vector<int>{4, 5}));
    // The list held address 1 before, and the new addresses are added behind it without replacing
    // it.
    EXPECT_EQ(bus.txtAddresses->text(), "1,4,5") << "they join the bus view's list";
    c.cmdStop->click();
    EXPECT_FALSE(c.Running());
    EXPECT_EQ(c.lblStatus->text(), "编址已停止");
    EXPECT_FALSE(bus.LineOpen());
    EXPECT_TRUE(w->messages.empty()) << w->LastMessage();
}

TEST_F(BusWindowTest, TwoSensorsAnsweringStopCommissioningWithAMessage) {
    // Both sensors are on the line at once, so both answer the address query. The main window
    // holds the port, which lets the test also see it returned after a failure.
    ASSERT_NO_FATAL_FAILURE(Start("1,2"));
    BusWindow& bus = Bus();
    bus.OpenCommissioning();
    kp::CommissionWindow& c = *bus.Commissioning();
    c.Start();
    // No click is needed. Commissioning has to end by itself once it notices the double answer.
    ASSERT_TRUE(WaitUntil([&] { return !c.Running(); }, 10000));
    const QString expected =
        "有两个或更多传感器同时应答地址查询：请只接上这一个新传感器（已编址的传感器请先取下）。编址已停止。";
    EXPECT_EQ(c.lblStatus->text(), expected);
    ASSERT_TRUE(WaitUntil([&] { return !w->messages.empty(); }));
    EXPECT_EQ(QString::fromStdString(w->LastMessage()), expected);
    // The addresses are read from the simulator, since the window's own text could not prove that
    // neither sensor was changed.
    EXPECT_EQ(sim->SensorAddresses(), (std::vector<int>{1, 2})) << "nothing written";
    EXPECT_TRUE(f().MSComm1.PortOpen()) << "the lent port is back";
}

} // namespace
