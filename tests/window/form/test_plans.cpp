// The window's request plans: every refusal with its message and step, in
// their order, and every field of the five frames with how the reply is awaited.
#include "proto/modbus/frame.h"
#include "window/form/plans.h"

#include <gtest/gtest.h>

namespace {

// The expected frames in the tables end at the last byte, so the one character SentText leaves
// after it is cut off. pop_back needs a non-empty text: pass a frame that holds bytes, not the
// empty one of a refused plan.
std::string Hex(const kp::Frame& frame) {
    std::string text = kp::SentText(frame);
    text.pop_back();
    return text;
}

// Four texts of the same type, in the order station, function, start, length: a swapped pair still
// compiles and shows up only as a wrong step or frame.
kp::ModbusFields Fields(const char* station, const char* fun, const char* start, const char* length) {
    return {station, fun, start, length};
}

TEST(PlanMeasureQuery, RefusesTheFirstFailingCheckInItsOrder) {
    struct Case {
        kp::ModbusFields typed;
        int step;
        const char* message;
    };
    // Early rows leave the later fields bad too, so the message proves which check came first:
    // length format before start format, then the length range, and the write codes last. So
    // function 6 with length -1 stops at step 5, but with length 3 at step 2; the step is not the
    // position in the sequence. A length of 0.5 counts as 0, and function 15.5 rounds to 16.
    const Case table[] = {
        {Fields("x", "x", "x", "x"), 1, "你输入的设备地址格式有误!"},
        {Fields("1", "", "x", "x"), 2, "你输入的功能码格式有误!"},
        {Fields("1", "3", "x", "x"), 3, "你输入的数据长度格式有误!"},
        {Fields("1", "3", "x", "25"), 4, "你输入的起始地址格式有误!"},
        {Fields("1", "3", "0", "25"), 5, "你输入的数据长度格式有误,正确的值应该为1-24!"},
        {Fields("1", "3", "0", "0.5"), 5, "你输入的数据长度格式有误,正确的值应该为1-24!"},
        {Fields("1", "3", "0", "-1"), 5, "你输入的数据长度格式有误,正确的值应该为1-24!"},
        {Fields("1", "6", "0", "-1"), 5, "你输入的数据长度格式有误,正确的值应该为1-24!"},
        {Fields("1", "6", "0", "3"), 2, "你输入的功能码有误,读取时不能使用写入功能码5、6、15、16!"},
        {Fields("1", "15.5", "0", "3"), 2, "你输入的功能码有误,读取时不能使用写入功能码5、6、15、16!"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.message);
        const kp::RequestPlan plan = kp::PlanMeasureQuery(c.typed);
        EXPECT_EQ(plan.refusal, c.message);
        EXPECT_EQ(plan.refusedAt, c.step);
    }
}

TEST(PlanMeasureQuery, FramesEveryFieldAndArmsForTheReply) {
    struct Case {
        kp::ModbusFields typed;
        const char* frame;
        // 2 * count + 5: address, function, byte count and two CRC bytes around the registers, so
        // 3 registers give 11 and 24 give 53.
        int RecvLen;
    };
    const Case table[] = {
        {Fields("1", "3", "0", "3"), "01 03 00 00 00 03 05 CB", 11},
        {Fields("1", "3", "0", "24.9"), "01 03 00 00 00 18 45 C0", 53},
        {Fields("300", "3", "0", "1"), "00 03 00 00 00 01 85 DB", 7}, // address past a byte: 0
        {Fields("-1", "3", "0", "1"), "00 03 00 00 00 01 85 DB", 7},  // below 0: 0
        {Fields("1", "3.5", "0", "1"), "01 04 00 00 00 01 31 CA", 7}, // nearest, half to even
        {Fields("1", "2.5", "0", "1"), "01 02 00 00 00 01 B9 CA", 7}, // nearest, half to even
        {Fields("1", "256", "0", "1"), "01 00 00 00 00 01 C0 0A", 7}, // function past a byte: 0
        {Fields("1", "3", "256", "1"), "01 03 00 00 00 01 84 0A", 7}, // start past a byte: 0
        {Fields("2.9", "4", "2", "2"), "02 04 00 02 00 02 D0 38", 9}, // integer part
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.frame);
        const kp::RequestPlan plan = kp::PlanMeasureQuery(c.typed);
        // Fatal, because Hex below needs a frame with bytes in it.
        ASSERT_FALSE(plan.Refused());
        EXPECT_EQ(Hex(plan.frame), c.frame);
        EXPECT_EQ(plan.RecvKind, kp::RecvMeasure);
        EXPECT_EQ(plan.RecvLen, c.RecvLen);
        EXPECT_EQ(plan.RThreshold, c.RecvLen);
    }
}

