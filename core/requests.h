#pragma once
// Steps that every request builder shares.
#include "modbus/frame.h"

namespace kp {

class FrmMain;

// Empties the receive buffer, takes every byte at once, binary input, and no
// receive event while the frame is built.
void PrepareReceive(FrmMain& f);

// The closed-port path of the measurement query and the parameter read:
// the message, the red lamp, and polling stopped from sending.
void ReportPortClosed(FrmMain& f);

// The last step of the write and address requests: with the port open the
// green lamp and the frame written; with it closed the red lamp only.
void SendIfOpen(FrmMain& f, const Frame& frame);

} // namespace kp
