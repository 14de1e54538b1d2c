// Parameter read and write: frames, the write value's rules and refusals.
#include "support/linefixture.h"
#include "window/config/params.h"

namespace {

using kptest::Hex;

// Checks how the form turns its text boxes into Modbus read and write requests, and what it leaves
// untouched when it refuses. A read adds the row to the start box and remembers the row in
// ParamIndex, so the reply can be put in the right box. A write goes to a separate block starting
// at 0A 04, whatever the start box holds. The two also differ on a closed port: a read reports it
// with a message, a write just shows its frame and the red lamp.
class ParamsTest : public kptest::LineFixture {};

// Seven bytes are address, function, byte count, two data bytes and two check bytes. The reply
// names no register, so the remembered row decides both box and format: 27 10 is 10000 and shows
// as 1.0000 in row 0, while 03 E8 shows as plain 1000 in row 5.
TEST_F(ParamsTest, ReadSendsTheRowsRegisterAndArmsSevenBytes) {
    f().cmdREAD(0)->click();
    EXPECT_EQ(Heard(8), Hex("01 03 00 04 00 01 C5 CB"));
    EXPECT_EQ(f().st.RecvLen, 7);
    EXPECT_EQ(f().MSComm1.RThreshold(), 7);
    EXPECT_EQ(f().st.ParamIndex, 0);
    EXPECT_EQ(f().st.RecvKind, kp::RecvParamRead);
    EXPECT_EQ(kptest::FrontLamp(f()), "yellow");
    ASSERT_TRUE(ReplyAndWait(kptest::Sealed("01 03 02 27 10")));
    EXPECT_EQ(f().txtsetValue(0)->Text(), "1.0000");

    f().cmdREAD(5)->click();
    EXPECT_EQ(Heard(8), Hex("01 03 00 09 00 01 54 08"));
    ASSERT_TRUE(ReplyAndWait(kptest::Sealed("01 03 02 03 E8")));
    EXPECT_EQ(f().txtsetValue(5)->Text(), "1000");
}

TEST_F(ParamsTest, ReadTakesItsFieldsFromTheModbusBoxes) {
    struct Case {
        const char *station, *fun, *start;
        int row;
        const char* frame;
    };
    // The register is start + 4 + row: start 2 with row 0 gives 6, start 1 with row 5 gives 0A. An
    // unreadable start makes the whole sum 0, not just its own part, and so does 250 + 4 + 2 =
    // 256, which exceeds a byte. Station and function fall back to 0 in the same way, and 3.5
    // rounds to function 4.
    const Case table[] = {
        {"1", "3", "2", 0, "01 03 00 06 00 01"},   {"1", "4", "0", 3, "01 04 00 07 00 01"},
        {"abc", "3", "0", 0, "00 03 00 04 00 01"}, {"1", "3.5", "0", 0, "01 04 00 04 00 01"},
        {"1", "3", "1", 5, "01 03 00 0A 00 01"},   {"1", "3", "x", 1, "01 03 00 00 00 01"},
        {"1", "3", "250", 2, "01 03 00 00 00 01"}, {"256", "300", "0", 1, "00 00 00 05 00 01"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.frame);
        f().txtStationID->SetText(c.station);
        f().txtFunID->SetText(c.fun);
        f().txtStartID->SetText(c.start);
        f().cmdREAD(c.row)->click();
        EXPECT_EQ(Heard(8).left(6), Hex(c.frame));
        // Six bytes in hex with five spaces between them make 17 characters; the check bytes after
        // them are not compared.
        EXPECT_EQ(f().txtCommand->Text().substr(0, 17), Hex(c.frame).toHex(' ').toUpper().toStdString());
    }
    EXPECT_TRUE(w->messages.empty());
}

TEST_F(ParamsTest, ReadWithThePortClosed) {
    f().MSComm1.SetPortOpen(false);
    f().txtCommand->SetText("before");
    f().cmdREAD(4)->click();
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(kptest::FrontLamp(f()), "red");
    EXPECT_EQ(f().st.PortReady, kp::kFalse);
    // The row is recorded before the port is found closed, while the command box keeps its old
    // text because no frame is shown.
    EXPECT_EQ(f().st.ParamIndex, 4);
    EXPECT_EQ(f().txtState->Text(), "");
    EXPECT_EQ(f().txtCommand->Text(), "before");
}

TEST_F(ParamsTest, WriteSendsFunctionSixToTheFixedBlock) {
    struct Case {
        int row;
        const char* value;
        const char* frame;
    };
    // Row 0 is scaled by 10000, so 1.0000 goes out as 27 10. Rows 1 and 2 send the number itself,
    // with -1 as the 16-bit pattern FF FF. The register's low byte is 04 plus the row.
    const Case table[] = {
        {0, "1.0000", "01 06 0A 04 27 10 D1 EF"},
        {2, "1000", "01 06 0A 06 03 E8 6A AD"},
        {1, "-1", "01 06 0A 05 FF FF 9B A3"},
    };
    f().txtStartID->SetText("2"); // the write block never depends on it
    for (const Case& c : table) {
        SCOPED_TRACE(c.frame);
        f().txtsetValue(c.row)->SetText(c.value);
        f().cmdSet(c.row)->click();
        EXPECT_EQ(Heard(8), Hex(c.frame));
        EXPECT_EQ(f().txtCommand->Text(), Hex(c.frame).toHex(' ').toUpper().toStdString() + " ");
        EXPECT_EQ(f().st.RecvKind, kp::RecvParamWrite);
        EXPECT_EQ(f().st.RecvLen, 6);
        EXPECT_EQ(f().MSComm1.RThreshold(), 6);
        EXPECT_EQ(kptest::FrontLamp(f()), "green");
    }
}

// Row 3's codes come from the row being written, not from the row read last.
TEST_F(ParamsTest, RowThreeCodesFollowItsOwnText) {
    f().cmdREAD(1)->click();
    Heard(8);
    ASSERT_TRUE(ReplyAndWait(kptest::Sealed("01 03 02 00 01")));
    ASSERT_EQ(f().txtsetValue(1)->Text(), "1");
    f().txtsetValue(3)->SetText("1000");
    f().cmdSet(3)->click();
    EXPECT_EQ(Heard(8).mid(4, 2), Hex("03 E8")) << "1000 is sent as typed";
    // Unlike 1000, the value 8 is translated before sending: it leaves as 00 0F, which is 15.
    f().txtsetValue(3)->SetText("8");
    f().cmdSet(3)->click();
    EXPECT_EQ(Heard(8).mid(4, 2), Hex("00 0F"));
}

TEST_F(ParamsTest, RefusedWritesChangeNothing) {
    struct Case {
        const char *value, *station, *message;
    };
    const Case table[] = {
        {"abc", "1", "你输入的值有误!"},           {"65536", "1", "你输入的值有误!"},
        {"-0.2", "1", "你输入的值有误!"},          {"5", "x", "你输入的设备地址格式有误!"},
        {"5", "256", "你输入的设备地址格式有误!"}, {"5", "-1", "你输入的设备地址格式有误!"},
    };
    f().cmdREAD(2)->click(); // RecvKind, CmdText and txtState of an earlier request
    Heard(8);
    f().txtState->SetText(" 01");
    for (const Case& c : table) {
        SCOPED_TRACE(c.message);
        w->messages.clear();
        f().txtsetValue(2)->SetText(c.value);
        f().txtStationID->SetText(c.station);
        f().cmdSet(2)->click();
        ASSERT_EQ(w->messages.size(), 1u);
        EXPECT_EQ(w->messages[0].text, c.message);
        EXPECT_EQ(f().st.RecvKind, kp::RecvParamRead);
        EXPECT_EQ(f().txtState->Text(), " 01");
        EXPECT_EQ(f().txtCommand->Text(), "01 03 00 06 00 01 64 0B ");
        // Seven is the threshold the earlier read armed; an accepted write would have lowered it
        // to six.
        EXPECT_EQ(f().MSComm1.RThreshold(), 7);
    }
    EXPECT_TRUE(NothingSent());
}

TEST_F(ParamsTest, WriteWithThePortClosedShowsTheFrameAndSendsNothing) {
    f().MSComm1.SetPortOpen(false);
    f().txtsetValue(0)->SetText("1.0000");
    f().cmdSet(0)->click();
    EXPECT_TRUE(w->messages.empty());
    EXPECT_EQ(kptest::FrontLamp(f()), "red");
    // The write still builds its frame and sets RecvKind, but PortReady stays true, whereas a read
    // on a closed port sets it false.
    EXPECT_EQ(f().st.PortReady, kp::kTrue);
    EXPECT_EQ(f().txtCommand->Text(), "01 06 0A 04 27 10 D1 EF ");
    EXPECT_EQ(f().st.RecvKind, kp::RecvParamWrite);
    EXPECT_TRUE(NothingSent());
}

} // namespace

