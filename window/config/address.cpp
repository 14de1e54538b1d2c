#include "window/config/address.h"

#include "window/ui/frmmain.h"
#include "window/ui/requests.h"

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
    // 9. to 15. The planned frame.
    ShowAndSendIfOpen(f, plan);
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
    // 5. to 11. The fixed frame.
    ShowAndSendIfOpen(f, plan);
}

} // namespace kp
