#include "config/params.h"

#include "core/convert.h"
#include "core/requests.h"
#include "ui/frmmain.h"

namespace kp {

void ParamRead(FrmMain& f, int Index) {
    ProgramState& st = f.st;
    MSComm& MSComm1 = f.MSComm1;

    // 1.
    st.CmdText.clear();
    // 2.
    f.txtState->SetText("");
    // 3. From here a step that fails is skipped.
    // 4.
    st.ParamIndex = static_cast<int16_t>(Index);
    // 5.
    if (!MSComm1.PortOpen()) return ReportPortClosed(f);
    // 6.
    f.ImgYellow->ZOrderFront();
    PrepareReceive(f);
    Frame frame{};
    // A field that is no number, or does not fit in a byte, leaves its byte at 0.
    const std::optional<double> station = ParseNumber(f.txtStationID->Text());
    const std::optional<double> fun = ParseNumber(f.txtFunID->Text());
    const std::optional<double> start = ParseNumber(f.txtStartID->Text());
    if (station) frame[0] = ToByte(IntegerPart(*station)).value_or(0);
    if (fun) frame[1] = ToByte(RoundHalfEven(*fun)).value_or(0);
    frame[2] = 0;
    if (start) frame[3] = ToByte(IntegerPart(*start) + Index + 4).value_or(0);
    frame[4] = 0;
    frame[5] = 1;
    SealFrame(frame, st.HiByte, st.LoByte);
    st.RecvLen = static_cast<int16_t>(2 * frame[5] + 5);
    MSComm1.SetRThreshold(st.RecvLen);
    st.RecvKind = RecvParamRead;
    MSComm1.Output(frame);
    st.CmdText += SentText(frame);
    f.txtCommand->SetText(st.CmdText);
}

WriteWord ParamWriteWord(int Index, const std::string& valueText) {
    // 1. The value as a single-precision number.
    const std::optional<double> typed = ParseNumber(valueText);
    if (!typed) return {};
    float value = static_cast<float>(*typed);
    // 2.
    if (value > 65535.0f || value < -65535.0f) return {};
    // 3.
    if (Index == 0) value = static_cast<float>(value * 10000.0f);
    // 4. Row 3 takes the codes of the row's own text.
    if (Index == 3) {
        if (*typed == 1) value = 12;
        if (*typed == 2) value = 13;
        if (*typed == 4) value = 14;
        if (*typed == 8) value = 15;
    }
    // 5.
    if (value < 0) value = static_cast<float>(value + 65536.0f);
    const double word = RoundHalfEven(value);
    if (word < 0 || word > 65535) return {};
    return {false, static_cast<uint16_t>(word)};
}

void ParamWrite(FrmMain& f, int Index) {
    ProgramState& st = f.st;
    MSComm& MSComm1 = f.MSComm1;

    // 1. to 5. The data word; a value that cannot be sent is refused before anything changes.
    const WriteWord data = ParamWriteWord(Index, f.txtsetValue(Index)->Text());
    if (data.refused) return f.MsgBox({"你输入的值有误!"});
    const std::optional<double> station = ParseNumber(f.txtStationID->Text());
    if (!station || !ToByte(IntegerPart(*station))) return f.MsgBox({"你输入的设备地址格式有误!"});
    // 6.
    st.RecvKind = RecvParamWrite;
    // 7.
    st.CmdText.clear();
    // 8.
    f.txtState->SetText("");
    // 9.
    PrepareReceive(f);
    Frame frame{};
    // 10.
    frame[0] = *ToByte(IntegerPart(*station));
    // 11.
    frame[1] = 6;
    frame[2] = 0x0A;
    frame[3] = static_cast<uint8_t>(Index + 4);
    // 12. The data word, high byte first.
    frame[4] = static_cast<uint8_t>(data.word / 256);
    frame[5] = static_cast<uint8_t>(data.word % 256);
    // 13.
    SealFrame(frame, st.HiByte, st.LoByte);
    // 14.
    st.RecvLen = 6;
    // 15.
    st.CmdText += SentText(frame);
    // 16.
    MSComm1.SetRThreshold(6);
    // 17.
    f.txtCommand->SetText(st.CmdText);
    // 18.
    SendIfOpen(f, frame);
}

} // namespace kp
