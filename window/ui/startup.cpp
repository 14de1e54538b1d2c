#include "window/ui/startup.h"

#include "proto/core/commset.h"
#include "proto/core/convert.h"
#include "window/ui/frmmain.h"

namespace kp {

void StartUp(FrmMain& f) {
    ProgramState& st = f.st;
    MSComm& MSComm1 = f.MSComm1;

    // 1. The picture box is shown.
    f.PictureShow->SetVisible();
    // 2. A missing or unreadable comm.set, or a field that is no 16-bit integer, reads as 0.
    const CommSettings saved = ReadCommSet(f.CommSetPath());
    st.CommNum = saved.CommNum;
    st.CommRate = saved.CommRate;
    // 3. The device address starts at 1.
    f.txtStationID->SetText("1");
    // 4. A number the control refuses leaves it at the port it holds.
    MSComm1.SetCommPort(st.CommNum);
    // 5. Binary input, every waiting byte at once, both buffers empty, no send events.
    MSComm1.SetInputMode(1);
    MSComm1.SetInputLen(0);
    MSComm1.SetInBufferCount(0);
    MSComm1.SetOutBufferCount(0);
    MSComm1.SetSThreshold(0);
    MSComm1.SetRThreshold(1);
    MSComm1.SetInputMode(1);
    // 6. No saved rate is 9600.
    if (st.CommRate == 0) st.CommRate = 9600;
    // 7. Refused settings leave the control's previous ones.
    MSComm1.SetSettings(SettingsText(st.CommRate));
    // 8. Each item in a test of its own.
    for (int i = 0; i <= 3; ++i) {
        const std::optional<double> rate = ParseNumber(f.Combo2->ListText(i));
        if (rate && *rate == st.CommRate) f.Combo2->SetListIndex(i);
    }
    // 9. Selecting the item runs the port-selection action.
    const std::string wanted = "COM" + PlainDecimal(st.CommNum);
    for (int position = 0; position <= 24; ++position) {
        if (f.Combo1->ListText(position) == wanted) {
            f.Combo1->SetListIndex(position);
            break;
        }
    }
    // 10. A reply of 11 bytes: three registers.
    st.RecvLen = 11;
    // 11. The receive event waits for it.
    MSComm1.SetRThreshold(11);
}

} // namespace kp
