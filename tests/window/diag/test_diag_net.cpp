// What the window says of a gateway that a COMn entry file names: the port
// list's tooltip (the URL, and whether it answers), why it does not open,
// the transport in the diagnostics window, a connection that closes and is
// taken up again by itself, and a Modbus TCP gateway that drops the address query.
#include "harness/faultygateway.h"
#include "harness/simtcp.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "window/diag/diagwindow.h"
#include "window/diag/linkview.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using kptest::WaitUntil;

QString Tip(kptest::Window& w, int position) {
    return w->Combo1->itemData(position, Qt::ToolTipRole).toString();
}

TEST(DiagNet, TheTooltipShowsTheUrlAndWhetherTheGatewayAnswers) {
    kptest::SimTcp sim(false);
    ASSERT_TRUE(sim.ok());
    kptest::FaultyGateway gateway(sim.Port(), false);
    ASSERT_TRUE(gateway.ok());
    kptest::ProgramDir dir;
    kptest::UrlEntry entry(dir.qpath(), 4, gateway.Url());
    ASSERT_TRUE(entry.ok());
    kptest::Window w(dir.path());
    const QString head = "COM4 → " + gateway.Url() + "（RTU over TCP）\n";
    EXPECT_TRUE(WaitUntil([&] { return Tip(w, 3) == head + "网关可以连接"; })) << Tip(w, 3).toStdString();
    gateway.Refuse();
    w->Combo1->showPopup();
    EXPECT_EQ(Tip(w, 3), head + "正在连接…") << "worked out anew when the list opens, beside the window";
    const QString refused = head + "COM4：连接被拒绝（127.0.0.1:" + QString::number(gateway.port()) + "）";
    EXPECT_TRUE(WaitUntil([&] { return Tip(w, 3) == refused; })) << Tip(w, 3).toStdString();
    w->Combo1->hidePopup();
    // The window's own connection answers for itself.
    ASSERT_TRUE(gateway.Listen());
    emit w->Combo1->activated(3);
    ASSERT_TRUE(w->MSComm1.PortOpen());
    w->Combo1->showPopup();
    EXPECT_EQ(Tip(w, 3), head + "本程序已连接");
    w->Combo1->hidePopup();
}

TEST(DiagNet, AGatewayThatDoesNotOpenSaysWhyAndTheDiagnosticsShowTheTransport) {
    kptest::SimTcp sim(true);
    ASSERT_TRUE(sim.ok());
    kptest::FaultyGateway gateway(sim.Port(), true);
    ASSERT_TRUE(gateway.ok());
    gateway.Refuse();
    kptest::ProgramDir dir;
    kptest::UrlEntry entry(dir.qpath(), 3, gateway.Url());
    ASSERT_TRUE(entry.ok());
    dir.WriteCommSet("3,9600\r\n");
    kptest::Window w(dir.path());
    EXPECT_FALSE(w->MSComm1.PortOpen());
    const std::string where = "127.0.0.1:" + std::to_string(gateway.port());
    EXPECT_TRUE(WaitUntil([&] {
        return w->linkView->lblResult->Caption() == "COM3：连接被拒绝（" + where + "）";
    })) << w->linkView->lblResult->Caption();
    EXPECT_TRUE(w.messages.empty()) << "start-up shows no message of its own";

    w->linkView->OpenDiagnostics();
    kp::DiagWindow& diag = *w->linkView->Diagnostics();
    EXPECT_EQ(diag.lblLine->text(), "未打开");
    ASSERT_TRUE(gateway.Listen());
    emit w->Combo1->activated(2);
    ASSERT_TRUE(w->MSComm1.PortOpen());
    EXPECT_EQ(diag.lblLine->text().toStdString(), "Modbus TCP " + where);
    w->MSComm1.SetPortOpen(false);
    EXPECT_EQ(diag.lblLine->text(), "未打开");
}

