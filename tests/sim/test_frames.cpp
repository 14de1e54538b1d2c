// Our request frames agree byte for byte with what libmodbus sends for the
// same requests, captured on the far end of a real pseudo-terminal pair.
#include "helpers.h"

#include "harness/ptypair.h"
#include "modbus/frame.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using simtest::Bytes;

TEST(FramesAgainstLibmodbus, SameBytesForEveryRequestWeSend) {
    QTemporaryDir dir;
    kptest::PtyPair pair(dir.path());
    ASSERT_TRUE(pair.ok());
    simtest::ModbusClient client(pair.pathA(), 9600, 1);
    ASSERT_TRUE(client.ok()) << modbus_strerror(errno);
    client.SetTimeoutMs(20); // nobody answers; only the request matters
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
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        far.Drain();
        c.send(client);
        std::optional<uint8_t> hi;
        uint8_t lo = 0;
        kp::SealFrame(c.frame, hi, lo);
        EXPECT_EQ(far.Read(8, 2000), Bytes(c.frame.begin(), c.frame.end()));
        EXPECT_EQ(far.Read(1, 30), Bytes{}) << "nothing after the frame";
    }
}

} // namespace
