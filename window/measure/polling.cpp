#include "window/measure/polling.h"

#include "proto/core/convert.h"
#include "window/measure/query.h"
#include "window/ui/frmmain.h"
#include "window/ui/requests.h"

namespace kp {

namespace {

// A query refused again for the same reason and the same typed texts shows
// its message once: a box at every tick would keep the user from 停止 and
// from the field to mend. The first tick after the input changed sends.
bool RefusedAgain(FrmMain& f) {
    const ModbusFields typed = TypedModbusFields(f);
    const RequestPlan plan = PlanMeasureQuery(typed);
    if (!plan.Refused()) {
        f.tickRefusalShown.clear();
        return false;
    }
    const std::string key =
        plan.refusal + '\n' + typed.station + '\n' + typed.function + '\n' + typed.start + '\n' + typed.count;
    if (key == f.tickRefusalShown) return true;
    f.tickRefusalShown = key;
    return false;
}

} // namespace

void StartPolling(FrmMain& f) {
    f.tickRefusalShown.clear();
    // 1. to 3. The counters restart before the period is checked.
    f.lblCounter->SetCaption("1");
    f.st.EventCount = 1;
    f.lblErrCounter->SetCaption("1");
    // 4. The period must be a number.
    const std::optional<double> period = ParseNumber(f.txtTimerSet->Text());
    if (!period) return f.MsgBox({"你输入的定时时长格式有误，应该为数字，值范围为100-60000!"});
    // 5. ... from 50 to 60000 ms.
    if (IntegerPart(*period) > 60000 || IntegerPart(*period) < 50)
        return f.MsgBox({"你输入的定时时长格式有误，应该为数字，值范围为50-60000!"});
    // 6. The nearest whole millisecond.
    f.Timer2->SetInterval(static_cast<int>(RoundHalfEven(*period)));
    // 7. The ticks begin.
    f.Timer2->SetEnabled(true);
}

void PollTick(FrmMain& f) {
    // One request at a time on the line: a tick that comes while the last
    // request still waits for its reply (the machine stalled, the sensor is
    // slow or silent) is skipped, never queued, and counted by the monitor.
    if (f.monitor.Waiting()) return f.monitor.CountSkipped();
    // 1. A length that is no number becomes 1.
    if (!IsNumeric(f.txtDataLength->Text())) f.txtDataLength->SetText("1");
    // 2. The caption is the only copy of the count, and always a number.
    if (ParseNumber(f.lblCounter->Caption()).value_or(0) > 65535) f.lblCounter->SetCaption("0");
    // 3. Nothing is sent once a request found the port closed.
    if (f.st.PortReady == kFalse) return;
    // 4. The tick is counted.
    const double counter = ParseNumber(f.lblCounter->Caption()).value_or(0);
    f.lblCounter->SetCaption(PlainDecimal(static_cast<long long>(counter) + 1));
    // 5. A refusal shown already is not shown again: the query ends at its step 1.
    if (RefusedAgain(f)) {
        f.st.CmdText.clear();
        return;
    }
    SingleQuery(f);
}

void StopPolling(FrmMain& f) {
    f.Timer2->SetEnabled(false);
}

} // namespace kp
