// Device address change and query: frames, checks and their messages.
#include "support/linefixture.h"

namespace {

using kptest::Hex;

// Clicks the address change and address query buttons and compares the bytes that arrive on the
// line with literal frames. Heard takes a request off the line, so a later NothingSent covers only
// what followed it. ReplyAndWait plays the device's answer, after which the form's boxes show the
// address taken from it. Refused changes and a closed port are checked through the message list,
// the lamp and the form state that must survive them.
class AddressTest : public kptest::LineFixture {};

// Old address goes in the first byte, new address in the last data byte: 249 becomes F9. The
// fraction of 2.9 is dropped, giving 02. Rows with six bytes leave the check bytes uncompared,
// because only the expected length is cut from the frame.
TEST_F(AddressTest, ChangeSendsTheNewAddressToTheOldOne) {
    const std::tuple<const char*, const char*, const char*> table[] = {
        {"1", "1", "01 06 0B 00 00 01 4A 2E"},   {"1", "2", "01 06 0B 00 00 02 0A 2F"},
        {"1", "249", "01 06 0B 00 00 F9"},       {"250", "3", "FA 06 0B 00 00 03"},
        {"1", "2.9", "01 06 0B 00 00 02 0A 2F"},
    };
    for (const auto& [oldAddress, newAddress, frame] : table) {
        SCOPED_TRACE(frame);
        f().txtSetID(0)->SetText(oldAddress);
        f().txtSetID(1)->SetText(newAddress);
        f().cmdChangeID->click();
        const QByteArray expected = Hex(frame);
        EXPECT_EQ(Heard(8).left(expected.size()), expected);
        EXPECT_EQ(f().st.RecvKind, kp::RecvAddress);
        EXPECT_EQ(f().st.RecvLen, 6);
        EXPECT_EQ(f().MSComm1.RThreshold(), 6);
        EXPECT_EQ(kptest::FrontLamp(f()), "green");
    }
    EXPECT_TRUE(w->messages.empty());
    EXPECT_EQ(f().txtSetID(1)->Text(), "2.9") << "the new address box is never written";
}

TEST_F(AddressTest, ChecksWithTheirMessagesAndOrder) {
    struct Case {
        const char *oldAddress, *newAddress, *message;
        bool cmdTextCleared;
    };
    // Row order shows check order: with both addresses unreadable, the old one is reported. The
    // message ending in "!" belongs to a new address above 249, and "0" with "250" gets the other
    // one, so that check comes later.
    const Case table[] = {
        {"a", "b", "你输入的原设备地址格式有误!", false},
        {"1", "b", "你输入的目标设备地址格式有误!", false},
        {"0", "5", "请指定正确的设备地址，正确值范围为1-249", true},
        {"-1", "5", "请指定正确的设备地址，正确值范围为1-249", true},
        {"1", "0", "请指定正确的设备地址，正确值范围为1-249", true},
        {"1", "-1", "请指定正确的设备地址，正确值范围为1-249", true},
        {"0", "250", "请指定正确的设备地址，正确值范围为1-249", true},
        {"1", "250", "请指定正确的设备地址，正确值范围为1-249!", true},
        {"256", "5", "请指定正确的设备地址，正确值范围为1-249", true},
    };
    // A measurement request first gives the form a known frame and RecvKind, which each refusal
    // must leave alone.
    f().comDoOnce->click();
    Heard(8);
    f().txtState->SetText(" 01");
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.oldAddress) + " -> " + c.newAddress);
        w->messages.clear();
        f().st.CmdText = "kept";
        f().txtSetID(0)->SetText(c.oldAddress);
        f().txtSetID(1)->SetText(c.newAddress);
        f().cmdChangeID->click();
        ASSERT_EQ(w->messages.size(), 1u);
        EXPECT_EQ(w->messages[0].text, c.message);
        EXPECT_EQ(f().st.CmdText.empty(), c.cmdTextCleared);
        EXPECT_EQ(f().txtCommand->Text(), "01 03 00 00 00 03 05 CB ");
        EXPECT_EQ(f().txtState->Text(), " 01");
        EXPECT_EQ(f().st.RecvKind, kp::RecvMeasure);
    }
    EXPECT_TRUE(NothingSent());
}

TEST_F(AddressTest, QueryAlwaysSendsTheFixedFrameAndTakesTheAnswer) {
    f().cmdReadAdd->click();
    EXPECT_EQ(Heard(8), Hex("FA 25 02 00 00 01 99 FE"));
    EXPECT_EQ(f().st.RecvLen, 7);
    EXPECT_EQ(f().MSComm1.RThreshold(), 6);
    EXPECT_EQ(f().txtCommand->Text(), "FA 25 02 00 00 01 99 FE ");
    ASSERT_TRUE(ReplyAndWait(kptest::Sealed("FA 25 02 0A 00")));
    EXPECT_EQ(f().txtSetID(0)->Text(), "10");
    EXPECT_EQ(f().txtStationID->Text(), "10");
    // The next measurement query goes to the address the reply carried.
    f().comDoOnce->click();
    EXPECT_EQ(Heard(8).left(1), Hex("0A"));
    EXPECT_TRUE(w->messages.empty());
}

TEST_F(AddressTest, ShortReplyChangesNothing) {
    f().cmdReadAdd->click();
    Heard(8);
    // With a threshold of one, three bytes are enough to raise the receive event, so the handler
    // really meets an incomplete reply.
    f().MSComm1.SetRThreshold(1);
    ASSERT_TRUE(ReplyAndWait(Hex("FA 25 02")));
    EXPECT_EQ(f().txtSetID(0)->Text(), "1");
    EXPECT_EQ(f().txtStationID->Text(), "1");
}

TEST_F(AddressTest, ClosedPortShowsTheFrameAndTheRedLampOnly) {
    f().MSComm1.SetPortOpen(false);
    f().cmdReadAdd->click();
    EXPECT_EQ(f().txtCommand->Text(), "FA 25 02 00 00 01 99 FE ");
    EXPECT_EQ(kptest::FrontLamp(f()), "red");
    f().txtSetID(1)->SetText("2");
    f().cmdChangeID->click();
    EXPECT_EQ(f().txtCommand->Text(), "01 06 0B 00 00 02 0A 2F ");
    EXPECT_EQ(kptest::FrontLamp(f()), "red");
    EXPECT_TRUE(w->messages.empty());
    // Unlike a parameter read on a closed port, neither request clears PortReady.
    EXPECT_EQ(f().st.PortReady, kp::kTrue);
    EXPECT_TRUE(NothingSent());
}

} // namespace
