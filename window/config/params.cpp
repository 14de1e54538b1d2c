#include "window/config/params.h"

#include "window/ui/frmmain.h"
#include "window/ui/requests.h"

namespace kp {

void ParamRead(FrmMain& f, int Index) {
    ProgramState& st = f.st;
    const RequestPlan plan = PlanParamRead(TypedModbusFields(f), Index);

    // A function code that writes is refused before anything changes.
    if (plan.Refused()) return f.MsgBox({plan.refusal});
    // 1. No sent text until a frame is built.
    st.CmdText.clear();
    // 2. The reply box shows this request's reply only.
    f.txtState->SetText("");
    // 3. From here a step that fails is skipped.
    // 4. The row the reply goes to, also when the port is closed.
    st.ParamIndex = static_cast<int16_t>(Index);
    // 5. A closed port is reported and sends nothing.
    if (!f.MSComm1.PortOpen()) return ReportPortClosed(f);
    // 6.1 to 6.5. The yellow lamp, and the receive side emptied and quiet.
    f.ImgYellow->ZOrderFront();
    PrepareReceive(f);
    // 6.6 to 6.18: a field that is no number, or does not fit in a byte, went in as 0.
    SealArmAndSend(f, plan);
}

void ParamWrite(FrmMain& f, int Index) {
    ProgramState& st = f.st;
    const RequestPlan plan = PlanParamWrite(Index, f.txtsetValue(Index)->Text(), f.txtStationID->Text());

    // 1. to 5. A value or an address that cannot be sent is refused before anything changes.
    if (plan.Refused()) return f.MsgBox({plan.refusal});
    // 6. The echo is shown only.
    st.RecvKind = plan.RecvKind;
    // 7. No sent text until the frame is built.
    st.CmdText.clear();
    // 8. The reply box shows this request's reply only.
    f.txtState->SetText("");
    // 9. The receive side emptied and quiet.
    PrepareReceive(f);
    // 10. to 18. The planned frame.
    ShowAndSendIfOpen(f, plan);
}

} // namespace kp
