// Our request frames agree byte for byte with what libmodbus sends for the
// same requests, captured on the far end of a real pseudo-terminal pair.
#include "helpers.h"

#include "harness/ptypair.h"
#include "proto/modbus/frame.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace {

using simtest::Bytes;
using simtest::WithCrc;

// What the far end answers, so that the client returns at once: zeros for
// a read, the echo for a write, nothing for the address query (sent raw, it
// waits for no answer) or a request cut short.
Bytes Answer(const Bytes& request) {
    if (request.size() < 8) return {};
    const uint8_t fn = request[1];
    if (fn == 3 || fn == 4) {
        Bytes reply{request[0], fn, static_cast<uint8_t>(2 * request[5])};
        reply.resize(3 + 2 * size_t{request[5]}, 0);
        return WithCrc(reply);
    }
    return fn == 6 ? request : Bytes{};
}

TEST(FramesAgainstLibmodbus, SameBytesForEveryRequestWeSend) {
    QTemporaryDir dir;
    kptest::PtyPair pair(dir.path());
    ASSERT_TRUE(pair.ok());
    simtest::ModbusClient client(pair.pathA(), 9600, 1);
    ASSERT_TRUE(client.ok()) << modbus_strerror(errno);
    simtest::RawPort far(pair.pathB());
    ASSERT_TRUE(far.ok());

    struct Case {
        const char* name;
        std::function<void(modbus_t*)> send;
        kp::Frame frame; // bytes 0..5; the CRC comes from SealFrame
    };
    uint16_t regs[8];
    const Case cases[] = {
        {"measurement query", [&](modbus_t* m) { modbus_read_registers(m, 0, 3, regs); }, {1, 3, 0, 0, 0, 3}},
        {"measurement query, fn 4",
         [&](modbus_t* m) { modbus_read_input_registers(m, 0, 3, regs); },
         {1, 4, 0, 0, 0, 3}},
        {"parameter read", [&](modbus_t* m) { modbus_read_registers(m, 4, 1, regs); }, {1, 3, 0, 4, 0, 1}},
        {"parameter write",
         [](modbus_t* m) { modbus_write_register(m, 0x0A04, 0x2710); },
         {1, 6, 0x0A, 4, 0x27, 0x10}},
        {"address change", [](modbus_t* m) { modbus_write_register(m, 0x0B00, 2); }, {1, 6, 0x0B, 0, 0, 2}},
        {"address query",
         [](modbus_t* m) {
             const uint8_t raw[] = {0xFA, 0x25, 0x02, 0x00, 0x00, 0x01};
             modbus_send_raw_request(m, raw, sizeof raw);
         },
         {0xFA, 0x25, 2, 0, 0, 1}},
    };
    // The client waits for its answer on a thread of its own while the far end
    // reads the request and answers it. Each frame is read whole and the next
    // one follows it at once, so nothing came after any of them; a last
    // request closes the run.
    const auto exchange = [&](const Case& c) {
        auto sent = std::async(std::launch::async, c.send, static_cast<modbus_t*>(client));
        const Bytes request = far.Read(8, 2000);
        far.Write(Answer(request));
        sent.wait();
        return request;
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        kp::SealFrame(c.frame);
        EXPECT_EQ(exchange(c), Bytes(c.frame.begin(), c.frame.end()));
    }
    EXPECT_EQ(exchange(cases[0]), WithCrc({1, 3, 0, 0, 0, 3}));
}

} // namespace
