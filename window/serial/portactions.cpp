// A step that fails is skipped and the action goes on with the next one.
#include "window/serial/portactions.h"

#include "proto/core/commset.h"
#include "proto/core/convert.h"
#include "window/ui/frmmain.h"
#include "window/ui/oserror.h"

namespace kp {

void OpenOnComm(FrmMain& f) {
    f.MSComm1.SetRThreshold(1);
    f.MSComm1.SetInputMode(1);
}

namespace {

// Steps 1 to 4, the same in both actions: close the port, give up without a
// selected item, move the control to the selected port and read it back.
bool TakeSelectedPort(FrmMain& f) {
    MSComm& MSComm1 = f.MSComm1;
    // 1. The port closes first.
    if (MSComm1.PortOpen()) MSComm1.SetPortOpen(false);
    // 2. A port must be picked.
    if (f.Combo1->ListIndex() == -1) {
        f.MsgBox({"请选择端口"});
        return false;
    }
    // 3. "COM5" at position 4 gives 5.
    MSComm1.SetCommPort(static_cast<int16_t>(f.Combo1->ListIndex() + 1));
    // 4. A refused number leaves the one the control holds.
    f.st.CommNum = MSComm1.CommPort();
    return true;
}

// Why comm.set was not saved, in words.
std::string SaveFailureText(const CommSetWriteResult& r) {
    if (r.notRegularFile) return "不是普通文件（是目录、管道或设备）";
    if (!r.dir.empty()) return "无法创建目录 " + r.dir + "（" + OsErrorText(r.error) + "）";
    return OsErrorText(r.error, r.text);
}

} // namespace

void PortSelection(FrmMain& f) {
    ProgramState& st = f.st;
    MSComm& MSComm1 = f.MSComm1;

    // 1. to 4. The picked port, read back from the control.
    if (!TakeSelectedPort(f)) return;
    // 5. The baud list is not read.
    MSComm1.SetSettings(SettingsText(st.CommRate));
    // 6. An open port stays as it is.
    if (MSComm1.PortOpen()) return;
    // 7. A port that is absent or held elsewhere stays closed, without a word.
    MSComm1.SetPortOpen(true);
    // 8. Every byte raises a receive event, in binary.
    OpenOnComm(f);
    // 9. Polling may send.
    st.PortReady = kTrue;
}

void SaveSettings(FrmMain& f) {
    ProgramState& st = f.st;
    MSComm& MSComm1 = f.MSComm1;

    // 1. to 4. The picked port, read back from the control.
    if (!TakeSelectedPort(f)) return;
    // 5. From the selected item, or the first item when none is; typed text is never read.
    const int picked = f.Combo2->ListIndex();
    const std::optional<double> rate = ParseNumber(f.Combo2->ListText(picked >= 0 ? picked : 0));
    if (rate && RoundHalfEven(*rate) >= -32768 && RoundHalfEven(*rate) <= 32767)
        st.CommRate = static_cast<int16_t>(RoundHalfEven(*rate));
    // 6. The line takes the rate.
    MSComm1.SetSettings(SettingsText(st.CommRate));
    // 7. A port still open is held by something else.
    if (MSComm1.PortOpen()) {
        f.MsgBox({"所选的串行端口已被其他设备所使用!", MsgIcon::Exclamation, "系统信息"});
        return;
    }
    // 8. Opened as the selection opens it.
    MSComm1.SetPortOpen(true);
    OpenOnComm(f);
    st.PortReady = kTrue;
    // 9. A file that cannot be written is reported, and the old one stays as it was.
    const CommSetWriteResult saved = WriteCommSet(f.CommSetPath(), st.CommNum, st.CommRate);
    if (!saved.ok()) {
        f.MsgBox({"串口设置未能保存到文件 " + f.CommSetPath() + "：" + SaveFailureText(saved),
                  MsgIcon::Exclamation, "系统信息"});
        return;
    }
    // 10. Saved.
    f.MsgBox({"串口设置保存成功", MsgIcon::None, "系统提示"});
}

} // namespace kp
