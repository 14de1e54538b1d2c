// The window on a COMn entry file that names a gateway: polling the
// simulated sensor over RTU over TCP (and Modbus TCP) on the shown window,
// the values and the reply box as on a line.
#include "harness/simtcp.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "proto/core/convert.h"
#include "window/diag/linkview.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

using kptest::WaitUntil;

TEST(MeasureNet, PollingOverAGatewayOnTheShownWindow) {
    for (const bool modbusTcp : {false, true}) {
        SCOPED_TRACE(modbusTcp ? "Modbus TCP" : "RTU over TCP");
        kptest::SimOptions o;
        o.lux = 1285;
        o.temp = -512;
        o.humidity = 4643;
        kptest::SimTcp sim(modbusTcp, o);
        ASSERT_TRUE(sim.ok());
        kptest::ProgramDir dir;
        kptest::UrlEntry entry(dir.qpath(), 3, sim.Url());
        ASSERT_TRUE(entry.ok());
        dir.WriteCommSet("3,9600\r\n");
        kptest::Window w(dir.path());
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.f.get()));
        ASSERT_TRUE(w->MSComm1.PortOpen()) << w->linkView->lblResult->Caption();
        EXPECT_EQ(w->Combo1->ListIndex(), 2);

        w->txtTimerSet->SetText("50");
        w->cmdOneM->click();
        ASSERT_TRUE(WaitUntil([&] { return w->st.EventCount >= 20; }, 20000));
        w->cmdStopOnce->click();
        EXPECT_TRUE(w.messages.empty());
        EXPECT_EQ(w->txtValue(0)->Text(), "1285");
        EXPECT_EQ(w->txtValue(1)->Text(), "-5.12");
        EXPECT_EQ(w->txtValue(2)->Text(), "46.43");
        // The reply box shows the reply as it stands on a line, CRC and all.
        EXPECT_EQ(w->txtState->Text(), " 01 03 06 05 05 FE 00 12 23 91 B1");
        ASSERT_TRUE(WaitUntil([&] { return !w->monitor.Waiting(); }));
        const kp::LinkStats& s = w->monitor.Stats();
        EXPECT_GE(s.ok, 19u) << "the count of events starts at 1";
        EXPECT_EQ(s.ok, s.requests);
        EXPECT_EQ(s.gapExceeded, 0u) << "no rate, no pause limit";
        EXPECT_TRUE(w->linkView->lblResult->Caption().starts_with("正常 "))
            << w->linkView->lblResult->Caption();
    }
}

} // namespace
