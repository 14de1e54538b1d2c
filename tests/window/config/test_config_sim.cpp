// Parameter and address operations end to end on the simulated sensor.
#include "support/linefixture.h"

namespace {

// Drives parameter reads, parameter writes and address operations against a simulated sensor, so
// both directions of the line are exercised together. A write is confirmed in the simulator's own
// registers first and then by reading the row back through the form. SetUp wraps Start because a
// fatal assertion inside a helper only leaves that helper; the wrapper ends SetUp too, and the
// test body is then skipped.
class ConfigSimTest : public kptest::SimFixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start()); }
};

TEST_F(ConfigSimTest, EachRowReadsTheSimulatorsValueInItsFormat) {
    const char* expected[6] = {"1.0000", "1", "1000", "1000", "1000", "1000"};
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        // The placeholder keeps a value left in the box from passing as a fresh reading.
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
    // Row 0 is stored times 10000, so 0.2 becomes 2000; the other rows are stored as typed.
    const Case table[] = {{0, "0.2", 2000},  {1, "2", 2},     {2, "300", 300},
                          {3, "1500", 1500}, {4, "999", 999}, {5, "1001", 1001}};
    for (const Case& c : table) {
        SCOPED_TRACE(c.row);
        f().txtsetValue(c.row)->SetText(c.typed);
        ASSERT_TRUE(ClickAndWait(f().cmdSet(c.row)));
        EXPECT_TRUE(sim->WaitForRegister(4 + c.row, c.stored)) << sim->Register(4 + c.row);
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

TEST_F(ConfigSimTest, AddressQueryTakesTheSensorsAddress) {
    f().txtSetID(1)->SetText("42");
    ASSERT_TRUE(ClickAndWait(f().cmdChangeID));
    ASSERT_TRUE(sim->WaitForAddress(42));
    // The address change has already moved the window to 42, so a different number is typed here
    // to prove that the query's reply overwrites it.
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
