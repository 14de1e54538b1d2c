#pragma once
// The request plans: from the texts typed into the window to the frame that
// goes out, with the reply it prepares for, or the first refusal. Plain
// logic with no line and no window; the handlers apply a plan in the order
// of their steps, and the command line and the scan build their requests
// from the same plans.
#include "proto/core/state.h"
#include "proto/modbus/frame.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kp {

struct RequestPlan {
    std::string refusal;         // the message of the first check that failed; "" when none
    int refusedAt = 0;           // the step of that check
    Frame frame{};               // sealed: bytes 6 and 7 hold the CRC, low-order byte first
    int16_t RecvKind = RecvNone; // how the reply is decoded
    int16_t RecvLen = 0;         // the expected reply length
    int16_t RThreshold = 0;      // the receive threshold that waits for the reply
    bool Refused() const { return !refusal.empty(); }
};

// The four fields of "MODBUS设置" as typed.
struct ModbusFields {
    std::string station; // txtStationID
    std::string fun;     // txtFunID
    std::string start;   // txtStartID
    std::string length;  // txtDataLength
};

// "单次": checked in this order, the first failure refuses (step 2). A field
// that does not fit in a byte goes out as 0.
RequestPlan PlanMeasureQuery(const ModbusFields& typed);

// "读出" of row Index: nothing is refused; a field that is no number or does
// not fit in a byte goes out as 0. The length field is not read.
RequestPlan PlanParamRead(const ModbusFields& typed, int Index);

// The data word a parameter write sends for the value text of row Index, or
// nothing when the text is no number or the value does not fit in 16 bits.
// Works in single precision like the sensor's own tools: row 0 is scaled by
// 10000, row 3 maps 1, 2, 4, 8 to its codes 12 to 15, negative values wrap.
struct WriteWord {
    bool refused = true;
    uint16_t word = 0;
};
WriteWord ParamWriteWord(int Index, std::string_view valueText);

// "写入"/"设置" of row Index: a value that cannot be sent is refused with
// "你输入的值有误!", a device address that is no number or past a byte with
// "你输入的设备地址格式有误!", before anything changes.
RequestPlan PlanParamWrite(int Index, std::string_view valueText, std::string_view station);

// "执行": old address txtSetID(0), new address txtSetID(1). refusedAt 1 and 2
// are the numeric checks; from 4 on CmdText has been emptied (step 3).
RequestPlan PlanAddressChange(std::string_view oldText, std::string_view newText);

// "读地址": FA 25 02 00 00 01 99 FE, never refused.
RequestPlan PlanAddressQuery();

} // namespace kp
