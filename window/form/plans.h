#pragma once
// The window's request plans: the sensor's requests (proto/sensor/requests.h)
// from the texts typed into the form, with what the handlers need beside the
// frame: the message of a refusal and the step that refuses it, and how the
// reply is awaited (RecvKind, RecvLen, RThreshold).
#include "proto/sensor/requests.h"
#include "window/form/state.h"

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

// "单次": txtStationID, txtFunID, txtStartID, txtDataLength as typed; refused
// at step 2 (its checks 1 to 5, then a function code that writes).
RequestPlan PlanMeasureQuery(const ModbusFields& typed);

// "读出" of row Index: only a function code that writes is refused, before
// anything changes (refusedAt 0).
RequestPlan PlanParamRead(const ModbusFields& typed, int Index);

// "写入"/"设置" of row Index: "你输入的值有误!" for a value that cannot be
// sent, "你输入的设备地址格式有误!" for txtStationID, before anything changes.
RequestPlan PlanParamWrite(int Index, std::string_view valueText, std::string_view station);

// "执行": txtSetID(0) and txtSetID(1). refusedAt 1 and 2 are the numeric
// checks; from 4 on CmdText has been emptied (step 3).
RequestPlan PlanAddressChange(std::string_view oldText, std::string_view newText);

// "读地址": FA 25 02 00 00 01 99 FE, never refused.
RequestPlan PlanAddressQuery();

} // namespace kp
