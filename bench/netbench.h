#pragma once
// Round trips and CPU time over localhost TCP: the request/reply client (the
// command line's and the search's path) over RTU over TCP and Modbus TCP,
// and the window over RTU over TCP, against kp7316-sim --tcp-listen, beside
// libmodbus's Modbus TCP client against the same simulator.
#include "modbusclient.h"

#include <string>

namespace kpbench {

struct NetRun {
    ModbusRun clientRtu, clientModbus; // kp::Client over TcpTransport
    ModbusRun windowRtu;               // the window's handled reply, back to back (a burst)
    ModbusRun libmodbus;               // modbus_read_registers over modbus_new_tcp
    std::string error;                 // set when a simulator or a client could not be set up
};

// `warmup` untimed reads, then `reads` timed ones of registers 0..2 of device 1, back to back.
NetRun MeasureNetwork(int reads, int warmup);

} // namespace kpbench
