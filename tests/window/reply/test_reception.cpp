// Reply reception: counting, showing and dispatching what arrives.
#include "support/linefixture.h"

namespace {

using kptest::Hex;

class ReceptionTest : public kptest::LineFixture {};

TEST_F(ReceptionTest, BytesBeforeAnyRequestAreShownOnly) {
    ASSERT_TRUE(ReplyAndWait(Hex("01 03 06 00 01 00 02 00 03 AA BB")));
    EXPECT_EQ(f().txtState->Text(), " 01 03 06 00 01 00 02 00 03 AA BB");
    EXPECT_EQ(f().txtValue(0)->Text(), "0");
    EXPECT_EQ(f().lblErrCounter->Caption(), "1");
    EXPECT_EQ(kptest::FrontLamp(f()), "green");
}

TEST_F(ReceptionTest, OtherEventsCountAndChangeNothingElse) {
    f().txtState->SetText(" 11");
    f().st.EventCount = 5;
    line.Close(); // the device goes away
    ASSERT_TRUE(kptest::WaitUntil([&] { return f().st.EventCount == 6; }));
    EXPECT_EQ(f().lblErrCounter->Caption(), "6");
    EXPECT_EQ(f().txtState->Text(), " 11");
    EXPECT_EQ(kptest::FrontLamp(f()), "red");
    EXPECT_FALSE(f().MSComm1.PortOpen());
    // The next query finds the port closed.
    f().comDoOnce->click();
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(f().st.PortReady, kp::kFalse);
}

// A receive event is raised once the threshold's count of bytes waits. At 11,
// after a measurement query, the pieces of a reply wait for the whole of it;
// at 1, once the port was selected anew, each piece is its own event and is
// shown; no request waits for a reply on the port opened anew, so they renew
// no value.
TEST_F(ReceptionTest, PiecesWaitForTheThresholdAndAtOneAreDecodedOneByOne) {
    f().comDoOnce->click();
    Heard(8);
    ASSERT_EQ(f().MSComm1.RThreshold(), 11);
    const int32_t before = f().st.EventCount;
    Reply(Hex("01 03 06 04 D2"));
    ASSERT_TRUE(kptest::WaitUntil([&] { return f().MSComm1.InBufferCount() == 5; }));
    EXPECT_EQ(f().st.EventCount, before) << "5 bytes of 11 raise nothing";
    ASSERT_TRUE(ReplyAndWait(Hex("09 2E 11 A8 F6 98")));
    EXPECT_EQ(f().st.EventCount, before + 1);
    EXPECT_EQ(f().txtState->Text(), " 01 03 06 04 D2 09 2E 11 A8 F6 98");
    EXPECT_EQ(f().txtValue(0)->Text(), "1234");

    f().comDoOnce->click();
    Heard(8);
    ASSERT_EQ(kptest::FrontLamp(f()), "yellow");
    emit f().Combo1->activated(2); // the port opened anew: threshold 1, RecvKind kept
    ASSERT_EQ(f().MSComm1.RThreshold(), 1);
    f().st.EventCount = 0;
    ASSERT_TRUE(ReplyAndWait(Hex("01 03 06 00 64")));
    EXPECT_EQ(f().txtState->Text(), " 01 03 06 00 64");
    ASSERT_TRUE(ReplyAndWait(Hex("00 C8 01 2C")));
    EXPECT_EQ(f().txtState->Text(), " 00 C8 01 2C");
    EXPECT_EQ(f().txtValue(0)->Text(), "1234") << "the last reply's value stays";
    EXPECT_EQ(f().txtValue(0)->ForeColor(), QColor(255, 0, 0)) << "still waiting";
    EXPECT_EQ(f().st.EventCount, 2);
    EXPECT_EQ(f().lblErrCounter->Caption(), "2");
    EXPECT_EQ(kptest::FrontLamp(f()), "green");
}

TEST_F(ReceptionTest, ParameterWriteEchoIsShownAndDecodedIntoNothing) {
    f().txtsetValue(2)->SetText("1000");
    f().cmdSet(2)->click();
    EXPECT_EQ(Heard(8), Hex("01 06 0A 06 03 E8 6A AD"));
    ASSERT_TRUE(ReplyAndWait(Hex("01 06 0A 06 03 E8 6A AD")));
    EXPECT_EQ(f().txtState->Text(), " 01 06 0A 06 03 E8 6A AD");
    EXPECT_EQ(f().txtsetValue(2)->Text(), "1000");
    EXPECT_EQ(f().txtValue(0)->Text(), "0");
}

// A reply that fails its checks is shown whole and counted, and renews
// nothing: the values stay red, waiting; an over-long intact one is decoded
// at its fixed positions.
TEST_F(ReceptionTest, RepliesThatFailTheirChecksRenewNothing) {
    const struct {
        const char* what;
        const char* reply;
    } broken[] = {
        {"a wrong CRC", "01 03 06 00 05 00 FA 09 C4 00 00"}, // the CRC would be CA 87
        {"another station", "02 03 06 00 05 00 FA 09 C4 DE 77"},
        {"another function", "01 04 06 00 05 00 FA 09 C4 8B 61"},
        {"a wrong byte count", "01 03 04 00 05 00 FA 09 C4 E9 47"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.what);
        f().txtValue(0)->SetText("77");
        f().comDoOnce->click();
        Heard(8);
        QByteArray reply = Hex(c.reply);
        reply.append(QByteArray(20, '\x7E'));
        const int32_t before = f().st.EventCount;
        ASSERT_TRUE(ReplyAndWait(reply));
        EXPECT_EQ(f().st.EventCount, before + 1);
        EXPECT_EQ(f().txtState->Text().size(), 3u * static_cast<size_t>(reply.size()));
        EXPECT_EQ(f().txtValue(0)->Text(), "77");
        for (int i = 0; i <= 2; ++i)
            EXPECT_EQ(f().txtValue(i)->ForeColor(), QColor(255, 0, 0)) << i;
        EXPECT_EQ(f().MSComm1.InBufferCount(), 0);
        EXPECT_EQ(f().MSComm1.InputLen(), 0);
        EXPECT_EQ(kptest::FrontLamp(f()), "green");
    }
    f().comDoOnce->click();
    Heard(8);
    QByteArray good = Hex("01 03 06 00 05 00 FA 09 C4 CA 87");
    good.append(QByteArray(20, '\x7E'));
    ASSERT_TRUE(ReplyAndWait(good));
    EXPECT_EQ(f().txtValue(0)->Text(), "5");
    EXPECT_EQ(f().txtValue(1)->Text(), "2.5");
    EXPECT_EQ(f().txtValue(2)->Text(), "25");
    EXPECT_EQ(f().txtValue(2)->ForeColor(), QColor(Qt::black));
}

// A sensor that reads 65535 counts as a fault: each such reading raises the
// event count once more, and the counter shows it.
TEST_F(ReceptionTest, ReadingsOf65535RaiseTheEventCount) {
    f().comDoOnce->click();
    Heard(8);
    ASSERT_TRUE(ReplyAndWait(Hex("01 03 06 FF FF FF FF FF FF 20 FA")));
    EXPECT_EQ(f().txtValue(0)->Text(), "65535");
    EXPECT_EQ(f().txtValue(1)->Text(), "0");
    EXPECT_EQ(f().txtValue(2)->Text(), "0");
    EXPECT_EQ(f().st.EventCount, 3);
    EXPECT_EQ(f().lblErrCounter->Caption(), "3");
}

// A frame after the reply, late or nobody's, is shown and changes no row: a
// write afterwards would store it in the sensor. The kind stays as it was.
TEST_F(ReceptionTest, AFrameAfterTheReplyLeavesTheRow) {
    f().cmdREAD(1)->click();
    EXPECT_EQ(Heard(8), Hex("01 03 00 05 00 01 94 0B"));
    ASSERT_TRUE(ReplyAndWait(Hex("01 03 02 00 02 39 85")));
    EXPECT_EQ(f().txtsetValue(1)->Text(), "2");
    ASSERT_TRUE(ReplyAndWait(Hex("01 03 02 00 07 F9 86")));
    EXPECT_EQ(f().txtState->Text(), " 01 03 02 00 07 F9 86");
    EXPECT_EQ(f().txtsetValue(1)->Text(), "2");
    EXPECT_EQ(f().st.RecvKind, kp::RecvParamRead);
}

} // namespace
