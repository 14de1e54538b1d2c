/*
 * Times Modbus RTU register reads made through libmodbus. RunModbusClient opens the device, wraps
 * one read and its value check in a callable, and hands that to TimeReads, which does the warm-up
 * and the timed loop and fills the result. A device that cannot be set up comes back with only the
 * error text set.
 */
#include "modbusclient.h"

#include "harness/simline.h"
#include "report.h"

#include <modbus.h>

#include <cerrno>
#include <thread>

namespace kpbench {

ModbusRun TimeReads(int reads, int warmup, const std::function<bool()>& once, int gapMs) {
    ModbusRun run;
    for (int i = 0; i < warmup; ++i)
        once();
    run.roundTrips.reserve(static_cast<size_t>(reads));
    const auto cpu0 = ProcessCpuTime();
    for (int i = 0; i < reads; ++i) {
        // The sleep comes before t0, so it stays out of the round trip; CPU time spent around it
        // still counts in cpuPerRead.
        if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const auto t0 = std::chrono::steady_clock::now();
        const bool good = once();
        const auto t1 = std::chrono::steady_clock::now();
        if (good)
            run.roundTrips.push_back(t1 - t0);
        else
            ++run.failed;
    }
    // Failed reads share the divisor; with no reads the field keeps its zero.
    if (reads > 0) run.cpuPerRead = (ProcessCpuTime() - cpu0) / reads;
    return run;
}

ModbusRun RunModbusClient(const QString& device, int reads, int warmup, int gapMs) {
    ModbusRun run;
    modbus_t* ctx = modbus_new_rtu(device.toLocal8Bit().constData(), 9600, 'N', 8, 1);
    if (!ctx) {
        run.error = std::string("modbus_new_rtu: ") + modbus_strerror(errno);
        return run;
    }
    if (modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        // Built before modbus_free, while errno still belongs to the call that failed.
        run.error = device.toStdString() + ": " + modbus_strerror(errno);
        modbus_free(ctx);
        return run;
    }
    modbus_set_response_timeout(ctx, 1, 0);

    const auto readOnce = [&] {
        uint16_t regs[3] = {};
        return modbus_read_registers(ctx, 0, 3, regs) == 3 && regs[0] == kptest::SimOptions{}.lux &&
               regs[1] == kptest::SimOptions{}.temp && regs[2] == kptest::SimOptions{}.humidity;
    };
    run = TimeReads(reads, warmup, readOnce, gapMs);
    modbus_close(ctx);
    modbus_free(ctx);
    return run;
}

} // namespace kpbench
