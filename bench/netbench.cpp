/*
 * Measures register reads over localhost TCP through libmodbus, kp::Client and the window, against
 * two simulators, one for RTU over TCP and one for Modbus TCP. MeasureNetwork takes the runs one
 * after another, and each wraps one read in a callable that TimeReads warms up and times. The
 * client helpers report a set-up failure through the shared error string; once it is non-empty,
 * the later runs are skipped and keep their defaults.
 */
#include "netbench.h"

#include "window.h"

#include "harness/simtcp.h"
#include "link/client/client.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/model.h"
#include "proto/sensor/requests.h"

#include <modbus.h>

#include <cerrno>

namespace kpbench {

namespace {

const kptest::SimOptions kSim{};

ModbusRun ClientReads(const QString& url, int reads, int warmup, std::string& error) {
    kp::Client client;
    client.SetReplyTimeoutMs(1000);
    if (const std::optional<kp::PortProblem> p = client.OpenNetwork(url.toStdString())) {
        error = kp::ProblemLine(*p);
        return {};
    }
    const kp::Frame request = kp::ReadFrame(1, kp::kFnReadHolding, kp::kRegIlluminance, kp::kQuantities);
    // Good means that the exchange succeeded, the reply decoded and the first raw value equals the
    // simulator's illuminance; anything else adds to failed.
    const auto once = [&] {
        const kp::Exchanged e = client.Exchange(request);
        if (!e.Ok()) return false;
        const std::optional<kp::Reading> r = kp::DecodeReading(e.transaction->request, e.transaction->reply);
        return r && r->raw[0] == kSim.lux;
    };
    return TimeReads(reads, warmup, once);
}

ModbusRun LibmodbusReads(uint16_t port, int reads, int warmup, std::string& error) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    // The null test comes first, so the later calls are skipped when no context was made.
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        error = std::string("libmodbus: ") + modbus_strerror(errno);
        if (ctx) modbus_free(ctx);
        return {};
    }
    modbus_set_response_timeout(ctx, 1, 0);
    const auto once = [&] {
        uint16_t regs[3] = {};
        return modbus_read_registers(ctx, 0, 3, regs) == 3 && regs[0] == kSim.lux;
    };
    ModbusRun run = TimeReads(reads, warmup, once);
    modbus_close(ctx);
    modbus_free(ctx);
    return run;
}

} // namespace

NetRun MeasureNetwork(int reads, int warmup) {
    NetRun out;
    kptest::SimTcp rtu(false), modbus(true);
    if (!rtu.ok() || !modbus.ok()) {
        out.error = "the simulated sensor did not listen";
        return out;
    }
    out.libmodbus = LibmodbusReads(modbus.Port(), reads, warmup, out.error);
    if (out.error.empty()) out.clientModbus = ClientReads(modbus.Url(), reads, warmup, out.error);
    if (out.error.empty()) out.clientRtu = ClientReads(rtu.Url(), reads, warmup, out.error);
    if (!out.error.empty()) return out;
    // The clients of the runs above were local to their helpers and are gone before the window
    // opens.
    BenchWindow w(rtu.Url(), 9600);
    if (!w.ok()) {
        out.error = "window: " + w.error();
        return out;
    }
    // A handled reply is enough here: the register values are not compared.
    const auto once = [&] { return w.Query(1000, BenchWindow::Until::Handled).has_value(); };
    out.windowRtu = TimeReads(reads, warmup, once);
    return out;
}

} // namespace kpbench