TEST(PlanParamRead, RefusesOnlyWriteCodesAndSendsZeroForWhatDoesNotFit) {
    struct Case {
        kp::ModbusFields typed;
        int row;
        const char* frame;
    };
    // The register asked for is start + row + 4, so start 0 and row 5 give 0009, and 1.7 with row
    // 1 gives 1 + 1 + 4 = 6. The count stays one register whatever the length field says, even
    // "x". An unreadable start makes the whole register 0, not row + 4.
    const Case table[] = {
        {Fields("1", "3", "0", "x"), 0, "01 03 00 04 00 01 C5 CB"},
        {Fields("1", "3", "0", "3"), 5, "01 03 00 09 00 01 54 08"},
        {Fields("x", "x", "x", "x"), 2, "00 00 00 00 00 01 C1 DB"},
        {Fields("1", "3", "250", "3"), 2, "01 03 00 00 00 01 84 0A"}, // 250 + 2 + 4 past a byte
        {Fields("1", "3", "-4", "3"), 0, "01 03 00 00 00 01 84 0A"},
        {Fields("1", "3.5", "1.7", "3"), 1, "01 04 00 06 00 01 D1 CB"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.frame);
        const kp::RequestPlan plan = kp::PlanParamRead(c.typed, c.row);
        EXPECT_FALSE(plan.Refused());
        EXPECT_EQ(Hex(plan.frame), c.frame);
        EXPECT_EQ(plan.RecvKind, kp::RecvParamRead);
        EXPECT_EQ(plan.RecvLen, 7);
        EXPECT_EQ(plan.RThreshold, 7);
    }
    for (const char* code : {"5", "6", "15", "16"}) {
        const kp::RequestPlan plan = kp::PlanParamRead(Fields("1", code, "0", "3"), 0);
        EXPECT_EQ(plan.refusal, "你输入的功能码有误,读取时不能使用写入功能码5、6、15、16!") << code;
        EXPECT_EQ(plan.frame, kp::Frame{}) << "nothing to send";
    }
}

TEST(PlanParamWrite, RefusesValueThenAddressAndFramesTheRest) {
    struct Case {
        int row;
        const char* value;
        const char* station;
        const char* refusal; // "" when the frame below goes out
        const char* frame;
    };
    // Row 0 is sent times 10000: 1.0000 becomes 2710h, while 6.5536 would be 65536, one more than
    // a register holds. Row 2 sends 1000 as it is, -1 in row 1 becomes FFFF, and row 3 turns 2
    // into 000D. The low byte of the register is row + 4. A station outside a byte is refused
    // here, where the read plans send 0.
    const Case table[] = {
        {0, "1.0000", "1", "", "01 06 0A 04 27 10 D1 EF"}, {2, "1000", "1", "", "01 06 0A 06 03 E8 6A AD"},
        {1, "-1", "1", "", "01 06 0A 05 FF FF 9B A3"},     {3, "2", "255", "", "FF 06 0A 07 00 0D EF C8"},
        {0, "6.5536", "x", "你输入的值有误!", ""},         {2, "abc", "1", "你输入的值有误!", ""},
        {2, "5", "x", "你输入的设备地址格式有误!", ""},    {2, "5", "256", "你输入的设备地址格式有误!", ""},
        {2, "5", "-1", "你输入的设备地址格式有误!", ""},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.value) + " at " + c.station);
        const kp::RequestPlan plan = kp::PlanParamWrite(c.row, c.value, c.station);
        EXPECT_EQ(plan.refusal, c.refusal);
        // A refused plan has no frame to compare; one refused by mistake has already failed the
        // check above.
        if (plan.Refused()) continue;
        EXPECT_EQ(Hex(plan.frame), c.frame);
        EXPECT_EQ(plan.RecvKind, kp::RecvParamWrite);
        // The echo of a single register write is eight bytes; six are all of it but the CRC.
        EXPECT_EQ(plan.RecvLen, 6);
        EXPECT_EQ(plan.RThreshold, 6);
    }
}

TEST(PlanAddressChange, RefusalsInOrderAndTheFrame) {
    struct Case {
        const char* oldText;
        const char* newText;
        int step; // 0: sent
        const char* result;
    };
    // Both addresses share step 4 for the lower bound and step 5 for the upper, but the upper
    // bounds differ: 250 passes as the old address and is refused as the new one. At step 5 only
    // the closing "!" tells a bad new address from a bad old one. Equal addresses are still sent.
    const Case table[] = {
        {"x", "y", 1, "你输入的原设备地址格式有误!"},
        {"1", "y", 2, "你输入的目标设备地址格式有误!"},
        {"0", "5", 4, "请指定正确的设备地址，正确值范围为1-249"},
        {"1", "-1", 4, "请指定正确的设备地址，正确值范围为1-249"},
        {"1", "250", 5, "请指定正确的设备地址，正确值范围为1-249!"},
        {"256", "2", 5, "请指定正确的设备地址，正确值范围为1-249"},
        {"1", "1", 0, "01 06 0B 00 00 01 4A 2E"},
        {"1", "2", 0, "01 06 0B 00 00 02 0A 2F"},
        {"1", "2.9", 0, "01 06 0B 00 00 02 0A 2F"},
        {"250", "249", 0, "FA 06 0B 00 00 F9 5E 27"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.oldText) + " -> " + c.newText);
        const kp::RequestPlan plan = kp::PlanAddressChange(c.oldText, c.newText);
        EXPECT_EQ(plan.refusedAt, c.step);
        if (c.step != 0) {
            EXPECT_EQ(plan.refusal, c.result);
            continue;
        }
        EXPECT_EQ(Hex(plan.frame), c.result);
        EXPECT_EQ(plan.RecvKind, kp::RecvAddress);
        // DecodeAddress takes the new address from byte 5 of the echo, so six bytes are enough.
        EXPECT_EQ(plan.RecvLen, 6);
        EXPECT_EQ(plan.RThreshold, 6);
    }
}

TEST(PlanAddressQuery, IsTheFixedFrame) {
    const kp::RequestPlan plan = kp::PlanAddressQuery();
    EXPECT_FALSE(plan.Refused());
    EXPECT_EQ(Hex(plan.frame), "FA 25 02 00 00 01 99 FE");
    EXPECT_EQ(plan.RecvKind, kp::RecvAddress);
    EXPECT_EQ(plan.RecvLen, 7);
    // One less than RecvLen, unlike the other plans; the address in this reply is byte 3, so six
    // bytes already hold it.
    EXPECT_EQ(plan.RThreshold, 6);
}

} // namespace
