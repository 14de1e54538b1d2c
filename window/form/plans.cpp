/*
 * Turns the texts typed into the form into a plan that is either refused or ready to send. Each
 * planner lets the sensor's request builder check and seal the frame, then either translates its
 * refusal into the form's message and step number, or copies the frame and sets how the reply is
 * awaited. A refused plan keeps its zeroed frame and RecvNone, so test Refused() before using the
 * rest.
 */
#include "window/form/plans.h"

namespace kp {

namespace {

// A read that would send a write: refused, worded as the form's other refusals.
constexpr const char* kWriteCodeRefused = "你输入的功能码有误,读取时不能使用写入功能码5、6、15、16!";

RequestPlan Refuse(int step, std::string message) {
    RequestPlan plan;
    // Refused() looks only at whether this text is empty, so an empty message would pass as a plan
    // to send.
    plan.refusal = std::move(message);
    plan.refusedAt = step;
    return plan;
}

// A read's reply arms the receive event at RecvLen = 2 x register count + 5,
// the form's own rule, whatever the function code typed.
RequestPlan AwaitRead(const Frame& frame, int16_t RecvKind) {
    RequestPlan plan;
    plan.frame = frame;
    plan.RecvKind = RecvKind;
    // Byte 5 is the low byte of the register count: 24 registers give 2 x 24 + 5 = 53 bytes.
    plan.RecvLen = static_cast<int16_t>(2 * frame[5] + 5);
    plan.RThreshold = plan.RecvLen;
    return plan;
}

} // namespace

RequestPlan PlanMeasureQuery(const ModbusFields& typed) {
    const Request r = MeasureRequest(typed);
    if (r.refusal) {
        switch (r.refusal->field) {
        case Field::Station:
            return Refuse(1, "你输入的设备地址格式有误!");
        case Field::Function:
            if (r.refusal->problem == Problem::NotARead) return Refuse(2, kWriteCodeRefused);
            return Refuse(2, "你输入的功能码格式有误!");
        case Field::Start:
            return Refuse(4, "你输入的起始地址格式有误!");
        default: // the count
            // One field, two steps: text that is no number stops at step 3, a count out of range
            // at step 5.
            if (r.refusal->problem == Problem::NotANumber) return Refuse(3, "你输入的数据长度格式有误!");
            return Refuse(5, "你输入的数据长度格式有误,正确的值应该为1-24!");
        }
    }
    return AwaitRead(r.frame, RecvMeasure);
}

RequestPlan PlanParamRead(const ModbusFields& typed, int Index) {
    const Request r = ParamReadRequest(typed, Index);
    // The message is fixed, so it fits only while a writing function code is the one refusal
    // ParamReadRequest gives.
    if (r.refusal) return Refuse(0, kWriteCodeRefused);
    return AwaitRead(r.frame, RecvParamRead);
}

RequestPlan PlanParamWrite(int Index, std::string_view valueText, std::string_view station) {
    const Request r = ParamWriteRequest(Index, valueText, station);
    if (r.refusal) {
        if (r.refusal->field == Field::Value) return Refuse(2, "你输入的值有误!");
        return Refuse(10, "你输入的设备地址格式有误!");
    }
    RequestPlan plan;
    plan.frame = r.frame;
    plan.RecvKind = RecvParamWrite;
    plan.RecvLen = 6; // the window waits for 6 of the echo's 8 bytes
    plan.RThreshold = 6;
    return plan;
}

RequestPlan PlanAddressChange(std::string_view oldText, std::string_view newText) {
    const Request r = AddressChangeRequest(oldText, newText);
    if (r.refusal) {
        const Refusal why = *r.refusal;
        if (why == Refusal{Field::OldAddress, Problem::NotANumber})
            return Refuse(1, "你输入的原设备地址格式有误!");
        if (why == Refusal{Field::NewAddress, Problem::NotANumber})
            return Refuse(2, "你输入的目标设备地址格式有误!");
        if (why == Refusal{Field::NewAddress, Problem::TooLarge})
            return Refuse(5, "请指定正确的设备地址，正确值范围为1-249!");
        // Below 1, or an old address past a byte.
        return Refuse(why.problem == Problem::TooSmall ? 4 : 5, "请指定正确的设备地址，正确值范围为1-249");
    }
    RequestPlan plan;
    plan.frame = r.frame;
    plan.RecvKind = RecvAddress;
    plan.RecvLen = 6;
    plan.RThreshold = plan.RecvLen;
    return plan;
}

RequestPlan PlanAddressQuery() {
    RequestPlan plan;
    plan.frame = AddressQueryFrame();
    plan.RecvKind = RecvAddress;
    // The query's byte 5 is 1, so RecvLen is 2 x 1 + 5 = 7, yet the receive event is armed at 6,
    // one byte sooner.
    plan.RecvLen = static_cast<int16_t>(2 * plan.frame[5] + 5);
    plan.RThreshold = 6;
    return plan;
}

} // namespace kp
