// Start-up with a real pseudo-terminal pair mapped as COM3: the saved port
// and baud rate come back from comm.set, the line runs at the saved rate.
#include "harness/portholder.h"
#include "harness/ptypair.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

class StartUpTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir;
    kptest::PtyPair line{dir.qpath()};
    void SetUp() override {
        ASSERT_TRUE(line.ok());
        dir.MapPort(3, line.pathA());
    }
};

TEST_F(StartUpTest, SavedFreePortOpensAtTheSavedRate) {
    dir.WriteCommSet("3,9600\r\n");
    kptest::Window w(dir.path());
    EXPECT_TRUE(w->MSComm1.PortOpen());
    EXPECT_EQ(line.BaudA(), 9600);
    EXPECT_EQ(line.FrameA(), "8N1");
    EXPECT_EQ(w->MSComm1.Settings(), "9600,N,8,1");
    EXPECT_EQ(w->MSComm1.RThreshold(), 11);
    EXPECT_EQ(w->MSComm1.InputMode(), 1);
    EXPECT_EQ(w->MSComm1.InputLen(), 0);
    EXPECT_EQ(w->st.RecvLen, 11);
    EXPECT_EQ(w->st.RecvKind, kp::RecvNone);
    EXPECT_EQ(w->st.PortReady, kp::kTrue);
    EXPECT_EQ(w->st.CommNum, 3);
    EXPECT_EQ(w->Combo1->ListIndex(), 2);
    EXPECT_EQ(w->Combo1->Text(), "COM3");
    EXPECT_EQ(w->Combo2->ListIndex(), 1);
    EXPECT_EQ(w->txtStationID->Text(), "1");
    EXPECT_EQ(kptest::FrontLamp(*w.f), "red") << "no lamp changes until a request or reply";
    EXPECT_TRUE(w.messages.empty());
}

// What comm.set holds decides the line's rate and the lists' selections.
TEST_F(StartUpTest, CommSetVariants) {
    struct Case {
        const char* name;
        const char* content; // nullptr: no file
        bool open;
        long baud;
        int rateItem;
        const char* rateText;
        int portItem;
        const char* portText;
        int16_t PortReady;
    };
    const Case cases[] = {
        {"missing", nullptr, false, -1, 1, "9600", -1, "COM4", kp::kFalse},
        {"rate 0", "3,0\r\n", true, 9600, 1, "9600", 2, "COM3", kp::kTrue},
        {"rate 2400", "3,2400\r\n", true, 2400, -1, "19200", 2, "COM3", kp::kTrue},
        {"rate 14400", "3,14400\r\n", true, 14400, 2, "14400", 2, "COM3", kp::kTrue},
        {"port 17", "17,9600\r\n", false, -1, 1, "9600", -1, "COM4", kp::kFalse},
        {"garbage", "\x7f\x01 nonsense", false, -1, 1, "9600", -1, "COM4", kp::kFalse},
        {"two lines", "3\r\n19200\r\n", true, 19200, 3, "19200", 2, "COM3", kp::kTrue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir.commSet().c_str());
        if (c.content) dir.WriteCommSet(c.content);
        kptest::Window w(dir.path());
        EXPECT_EQ(w->MSComm1.PortOpen(), c.open);
        if (c.open) {
            EXPECT_EQ(line.BaudA(), c.baud);
        }
        EXPECT_EQ(w->Combo2->ListIndex(), c.rateItem);
        EXPECT_EQ(w->Combo2->Text(), c.rateText);
        EXPECT_EQ(w->Combo1->ListIndex(), c.portItem);
        EXPECT_EQ(w->Combo1->Text(), c.portText);
        EXPECT_EQ(w->st.PortReady, c.PortReady);
        EXPECT_EQ(w->st.RecvLen, 11);
        EXPECT_EQ(w->MSComm1.RThreshold(), 11);
        EXPECT_EQ(w->txtStationID->Text(), "1");
        EXPECT_TRUE(w.messages.empty());
    }
}

// Another program holds the port: start-up stays silent and the port closed.
TEST_F(StartUpTest, PortHeldByAnotherProgram) {
    dir.WriteCommSet("3,9600\r\n");
    kptest::PortHolder holder(line.deviceA());
    ASSERT_TRUE(holder.ok()) << "the holder did not open the port";
    kptest::Window w(dir.path());
    EXPECT_FALSE(w->MSComm1.PortOpen());
    EXPECT_EQ(w->st.PortReady, kp::kTrue);
    EXPECT_EQ(w->Combo1->ListIndex(), 2);
    EXPECT_TRUE(w.messages.empty());
}

// Each item's tooltip names its device and whether it is there: COM3 is the
// line mapped in the program directory; the others follow the fixed rule,
// present or not depending on the machine.
TEST_F(StartUpTest, PortListShowsEachPortsDevice) {
    kptest::Window w(dir.path());
    const auto tip = [&](int item) { return w->Combo1->itemData(item, Qt::ToolTipRole).toString(); };
    EXPECT_EQ(tip(2), "COM3 → " + line.deviceA() + "（已连接）");
#ifndef _WIN32
    EXPECT_TRUE(tip(0).startsWith("COM1 → /dev/ttyS0（")) << tip(0).toStdString();
    EXPECT_TRUE(tip(4).startsWith("COM5 → /dev/ttyUSB0（")) << tip(4).toStdString();
    EXPECT_TRUE(tip(15).startsWith("COM16 → /dev/ttyACM3（")) << tip(15).toStdString();
#endif
}

} // namespace
