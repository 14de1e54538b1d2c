/*
 * Brackets a request on the serial port: PrepareReceive comes before the frame is built,
 * SendIfOpen last. The caller must set a receive threshold in between, as PrepareReceive leaves it
 * at 0.
 */
#include "core/requests.h"

#include "ui/frmmain.h"

namespace kp {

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

void SendIfOpen(FrmMain& f, const Frame& frame) {
    if (f.MSComm1.PortOpen()) {
        f.imgConnected->ZOrderFront();
        f.MSComm1.Output(frame);
    } else {
        f.imgNotConnected->ZOrderFront();
    }
}

} // namespace kp
