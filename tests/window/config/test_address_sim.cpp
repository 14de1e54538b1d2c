// Address changes end to end on the simulated sensor: the sensor echoes the
// write, and the window follows it to the new address.
#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "support/linefixture.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

using kptest::WaitUntil;

kptest::SimOptions Readings() {
    kptest::SimOptions o; // at address 1
    o.lux = 789;
    o.temp = -525;
    o.humidity = 6000;
    return o;
}

class AddressSimTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir;
    kptest::SimLine sim{dir.qpath(), Readings()};
    std::unique_ptr<kptest::Window> w;

    void SetUp() override {
        ASSERT_TRUE(sim.ok());
        dir.WriteCommSet("3,9600\r\n");
        w = std::make_unique<kptest::Window>(dir.path());
        ASSERT_TRUE(f().MSComm1.PortOpen());
    }
    kp::FrmMain& f() { return *w->f; }
    bool ClickAndWait(QAbstractButton* button, int replyLength) {
        return kptest::ClickAndWaitForReply(f(), button, replyLength);
    }
};

// Each change is typed as the new address only: the old one is what the
// previous echo left in txtSetID(0).
TEST_F(AddressSimTest, EchoOfAChangeMovesTheWindowToTheNewAddress) {
    f().txtSetID(0)->SetText("1");
    for (const int address : {2, 249, 17}) {
        SCOPED_TRACE(address);
        const std::string hex = QString("%1").arg(address, 2, 16, QChar('0')).toUpper().toStdString();
        f().txtSetID(1)->SetText(std::to_string(address));
        ASSERT_TRUE(ClickAndWait(f().cmdChangeID, 8));
        EXPECT_EQ(f().txtState->Text().substr(0, 18), " " + f().txtCommand->Text().substr(0, 17))
            << "the sensor echoes the write";
        EXPECT_EQ(f().txtSetID(0)->Text(), std::to_string(address));
        EXPECT_EQ(f().txtStationID->Text(), std::to_string(address));
        EXPECT_EQ(sim.Address(), address);
        // The next measurement goes to the new address, and the sensor answers it.
        for (int slot = 0; slot < 3; ++slot)
            f().txtValue(slot)->SetText("?");
        ASSERT_TRUE(ClickAndWait(f().comDoOnce, 11));
        EXPECT_EQ(f().txtCommand->Text().substr(0, 6), hex + " 03 ");
        EXPECT_EQ(f().txtState->Text().substr(0, 7), " " + hex + " 03 ");
        EXPECT_EQ(f().txtValue(0)->Text(), "789");
        EXPECT_EQ(f().txtValue(1)->Text(), "-5.25");
        EXPECT_EQ(f().txtValue(2)->Text(), "60");
    }
    EXPECT_TRUE(w->messages.empty()) << w->LastMessage();
}

} // namespace
