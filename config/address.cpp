/*
 * Builds the two address requests, one that gives a device a new address and one that asks for it,
 * working on the form's fields and the shared ProgramState. Both record the kind and length of the
 * reply expected and call PrepareReceive, which turns receive events off. They then seal the frame
 * and set the receive threshold before SendIfOpen, so that events are on again when the answer
 * comes.
 */
#include "config/address.h"

#include "core/convert.h"
#include "core/requests.h"
#include "ui/frmmain.h"

namespace kp {

void AddressChange(FrmMain& f) {
    ProgramState& st = f.st;
    MSComm& MSComm1 = f.MSComm1;

    // 1.
    const std::optional<double> oldText = ParseNumber(f.txtSetID(0)->Text());
    if (!oldText) return f.MsgBox({"你输入的原设备地址格式有误!"});
    // 2.
    const std::optional<double> newText = ParseNumber(f.txtSetID(1)->Text());
    if (!newText) return f.MsgBox({"你输入的目标设备地址格式有误!"});
    // 3.
    st.CmdText.clear();
    // Fractions are floored before the range checks: 1.9 counts as 1, while 0.5 becomes 0 and is
    // refused.
    const double oldAddress = IntegerPart(*oldText);
    const double newAddress = IntegerPart(*newText);
    // 4.
    if (oldAddress < 1 || newAddress < 1) return f.MsgBox({"请指定正确的设备地址，正确值范围为1-249"});
    // 5.
    if (newAddress > 249) return f.MsgBox({"请指定正确的设备地址，正确值范围为1-249!"});
    // An old address past a byte cannot be sent: refused before anything changes.
    if (oldAddress > 255) return f.MsgBox({"请指定正确的设备地址，正确值范围为1-249"});
    // 6.
    st.RecvKind = RecvAddress;
    // 7.
    f.txtState->SetText("");
    // 8.
    PrepareReceive(f);
    // 9.
    Frame frame{};
    // The checks above keep both addresses within 1 to 255, so the casts lose nothing.
    frame[0] = static_cast<uint8_t>(oldAddress);
    frame[1] = 6;
    frame[2] = 0x0B;
    frame[3] = 0;
    frame[4] = 0;
    frame[5] = static_cast<uint8_t>(newAddress);
    // 10.
    SealFrame(frame, st.HiByte, st.LoByte);
    // 11.
    st.RecvLen = 6;
    // 12.
    st.CmdText += SentText(frame);
    // 13.
    MSComm1.SetRThreshold(st.RecvLen);
    // 14.
    f.txtCommand->SetText(st.CmdText);
    // 15.
    SendIfOpen(f, frame);
}

void AddressQuery(FrmMain& f) {
    ProgramState& st = f.st;
    MSComm& MSComm1 = f.MSComm1;

    // 1.
    f.txtState->SetText("");
    // 2.
    st.RecvKind = RecvAddress;
    // 3.
    st.CmdText.clear();
    // 4.
    PrepareReceive(f);
    // 5. Device 250, function 25h: whoever is on the line answers.
    Frame frame{};
    frame[0] = 0xFA;
    frame[1] = 0x25;
    frame[2] = 2;
    frame[3] = 0;
    frame[4] = 0;
    // This count also sizes the reply: RecvLen becomes 2 * 1 + 5 = 7.
    frame[5] = 1;
    // 6.
    SealFrame(frame, st.HiByte, st.LoByte);
    // 7.
    st.RecvLen = static_cast<int16_t>(2 * frame[5] + 5);
    // 8.
    st.CmdText += SentText(frame);
    // 9.
    MSComm1.SetRThreshold(6);
    // 10.
    f.txtCommand->SetText(st.CmdText);
    // 11.
    SendIfOpen(f, frame);
}

} // namespace kp
