#include "config/address.h"

#include "ui/frmmain.h"
#include "ui/requests.h"

namespace kp {

void AddressChange(FrmMain& f) {
    ProgramState& st = f.st;
    const RequestPlan plan = PlanAddressChange(f.txtSetID(0)->Text(), f.txtSetID(1)->Text());

    // 1. and 2.
    if (plan.Refused() && plan.refusedAt <= 2) return f.MsgBox({plan.refusal});
    // 3.
    st.CmdText.clear();
    // 4. and 5., and an old address past a byte.
    if (plan.Refused()) return f.MsgBox({plan.refusal});
    // 6.
    st.RecvKind = plan.RecvKind;
    // 7.
    f.txtState->SetText("");
    // 8.
    PrepareReceive(f);
    // 9. and 10.
    TakeCrc(f, plan);
    // 11.
    st.RecvLen = plan.RecvLen;
    // 12.
    st.CmdText += SentText(plan.frame);
    // 13.
    f.MSComm1.SetRThreshold(st.RecvLen);
    // 14.
    f.txtCommand->SetText(st.CmdText);
    // 15.
    SendIfOpen(f, plan.frame);
}

void AddressQuery(FrmMain& f) {
    ProgramState& st = f.st;
    const RequestPlan plan = PlanAddressQuery();

    // 1.
    f.txtState->SetText("");
    // 2.
    st.RecvKind = plan.RecvKind;
    // 3.
    st.CmdText.clear();
    // 4.
    PrepareReceive(f);
    // 5. and 6.
    TakeCrc(f, plan);
    // 7.
    st.RecvLen = plan.RecvLen;
    // 8.
    st.CmdText += SentText(plan.frame);
    // 9.
    f.MSComm1.SetRThreshold(plan.RThreshold);
    // 10.
    f.txtCommand->SetText(st.CmdText);
    // 11.
    SendIfOpen(f, plan.frame);
}

} // namespace kp
