#pragma once
// Steps that the request handlers share.
#include "window/form/plans.h"

namespace kp {

class FrmMain;

// The typed Modbus fields of the window, as a plan reads them.
ModbusFields TypedModbusFields(const FrmMain& f);

// Empties the receive buffer, takes every byte at once, binary input, and no
// receive event while the frame is built.
void PrepareReceive(FrmMain& f);

// The closed-port path of the measurement query and the parameter read:
// the message, the red lamp, and polling stopped from sending.
void ReportPortClosed(FrmMain& f);

// The CRC of the planned frame into HiByte and LoByte, as Crc16 leaves them.
void TakeCrc(FrmMain& f, const RequestPlan& plan);

// The last steps of the measurement query and the parameter read: the CRC
// taken, the reply armed (RecvLen, RThreshold, RecvKind), the frame written,
// then its sent text built and shown.
void SealArmAndSend(FrmMain& f, const RequestPlan& plan);

// The last steps of the parameter write and the address requests, in their
// order: the CRC taken, RecvLen, the sent text built, RThreshold, the text
// shown; then with the port open the green lamp and the frame written, with
// it closed the red lamp only.
void ShowAndSendIfOpen(FrmMain& f, const RequestPlan& plan);

} // namespace kp
