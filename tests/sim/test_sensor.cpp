// The register model and request handling of the simulated sensor, with no
// line in between: request bytes in, reply bytes out.
#include "helpers.h"

#include "sim/framer.h"
#include "sim/sensor.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using simtest::Bytes;
using simtest::WithCrc;

// Address 1 with lux 1234 (04D2h), temperature -550 and humidity 4520 (11A8h). The temperature is
// negative on purpose of the table below: it must go out as two's complement, 65536 - 550 = 64986
// = FDDAh.
kpsim::Sensor FreshSensor() {
    kpsim::Sensor s(1);
    s.SetReadings({1234, -550, 4520});
    return s;
}

// An exception reply is the function with its top bit set and then a code: a refused function 3
// comes back as 83h. Silence is a different outcome, expected for frames this sensor must not
// answer at all.
TEST(Sensor, AnswersEachRequestLikeTheFrameTable) {
    struct Case {
        const char* name;
        Bytes request; // CRC appended by the test
        Bytes reply;   // CRC appended by the test; empty: silence
    };
    // The edge cases pin down how a request is judged. Quantity 126 also runs past register 9, yet
    // code 3 is expected, so the quantity is judged before the range. Register FFFFh plus one
    // would wrap to 0 in 16 bits and look like a valid range. Address 257 is 0101h, which would
    // pass as address 1 if only the low byte were looked at.
    const Case cases[] = {
        {"measurements, fn 3", {1, 3, 0, 0, 0, 3}, {1, 3, 6, 0x04, 0xD2, 0xFD, 0xDA, 0x11, 0xA8}},
        {"measurements, fn 4", {1, 4, 0, 0, 0, 3}, {1, 4, 6, 0x04, 0xD2, 0xFD, 0xDA, 0x11, 0xA8}},
        {"reserved reads 0", {1, 3, 0, 3, 0, 1}, {1, 3, 2, 0, 0}},
        {"configuration defaults",
         {1, 3, 0, 4, 0, 6},
         {1, 3, 12, 0x27, 0x10, 0, 1, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0xE8}},
        {"last register", {1, 4, 0, 9, 0, 1}, {1, 4, 2, 0x03, 0xE8}},
        {"range leaves 0..9", {1, 3, 0, 9, 0, 2}, {1, 0x83, 2}},
        {"register 10", {1, 4, 0, 10, 0, 1}, {1, 0x84, 2}},
        {"register FFFFh", {1, 3, 0xFF, 0xFF, 0, 1}, {1, 0x83, 2}},
        {"quantity 0", {1, 3, 0, 0, 0, 0}, {1, 0x83, 3}},
        {"quantity 126", {1, 3, 0, 0, 0, 126}, {1, 0x83, 3}},
        {"write 0A04h", {1, 6, 0x0A, 0x04, 0x27, 0x10}, {1, 6, 0x0A, 0x04, 0x27, 0x10}},
        {"write 0A09h any value", {1, 6, 0x0A, 0x09, 0xFF, 0xFF}, {1, 6, 0x0A, 0x09, 0xFF, 0xFF}},
        {"write 0A0Ah", {1, 6, 0x0A, 0x0A, 0, 1}, {1, 0x86, 2}},
        {"write 4: the read map", {1, 6, 0, 4, 0, 1}, {1, 0x86, 2}},
        {"address 0", {1, 6, 0x0B, 0, 0, 0}, {1, 0x86, 3}},
        {"address 250", {1, 6, 0x0B, 0, 0, 250}, {1, 0x86, 3}},
        {"address 257", {1, 6, 0x0B, 0, 1, 1}, {1, 0x86, 3}},
        {"function 1", {1, 1, 0, 0, 0, 1}, {1, 0x81, 1}},
        {"function 10h", {1, 0x10, 0, 4, 0, 1, 2, 0, 5}, {1, 0x90, 1}},
        {"address query", {0xFA, 0x25, 2, 0, 0, 1}, {0xFA, 0x25, 2, 1, 0}},
        {"another device", {2, 3, 0, 0, 0, 3}, {}},
        {"broadcast read", {0, 3, 0, 0, 0, 3}, {}},
        {"other function to FAh", {0xFA, 3, 0, 0, 0, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sensor for each case, since the accepted writes change its registers and would
        // leak into later rows.
        kpsim::Sensor s = FreshSensor();
        // An empty reply must stay empty: WithCrc would turn it into two CRC bytes, which is not
        // silence.
        EXPECT_EQ(s.Handle(WithCrc(c.request)), c.reply.empty() ? Bytes{} : WithCrc(c.reply));
    }
}

TEST(Sensor, StaysSilentForADamagedFrame) {
    kpsim::Sensor s = FreshSensor();
    for (Bytes good :
         {WithCrc({1, 3, 0, 0, 0, 3}), WithCrc({1, 6, 0x0B, 0, 0, 2}), WithCrc({0xFA, 0x25, 2, 0, 0, 1})}) {
        // The function code, the low byte of the value and the last CRC byte. In the address
        // change, flipping byte 5 turns address 2 into 3, which is just as valid, so only the CRC
        // can stop it.
        for (size_t at : {size_t{1}, size_t{5}, good.size() - 1}) {
            Bytes bad = good;
            bad[at] ^= 0x01;
            EXPECT_TRUE(s.Handle(bad).empty()) << "byte " << at;
        }
    }
    // Too short to hold a whole request with its CRC.
    EXPECT_TRUE(s.Handle(Bytes{1, 3, 0}).empty());
    EXPECT_EQ(s.address(), 1) << "a damaged address change is not carried out";
}

TEST(Sensor, WrittenConfigurationIsReadBackAndStored) {
    kpsim::Sensor s = FreshSensor();
    // Includes 0 and 65535, because these registers take any 16-bit value.
    const uint16_t values[6] = {12345, 0, 2, 65535, 7, 999};
    // Value i is written to register 0A04h + i and read back from register 4 + i; config(i) uses
    // the same index.
    for (int i = 0; i < 6; ++i) {
        const Bytes w =
            WithCrc({1, 6, 0x0A, static_cast<uint8_t>(4 + i), static_cast<uint8_t>(values[i] >> 8),
                     static_cast<uint8_t>(values[i] & 0xFF)});
        ASSERT_EQ(s.Handle(w), w) << "the echo";
    }
    // Reply header: address, function and 12 data bytes for six registers.
    Bytes expected{1, 3, 12};
    for (uint16_t v : values)
        expected.insert(expected.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    EXPECT_EQ(s.Handle(WithCrc({1, 3, 0, 4, 0, 6})), WithCrc(expected));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s.config(i), values[i]);
    // Each value is listed under both its read register and its write register: 4 and 2564 (0A04h)
    // are the same setting. The newline in the searched text keeps a longer number from matching.
    const std::string state = s.StateText();
    EXPECT_NE(state.find("reg 4 12345\n"), std::string::npos) << state;
    EXPECT_NE(state.find("reg 2564 12345\n"), std::string::npos) << state;
    EXPECT_NE(state.find("reg 2567 65535\n"), std::string::npos) << state;
}

// The steps share one sensor and depend on their order: the echo still carries address 1, and
// everything after it must use address 2.
TEST(Sensor, NewAddressAnswersFromTheEchoOn) {
    kpsim::Sensor s = FreshSensor();
    const Bytes change = WithCrc({1, 6, 0x0B, 0, 0, 2});
    EXPECT_EQ(s.Handle(change), change) << "confirmed from the old address";
    EXPECT_EQ(s.address(), 2);
    EXPECT_TRUE(s.Handle(WithCrc({1, 3, 0, 0, 0, 1})).empty()) << "old address silent";
    EXPECT_EQ(s.Handle(WithCrc({2, 3, 0, 0, 0, 1})), WithCrc({2, 3, 2, 0x04, 0xD2}));
    EXPECT_EQ(s.Handle(WithCrc({2, 1, 0, 0, 0, 1})), WithCrc({2, 0x81, 1})) << "exceptions from the new one";
    EXPECT_EQ(s.Handle(WithCrc({0xFA, 0x25, 2, 0, 0, 1})), WithCrc({0xFA, 0x25, 2, 2, 0}));
    EXPECT_NE(s.StateText().find("address 2\n"), std::string::npos);
    EXPECT_NE(s.StateText().find("reg 2816 2\n"), std::string::npos);

    // A broadcast write is carried out, and never answered.
    EXPECT_TRUE(s.Handle(WithCrc({0, 6, 0x0B, 0, 0, 249})).empty());
    EXPECT_TRUE(s.Handle(WithCrc({0, 6, 0x0A, 5, 0, 3})).empty());
    // 249 is accepted here while the table above has 250 refused; 250 is FAh, the address that the
    // address query uses.
    EXPECT_EQ(s.address(), 249);
    EXPECT_EQ(s.config(1), 3);
}

// The whole text is compared, so the order of the lines and the final newline count too.
TEST(Sensor, StateTextOfTheDefaults) {
    EXPECT_EQ(kpsim::Sensor(1).StateText(),
              "address 1\n"
              "reg 4 10000\nreg 5 1\nreg 6 1000\nreg 7 1000\nreg 8 1000\nreg 9 1000\n"
              "reg 2564 10000\nreg 2565 1\nreg 2566 1000\nreg 2567 1000\n"
              "reg 2568 1000\nreg 2569 1000\n"
              "reg 2816 1\n");
}

TEST(Drift, StartsAtTheBaseChangesUnderPollingAndStaysClose) {
    const kpsim::Readings base{1234, 2350, 4520};
    const kpsim::Readings at0 = kpsim::Drifted(base, 0);
    EXPECT_EQ(at0.lux, base.lux);
    EXPECT_EQ(at0.temperature, base.temperature);
    EXPECT_EQ(at0.humidity, base.humidity);

    // The distinct values seen, so that a drift flipping between a few values fails.
    std::set<int> lux, temp, hum;
    int changes = 0;
    kpsim::Readings prev = at0;
    for (int t = 1; t <= 240; ++t) {
        const kpsim::Readings r = kpsim::Drifted(base, t);
        EXPECT_LE(std::abs(r.lux - base.lux), 62 + 3) << t;
        EXPECT_LE(std::abs(r.temperature - base.temperature), 80 + 3) << t;
        EXPECT_LE(std::abs(r.humidity - base.humidity), 150 + 3) << t;
        // Adds at most one per step, however many of the three readings moved.
        changes += r.lux != prev.lux || r.temperature != prev.temperature || r.humidity != prev.humidity;
        lux.insert(r.lux), temp.insert(r.temperature), hum.insert(r.humidity);
        prev = r;
    }
    EXPECT_GT(changes, 200) << "a poll a second nearly always sees a change";
    EXPECT_GT(lux.size(), 20u);
    EXPECT_GT(temp.size(), 20u);
    EXPECT_GT(hum.size(), 20u);
}

// A value that wrapped would land tens of thousands away from its base, far outside these bounds.
// The lux bound is wider than in the test above because the lux drift grows with the base; the
// other two keep theirs.
TEST(Drift, NeverWrapsAroundAtTheEndsOfTheRange) {
    for (const kpsim::Readings base : {kpsim::Readings{65535, 32767, 65535}, kpsim::Readings{0, -32768, 0}}) {
        for (double t = 0; t < 120; t += 0.5) {
            const kpsim::Readings r = kpsim::Drifted(base, t);
            EXPECT_LE(std::abs(r.lux - base.lux), 3300) << t;
            EXPECT_LE(std::abs(r.temperature - base.temperature), 83) << t;
            EXPECT_LE(std::abs(r.humidity - base.humidity), 153) << t;
        }
    }
}

TEST(Framer, CutsFramesByLengthAndDropsAPartOneAfterAGap) {
    using namespace std::chrono_literals;
    const Bytes read = WithCrc({1, 3, 0, 0, 0, 3});
    const Bytes write16 = WithCrc({1, 0x10, 0, 4, 0, 1, 2, 0, 5});
    struct Chunk {
        std::chrono::microseconds at;
        Bytes bytes;
    };
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        std::vector<Bytes> frames;
    };
    auto part = [](const Bytes& b, size_t from, size_t to) {
        return Bytes(b.begin() + from, b.begin() + to);
    };
    Bytes two = read;
    two.insert(two.end(), write16.begin(), write16.end());
    // At 9600 baud the gap is 3645 us. Pieces 1000 us apart therefore join into one frame, while a
    // pause of 4000 us drops what came before. In the cut frame the last three bytes are dropped
    // as well, 5000 us later, before the whole frame arrives.
    const Case cases[] = {
        {"one chunk", {{0us, read}}, {read}},
        {"two frames back to back", {{0us, two}}, {read, write16}},
        {"bytes 1 ms apart",
         {{0us, part(read, 0, 3)}, {1000us, part(read, 3, 4)}, {2000us, part(read, 4, 8)}},
         {read}},
        {"garbage, a gap, a frame", {{0us, {0x55, 0x01, 0x03}}, {5000us, read}}, {read}},
        {"frame cut by a gap", {{0us, part(read, 0, 5)}, {4000us, part(read, 5, 8)}, {9000us, read}}, {read}},
        {"frame with a byte count", {{0us, part(write16, 0, 7)}, {1000us, part(write16, 7, 13)}}, {write16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kpsim::Framer framer(kpsim::FrameGap(9600)); // 3.65 ms
        // Arrival times are handed to the framer, so the gaps are simulated without any sleeping.
        const auto t0 = kpsim::Clock::now();
        std::vector<Bytes> got;
        for (const Chunk& ch : c.chunks)
            for (auto& f : framer.Take(ch.bytes, t0 + ch.at))
                got.push_back(f);
        EXPECT_EQ(got, c.frames);
    }
}

TEST(Framer, GapIsThreeAndAHalfCharactersAndAtLeastTwoMilliseconds) {
    using std::chrono::microseconds;
    // With 10 bits to a character, 3.5 characters are 35 bits: 35 / 9600 s is 3645 us, cut to
    // whole microseconds. At 19200 that would be 1822 us, so the minimum applies, as it does for
    // baud 0, where there is no rate to divide by.
    const std::pair<long, long> table[] = {
        {1200, 29166}, {9600, 3645}, {19200, 2000}, {115200, 2000}, {0, 2000}};
    for (const auto& [baud, us] : table)
        EXPECT_EQ(std::chrono::duration_cast<microseconds>(kpsim::FrameGap(baud)).count(), us) << baud;
}

} // namespace