namespace {

class ReadCodesTest : public kptest::LineFixture {};

// A function code that writes, typed in 功能码, would turn 读出 and 单次 into
// writes (with 6: the register count into the start register). Both refuse it
// with the form's kind of message and send nothing; reading codes still go out.
TEST_F(ReadCodesTest, WriteCodesAreRefusedForReadsAndNothingIsSent) {
    const char* const refused = "你输入的功能码有误,读取时不能使用写入功能码5、6、15、16!";
    f().txtsetValue(1)->SetText("42");
    // The code is judged after rounding, so 5.5 and 6.4 both count as 6 and are refused.
    for (const char* code : {"5", "6", "15", "16", "5.5", "6.4"}) {
        SCOPED_TRACE(code);
        f().txtFunID->SetText(code);
        w->messages.clear();
        // Row 1 is clicked below, so a 4 that survives proves the refusal comes before the row is
        // recorded.
        f().st.ParamIndex = 4;
        f().cmdREAD(1)->click();
        f().comDoOnce->click();
        // One message comes from each of the two buttons, and the assertion also guards the
        // indexing that follows.
        ASSERT_EQ(w->messages.size(), 2u);
        EXPECT_EQ(w->messages[0].text, refused);
        EXPECT_EQ(w->messages[1].text, refused);
        EXPECT_EQ(f().st.ParamIndex, 4) << "the read changed nothing";
        EXPECT_EQ(f().txtsetValue(1)->Text(), "42");
        EXPECT_TRUE(NothingSent());
    }
    // Halves round to the even neighbour: 4.5 becomes 4 and is sent, where rounding up would give
    // 5 and a refusal.
    for (const char* code : {"3", "4", "4.5"}) {
        SCOPED_TRACE(code);
        f().txtFunID->SetText(code);
        w->messages.clear();
        f().cmdREAD(1)->click();
        EXPECT_EQ(Heard(8).mid(1, 1), kptest::Hex(code[0] == '3' ? "03" : "04"));
        f().comDoOnce->click();
        EXPECT_EQ(Heard(8).mid(1, 1), kptest::Hex(code[0] == '3' ? "03" : "04"));
        EXPECT_TRUE(w->messages.empty());
    }
}

} // namespace
