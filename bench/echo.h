#pragma once
// The Qt floor: a plain QSerialPort client in an event loop that writes the
// measurement request and waits for the 11 bytes of its reply, with nothing
// else to do. What the window adds to that is the window's own cost.
#include "modbusclient.h"

#include <QString>

namespace kpbench {

// `warmup` untimed requests, then `reads` timed ones, each `gapMs` after the
// one before; the same figures as the libmodbus client.
ModbusRun RunQtEcho(const QString& device, int reads, int warmup, int gapMs = 0);

} // namespace kpbench