// The gateway closes the connection while the window polls: the request is
// lost with what came, the window says the connection closed, and once the
// gateway takes a connection again the port opens by itself and polling goes on.
TEST(DiagNet, AConnectionThatClosesIsTakenUpAgainByItself) {
    kptest::SimTcp sim(false);
    ASSERT_TRUE(sim.ok());
    kptest::FaultyGateway gateway(sim.Port(), false);
    ASSERT_TRUE(gateway.ok());
    kptest::ProgramDir dir;
    kptest::UrlEntry entry(dir.qpath(), 3, gateway.Url());
    ASSERT_TRUE(entry.ok());
    dir.WriteCommSet("3,9600\r\n");
    kptest::Window w(dir.path());
    ASSERT_TRUE(w->MSComm1.PortOpen());
    w->linkView->OpenDiagnostics();
    std::vector<std::string> results;
    QObject::connect(&w->monitor, &kp::LinkMonitor::TransactionClosed, w.f.get(),
                     [&](const kp::Transaction&) { results.push_back(w->linkView->lblResult->Caption()); });
    w->txtTimerSet->SetText("100");
    w->cmdOneM->click();
    ASSERT_TRUE(WaitUntil([&] { return w->st.EventCount >= 3; }));

    gateway.Refuse(); // closes the connection, and the gateway stays away a while
    ASSERT_TRUE(WaitUntil([&] { return !w->MSComm1.PortOpen(); }));
    const std::string where = "127.0.0.1:" + std::to_string(gateway.port());
    EXPECT_EQ(w->linkView->lblResult->Caption(), "COM3：连接已断开（" + where + "）");
    ASSERT_TRUE(gateway.Listen());
    ASSERT_TRUE(WaitUntil([&] { return w->MSComm1.PortOpen(); }));
    EXPECT_EQ(w->linkView->lblResult->Caption(),
              "网关已重新连接，已重新打开 COM3（" + gateway.Url().toStdString() + "）");
    const int32_t events = w->st.EventCount;
    ASSERT_TRUE(WaitUntil([&] { return w->st.EventCount >= events + 3; })) << "polling goes on";

    // Closed mid-reply: lost with what came, taken up again.
    const size_t before = results.size();
    gateway.CloseMidReply();
    ASSERT_TRUE(WaitUntil([&] { return w->monitor.Stats().connectionLost >= 1; }));
    ASSERT_GT(results.size(), before);
    EXPECT_EQ(results.back(), "连接中断：收到 5/11 字节");
    const int32_t again = w->st.EventCount;
    ASSERT_TRUE(WaitUntil([&] { return w->MSComm1.PortOpen() && w->st.EventCount >= again + 3; }));
    w->cmdStopOnce->click();
    EXPECT_EQ(w->linkView->Diagnostics()->lblConnectionLost->text(), "0") << "counted since the port opened";
    EXPECT_GE(gateway.Connections(), 3);
}

// 读地址 over a Modbus TCP gateway that drops function 25h (libmodbus's server
// does): the result says so, and what to do instead.
TEST(DiagNet, AModbusTcpGatewayThatDropsTheAddressQueryIsNamed) {
    QProcess server;
    server.start(KP_BIN_DIR "/kp7316-mbtcpserver", {"127.0.0.1", "0", "1234", "2350", "4520"});
    QByteArray said;
    ASSERT_TRUE(WaitUntil([&] {
        server.waitForReadyRead(50);
        said += server.readAllStandardOutput();
        return said.contains('\n');
    }));
    const QString url = "modbus-tcp://127.0.0.1:" + QString(said).split(' ').value(1).trimmed();
    kptest::ProgramDir dir;
    kptest::UrlEntry entry(dir.qpath(), 3, url);
    ASSERT_TRUE(entry.ok());
    dir.WriteCommSet("3,9600\r\n");
    kptest::Window w(dir.path());
    ASSERT_TRUE(w->MSComm1.PortOpen());
    w->monitor.SetReplyTimeoutMs(200);
    w->cmdReadAdd->click();
    EXPECT_TRUE(WaitUntil([&] { return w->monitor.Stats().timeout == 1; }));
    EXPECT_EQ(w->linkView->lblResult->Caption(), "超时：200 ms 内无应答（地址查询 25h 不是标准 Modbus "
                                                 "功能码，Modbus TCP 网关可能不转发：请按设备地址读取）");
    server.kill();
    server.waitForFinished(5000);
}

} // namespace
