/*
 * Sends planned requests through the window's serial control. Both send paths put the CRC into the
 * shared state, set the receive threshold before the frame goes out, and append the sent text to
 * CmdText; the frame itself is written as the plan holds it.
 */
#include "window/ui/requests.h"

#include "window/ui/frmmain.h"

namespace kp {

ModbusFields TypedModbusFields(const FrmMain& f) {
    return {f.txtStationID->Text(), f.txtFunID->Text(), f.txtStartID->Text(), f.txtDataLength->Text()};
}

void PrepareReceive(FrmMain& f) {
    f.MSComm1.SetInBufferCount(0);
    f.MSComm1.SetInputLen(0);
    f.MSComm1.SetInputMode(1);
    f.MSComm1.SetRThreshold(0);
}

void ReportPortClosed(FrmMain& f) {
    f.MsgBox({"打开串口出错，请确定串口是否已被占用"});
    f.imgNotConnected->ZOrderFront();
    f.st.PortReady = kFalse;
}

void TakeCrc(FrmMain& f, const RequestPlan& plan) {
    Crc16(plan.frame, 5, f.st);
}

namespace {

// Writes the frame; its reply is awaited when it went out.
void Write(FrmMain& f, const RequestPlan& plan) {
    // Cleared first, so a write that fails leaves no request awaited, not even the previous one.
    f.awaited.reset();
    if (f.MSComm1.Output(plan.frame) == CommStatus::Ok) f.awaited = {plan.frame, f.monitor.LastRequestId()};
}

} // namespace

void SealArmAndSend(FrmMain& f, const RequestPlan& plan) {
    ProgramState& st = f.st;
    TakeCrc(f, plan);
    st.RecvLen = plan.RecvLen;
    f.MSComm1.SetRThreshold(st.RecvLen);
    st.RecvKind = plan.RecvKind;
    Write(f, plan);
    st.CmdText += SentText(plan.frame);
    f.txtCommand->SetText(st.CmdText);
}

void ShowAndSendIfOpen(FrmMain& f, const RequestPlan& plan) {
    ProgramState& st = f.st;
    TakeCrc(f, plan);
    st.RecvLen = plan.RecvLen;
    // Appended before the port is tested, so the text also shows a frame that a closed port keeps
    // from being written.
    st.CmdText += SentText(plan.frame);
    f.MSComm1.SetRThreshold(plan.RThreshold);
    f.txtCommand->SetText(st.CmdText);
    if (f.MSComm1.PortOpen()) {
        f.imgConnected->ZOrderFront();
        Write(f, plan);
    } else {
        f.imgNotConnected->ZOrderFront();
        f.awaited.reset();
    }
}

} // namespace kp
