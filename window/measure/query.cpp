#include "window/measure/query.h"

#include "window/ui/frmmain.h"
#include "window/ui/requests.h"

namespace kp {

void SingleQuery(FrmMain& f) {
    ProgramState& st = f.st;
    const RequestPlan plan = PlanMeasureQuery(TypedModbusFields(f));

    // 1. No sent text until a frame is built.
    st.CmdText.clear();
    // 2. The first check that fails ends the query.
    if (plan.Refused()) return f.MsgBox({plan.refusal});
    // 3. The reply box shows this request's reply only.
    f.txtState->SetText("");
    // 4. Red until the reply renews the value.
    for (int i = 0; i <= 2; ++i)
        f.txtValue(i)->SetForeColor(QColor(255, 0, 0));
    // 5. From here a step that fails is skipped.
    // 6. A closed port is reported and sends nothing.
    if (!f.MSComm1.PortOpen()) return ReportPortClosed(f);
    // 7.1 to 7.5. The yellow lamp, and the receive side emptied and quiet.
    f.ImgYellow->ZOrderFront();
    PrepareReceive(f);
    // 7.6 to 7.18: the planned frame; a field that does not fit in a byte went in as 0.
    SealArmAndSend(f, plan);
}

} // namespace kp
