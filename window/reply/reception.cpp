// A step that fails is skipped; the handler never shows a message.
#include "window/reply/reception.h"

#include "proto/core/convert.h"
#include "proto/modbus/frame.h"
#include "window/form/decoders.h"
#include "window/ui/frmmain.h"

namespace kp {

namespace {

void MeasurementDecoder(FrmMain& f, const std::vector<uint8_t>& bytes) {
    const MeasureDecoded d = DecodeMeasure(bytes, f.txtStartID->Text(), f.st.RecvLen, f.st.EventCount);
    for (const SlotWrite& w : d.writes) {
        if (TextBox* box = f.txtValue(w.slot)) { // slots without a box change nothing
            box->SetText(w.text);
            box->SetForeColor(Qt::black);
        }
    }
    if (d.eventCountRaised) f.lblErrCounter->SetCaption(PlainDecimal(f.st.EventCount));
}

void ParameterDecoder(FrmMain& f, const std::vector<uint8_t>& bytes) {
    if (TextBox* box = f.txtsetValue(f.st.ParamIndex)) box->SetText(DecodeParam(bytes, f.st.ParamIndex));
}

void AddressDecoder(FrmMain& f, const std::vector<uint8_t>& bytes) {
    if (const std::optional<std::string> address = DecodeAddress(bytes)) {
        f.txtSetID(0)->SetText(*address);
        f.txtStationID->SetText(*address);
    }
}

// The first receive event after a request takes its reply: bytes after it
// (late, or nobody's), and a reply that fails its checks, renew nothing; the
// link monitor's result line says what they were.
bool IsAwaitedReply(FrmMain& f, const std::vector<uint8_t>& bytes) {
    if (!f.awaited) return false;
    const Frame request = f.awaited->request;
    f.awaited.reset();
    return ReplyRenews(request, bytes);
}

} // namespace

void ReplyReception(FrmMain& f) {
    ProgramState& st = f.st;
    MSComm& MSComm1 = f.MSComm1;

    // 1. Every event counts, whatever its kind.
    CountEvent(st.EventCount);
    f.lblErrCounter->SetCaption(PlainDecimal(st.EventCount));
    // 2. Only a receive event goes on.
    if (MSComm1.CommEvent() != kCommEvReceive) return;
    // 3. Every waiting byte.
    const std::vector<uint8_t> bytes = MSComm1.Input();
    // 4. What is left in the buffer goes.
    MSComm1.SetInBufferCount(0);
    // 5. and 6. The bytes in hex, a space before each.
    f.txtState->SetText(ReceivedText(bytes));
    // 7. Decoded as the last request asked, when the bytes are its reply.
    const bool renews = IsAwaitedReply(f, bytes);
    switch (st.RecvKind) {
    case RecvMeasure:
        if (renews) MeasurementDecoder(f, bytes);
        MSComm1.SetInBufferCount(0);
        MSComm1.SetInputLen(0);
        MSComm1.SetInputMode(1);
        break;
    case RecvParamRead:
        if (renews) ParameterDecoder(f, bytes);
        break;
    case RecvAddress:
        if (renews) AddressDecoder(f, bytes);
        break;
    default: // RecvNone, RecvParamWrite: shown only
        break;
    }
    // 8. The green lamp, whatever was decoded.
    f.imgConnected->ZOrderFront();
}

} // namespace kp
