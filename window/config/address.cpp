#include "window/config/address.h"

#include "window/ui/frmmain.h"
#include "window/ui/requests.h"

namespace kp {

void AddressChange(FrmMain& f) {
    ProgramState& st = f.st;
    const RequestPlan plan = PlanAddressChange(f.txtSetID(0)->Text(), f.txtSetID(1)->Text());

    // 1. and 2. Both addresses must be numbers.
    if (plan.Refused() && plan.refusedAt <= 2) return f.MsgBox({plan.refusal});
    // 3. No sent text until the frame is built.
    st.CmdText.clear();
    // 4. and 5., and an old address past a byte.
    if (plan.Refused()) return f.MsgBox({plan.refusal});
    // 6. The reply carries the address.
    st.RecvKind = plan.RecvKind;
    // 7. The reply box shows this request's reply only.
    f.txtState->SetText("");
    // 8. The receive side emptied and quiet.
    PrepareReceive(f);
    // 9. to 15. The planned frame.
    ShowAndSendIfOpen(f, plan);
}

void AddressQuery(FrmMain& f) {
    ProgramState& st = f.st;
    const RequestPlan plan = PlanAddressQuery();

    // 1. The reply box shows this request's reply only.
    f.txtState->SetText("");
    // 2. The reply carries the address.
    st.RecvKind = plan.RecvKind;
    // 3. No sent text until the frame is built.
    st.CmdText.clear();
    // 4. The receive side emptied and quiet.
    PrepareReceive(f);
    // 5. to 11. The fixed frame.
    ShowAndSendIfOpen(f, plan);
}

} // namespace kp
