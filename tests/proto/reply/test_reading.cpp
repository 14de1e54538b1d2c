// The readings of a measurement reply as numbers: the values the window
// shows, and nothing for other requests or broken replies.
#include "proto/core/convert.h"
#include "proto/modbus/crc16.h"
#include "proto/reply/decode.h"
#include "proto/reply/reading.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the CRC low byte first. It is computed before the first push_back so that it covers just
// the message; sealing a frame twice would add a second CRC.
void Seal(Bytes& b) {
    const uint16_t crc = kp::Crc16Value(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
}

Bytes Request(uint8_t station, uint8_t fn, unsigned start, unsigned count) {
    Bytes b{station,
            fn,
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start & 0xFF),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count & 0xFF)};
    Seal(b);
    return b;
}

// The byte count is one byte, so at most 127 registers fit before the cast wraps. Three registers
// give a count of 6 and a sealed reply of 11 bytes.
Bytes Reply(uint8_t station, uint8_t fn, std::vector<unsigned> registers) {
    Bytes b{station, fn, static_cast<uint8_t>(registers.size() * 2)};
    for (unsigned r : registers) {
        b.push_back(static_cast<uint8_t>(r >> 8));
        b.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    Seal(b);
    return b;
}

TEST(Reading, ValuesAsTheWindowShowsThem) {
    struct Case {
        unsigned r0, r1, r2;
        double lux, temperature, humidity;
    };
    // Slot 0 is the register as it stands; the other two are hundredths. Above 20000 a register is
    // taken less 65536: 65386 - 65536 = -150, which gives -1.5.
    const Case table[] = {
        {1234, 2350, 4520, 1234, 23.5, 45.2},
        {0, 2345, 9999, 0, 23.45, 99.99},
        {65535, 65535, 65535, 65535, 0, 0}, // 65535 outside slot 0 reads as 0
        {40000, 65386, 20000, 40000, -1.5, 200},
        {7, 20001, 20001, 7, -455.35, -455.35}, // above 20000 reads as negative
        {1, 1, 5, 1, 0.01, 0.05},
    };
    for (const uint8_t fn : {uint8_t{3}, uint8_t{4}}) {
        for (const unsigned count : {3u, 5u}) {
            for (const Case& c : table) {
                std::vector<unsigned> regs{c.r0, c.r1, c.r2};
                // The registers after the first three hold 77, which must not reach the reading.
                regs.resize(count, 77);
                const Bytes request = Request(9, fn, 0, count);
                const Bytes reply = Reply(9, fn, regs);
                const std::optional<kp::Reading> r = kp::ReadingOf(request, reply);
                ASSERT_TRUE(r) << "fn " << int{fn} << " count " << count << " r0 " << c.r0;
                // Compared exactly, without a tolerance: the reading must be the same double as
                // the decimal literal, just as it must equal the number parsed from the window's
                // text further down.
                EXPECT_EQ(r->lux, c.lux) << c.r0;
                EXPECT_EQ(r->temperature, c.temperature) << c.r1;
                EXPECT_EQ(r->humidity, c.humidity) << c.r2;
                EXPECT_EQ(r->raw[0], c.r0);
                EXPECT_EQ(r->raw[1], c.r1);
                EXPECT_EQ(r->raw[2], c.r2);

                // The same numbers as the texts the window puts in its boxes.
                int32_t events = 0;
                // The length passed is that of the whole reply: station, function, byte count and
                // two CRC bytes make 5, plus two per register, so 11 for three registers and 15
                // for five.
                const kp::MeasureDecoded shown =
                    kp::DecodeMeasure(reply, "0", static_cast<int16_t>(5 + 2 * count), events);
                const double values[] = {r->lux, r->temperature, r->humidity};
                // The first three writes are expected in slot order: lux, temperature, humidity.
                for (int slot = 0; slot < 3; ++slot)
                    EXPECT_EQ(kp::ParseNumber(shown.writes[static_cast<size_t>(slot)].text), values[slot]);
            }
        }
    }
}

TEST(Reading, NothingForOtherRequestsOrBrokenReplies) {
    const Bytes good = Request(1, 3, 0, 3);
    const Bytes reply = Reply(1, 3, {1234, 2350, 4520});
    Bytes badCrc = reply;
    badCrc[4] ^= 0x01; // a register changed on the way: its CRC no longer fits
    Bytes shortReply = reply;
    shortReply.pop_back();
    // Sealed with a fitting CRC, so the refusal has to come from the byte count: 8, where three
    // registers need 6.
    Bytes wrongCount = Reply(1, 3, {1234, 2350, 4520, 1});
    // 83h is function 3 with its top bit set, the Modbus mark of an exception, and 2 is the
    // exception code.
    Bytes exception{1, 0x83, 2};
    Seal(exception);
    struct Case {
        const char* what;
        Bytes request, reply;
    };
    // Start register 256 is 0100h, whose low byte is 0, so a check of the low byte alone would
    // wrongly accept it. The replies from another station or function carry a valid CRC and must
    // fail on that one difference.
    const Case table[] = {
        {"a write", Request(1, 6, 0, 3), reply},
        {"function 1", Request(1, 1, 0, 3), Reply(1, 1, {1234, 2350, 4520})},
        {"from register 1", Request(1, 3, 1, 3), reply},
        {"from register 256", Request(1, 3, 256, 3), reply},
        {"two registers", Request(1, 3, 0, 2), Reply(1, 3, {1234, 2350})},
        {"a short request", Bytes{1, 3, 0, 0, 0}, reply},
        {"no request", Bytes{}, reply},
        {"another station", good, Reply(2, 3, {1234, 2350, 4520})},
        {"another function", good, Reply(1, 4, {1234, 2350, 4520})},
        {"a wrong byte count", good, wrongCount},
        {"a reply cut short", good, shortReply},
        {"a bad CRC", good, badCrc},
        {"an exception", good, exception},
        {"no reply", good, Bytes{}},
    };
    for (const Case& c : table)
        EXPECT_FALSE(kp::ReadingOf(c.request, c.reply)) << c.what;
    // Shows that the pair behind the broken cases is itself accepted, so that each refusal comes
    // from its own change.
    EXPECT_TRUE(kp::ReadingOf(good, reply)) << "the reply the cases break";
    Bytes trailing = reply;
    trailing.push_back(0xEE);
    EXPECT_TRUE(kp::ReadingOf(good, trailing)) << "bytes after the reply proper are not read";
}

TEST(Reading, WhichRequestsAskForAReading) {
    // Asking for a reading takes function 3 or 4, start register 0 and at least three registers.
    // 125 is the most a Modbus read may ask for. The five-byte request lacks its last count byte
    // and its CRC, and must be refused without reading past its end.
    const std::pair<Bytes, bool> table[] = {
        {Request(1, 3, 0, 3), true},     {Request(1, 4, 0, 3), true},   {Request(247, 3, 0, 125), true},
        {Request(1, 3, 0, 2), false},    {Request(1, 3, 4, 6), false},  {Request(1, 6, 0, 3), false},
        {Request(1, 0x25, 0, 3), false}, {Bytes{1, 3, 0, 0, 0}, false},
    };
    for (const auto& [request, asks] : table)
        EXPECT_EQ(kp::AsksForReading(request), asks) << int{request.size() > 1 ? request[1] : 0};
}

} // namespace
