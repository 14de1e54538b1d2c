#include "measure/query.h"

#include "core/convert.h"
#include "core/requests.h"
#include "ui/frmmain.h"

namespace kp {

void SingleQuery(FrmMain& f) {
    ProgramState& st = f.st;
    MSComm& MSComm1 = f.MSComm1;

    // 1.
    st.CmdText.clear();
    // 2. The checks, in this order; the first that fails ends the query.
    const std::optional<double> station = ParseNumber(f.txtStationID->Text());
    if (!station) return f.MsgBox({"你输入的设备地址格式有误!"});
    const std::optional<double> fun = ParseNumber(f.txtFunID->Text());
    if (!fun) return f.MsgBox({"你输入的功能码格式有误!"});
    const std::optional<double> length = ParseNumber(f.txtDataLength->Text());
    if (!length) return f.MsgBox({"你输入的数据长度格式有误!"});
    const std::optional<double> start = ParseNumber(f.txtStartID->Text());
    if (!start) return f.MsgBox({"你输入的起始地址格式有误!"});
    const double count = IntegerPart(*length);
    if (count < 1 || count > 24) return f.MsgBox({"你输入的数据长度格式有误,正确的值应该为1-24!"});
    // 3.
    f.txtState->SetText("");
    // 4. Red until the reply renews the value.
    for (int i = 0; i <= 2; ++i)
        f.txtValue(i)->SetForeColor(QColor(255, 0, 0));
    // 5. From here a step that fails is skipped.
    // 6.
    if (!MSComm1.PortOpen()) return ReportPortClosed(f);
    // 7.
    f.ImgYellow->ZOrderFront();
    PrepareReceive(f);
    Frame frame{};
    // A value that does not fit in a byte leaves its byte at 0.
    frame[0] = ToByte(IntegerPart(*station)).value_or(0);
    frame[1] = ToByte(RoundHalfEven(*fun)).value_or(0);
    frame[2] = 0;
    frame[3] = ToByte(IntegerPart(*start)).value_or(0);
    frame[4] = 0;
    frame[5] = static_cast<uint8_t>(count);
    SealFrame(frame, st.HiByte, st.LoByte);
    st.RecvLen = static_cast<int16_t>(2 * frame[5] + 5);
    MSComm1.SetRThreshold(st.RecvLen);
    st.RecvKind = RecvMeasure;
    MSComm1.Output(frame);
    st.CmdText += SentText(frame);
    f.txtCommand->SetText(st.CmdText);
}

} // namespace kp
