// Parameter and address operations end to end on the simulated sensor.
#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <gtest/gtest.h>

namespace {

using kptest::WaitUntil;

class ConfigSimTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir;
    kptest::SimLine sim{dir.qpath()};
    std::unique_ptr<kptest::Window> w;

    void SetUp() override {
        ASSERT_TRUE(sim.ok());
        dir.WriteCommSet("3,9600\r\n");
        w = std::make_unique<kptest::Window>(dir.path());
        ASSERT_TRUE(f().MSComm1.PortOpen());
    }
    kp::FrmMain& f() { return *w->f; }
    // Clicks and waits for the reply's receive event and for the rest of the
    // reply: echoes are 8 bytes but raise their event at 6, and the request
    // after them would otherwise start while the last bytes are on the way.
    bool ClickAndWait(QAbstractButton* button, int replyLength = 8) {
        const int32_t before = f().st.EventCount;
        button->click();
        return WaitUntil([&] {
            const int shown = static_cast<int>(f().txtState->Text().size() / 3);
            return f().st.EventCount > before && shown + f().MSComm1.InBufferCount() >= replyLength;
        });
    }
};

TEST_F(ConfigSimTest, EachRowReadsTheSimulatorsValueInItsFormat) {
    const char* expected[6] = {"1.0000", "1", "1000", "1000", "1000", "1000"};
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        f().txtsetValue(row)->SetText("?");
        ASSERT_TRUE(ClickAndWait(f().cmdREAD(row), 7));
        EXPECT_EQ(f().txtsetValue(row)->Text(), expected[row]);
    }
}

TEST_F(ConfigSimTest, EachWriteChangesTheSimulatorsRegister) {
    struct Case {
        int row;
        const char* typed;
        int stored;
    };
    const Case table[] = {{0, "0.2", 2000},  {1, "2", 2},     {2, "300", 300},
                          {3, "1500", 1500}, {4, "999", 999}, {5, "1001", 1001}};
    for (const Case& c : table) {
        SCOPED_TRACE(c.row);
        f().txtsetValue(c.row)->SetText(c.typed);
        ASSERT_TRUE(ClickAndWait(f().cmdSet(c.row)));
        EXPECT_TRUE(sim.WaitForRegister(4 + c.row, c.stored)) << sim.Register(4 + c.row);
        // The echo is shown and decoded into nothing.
        EXPECT_EQ(f().txtState->Text().substr(0, 12), f().txtCommand->Text().substr(0, 11).insert(0, " "));
        EXPECT_EQ(f().txtsetValue(c.row)->Text(), c.typed);
        // Reading the row back shows what was stored.
        ASSERT_TRUE(ClickAndWait(f().cmdREAD(c.row), 7));
        const std::string back = c.row == 0 ? "0.2000" : std::to_string(c.stored);
        EXPECT_EQ(f().txtsetValue(c.row)->Text(), back);
    }
    EXPECT_TRUE(w->messages.empty());
}

TEST_F(ConfigSimTest, AddressChangeMovesTheSensor) {
    f().txtSetID(0)->SetText("1");
    f().txtSetID(1)->SetText("7");
    ASSERT_TRUE(ClickAndWait(f().cmdChangeID));
    EXPECT_EQ(f().txtCommand->Text().substr(0, 18), "01 06 0B 00 00 07 ");
    ASSERT_TRUE(sim.WaitForAddress(7));
    // The echo is decoded as an address reply: its byte 3 is the low byte of
    // register 0B00h, so both address boxes read 0 until the next query.
    EXPECT_EQ(f().txtSetID(0)->Text(), "0");
    EXPECT_EQ(f().txtStationID->Text(), "0");
    // The old address no longer answers; the new one does.
    f().txtStationID->SetText("7");
    ASSERT_TRUE(ClickAndWait(f().comDoOnce, 11));
    EXPECT_EQ(f().txtValue(0)->Text(), "1234");
    EXPECT_EQ(f().txtState->Text().substr(0, 6), " 07 03");
}

TEST_F(ConfigSimTest, AddressQueryTakesTheSensorsAddress) {
    f().txtSetID(1)->SetText("42");
    ASSERT_TRUE(ClickAndWait(f().cmdChangeID));
    ASSERT_TRUE(sim.WaitForAddress(42));
    f().txtStationID->SetText("9");
    ASSERT_TRUE(ClickAndWait(f().cmdReadAdd, 7));
    EXPECT_EQ(f().txtCommand->Text(), "FA 25 02 00 00 01 99 FE ");
    EXPECT_EQ(f().txtSetID(0)->Text(), "42");
    EXPECT_EQ(f().txtStationID->Text(), "42");
    // The next query goes there, and the sensor answers.
    ASSERT_TRUE(ClickAndWait(f().comDoOnce, 11));
    EXPECT_EQ(f().txtCommand->Text().substr(0, 3), "2A ");
    EXPECT_EQ(f().txtValue(2)->Text(), "45.2");
}

} // namespace
