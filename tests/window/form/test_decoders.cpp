// The reply decoders as tables of cases.
#include "proto/core/convert.h"
#include "proto/modbus/crc16.h"
#include "proto/modbus/frame.h"
#include "window/form/decoders.h"
#include "window/form/state.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Bytes = std::vector<uint8_t>;

// A read reply for the given registers (the CRC bytes are not read; zeros here).
Bytes ReadReply(std::initializer_list<unsigned> registers) {
    Bytes b{0x01, 0x03, static_cast<uint8_t>(registers.size() * 2)};
    for (unsigned r : registers) {
        b.push_back(static_cast<uint8_t>(r >> 8));
        b.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

int16_t RecvLenFor(size_t count) {
    return static_cast<int16_t>(2 * count + 5);
}

TEST(FirstSlot, StartAddressToSlot) {
    const std::pair<const char*, int> table[] = {
        {"0", 0},   {"1", 0},   {"2", 2},   {"3", 4},   {"12", 22}, {"13", 0},    {"100", 0},
        {"-1", -4}, {"1.9", 0}, {"2.5", 2}, {"abc", 0}, {"", 0},    {"-0.5", -4}, {"1e300", 0},
    };
    for (const auto& [text, slot] : table)
        EXPECT_EQ(kp::FirstSlot(text), slot) << text;
    EXPECT_LT(kp::FirstSlot("-1e300"), -24) << "far below any box, without overflow";
}

TEST(MeasureDecoder, SlotZeroUnsignedOthersSignedHundredths) {
    struct Case {
        unsigned reg;
        const char* slot1;
    };
    const Case table[] = {
        {0, "0"},         {5, "0.05"},    {250, "2.5"},       {255, "2.55"},
        {2500, "25"},     {20000, "200"}, {20001, "-455.35"}, {65536 - 525, "-5.25"},
        {65534, "-0.02"}, {65535, "0"},   {2550, "25.5"},     {65386, "-1.50"},
    };
    for (const Case& c : table) {
        int32_t events = 7;
        const kp::MeasureDecoded d = kp::DecodeMeasure(ReadReply({c.reg, c.reg}), "0", RecvLenFor(2), events);
        ASSERT_EQ(d.writes.size(), 2u);
        EXPECT_EQ(d.writes[0].slot, 0);
        EXPECT_EQ(d.writes[0].text, std::to_string(c.reg)) << "slot 0 shows the register as it is";
        EXPECT_EQ(d.writes[1].slot, 1);
        EXPECT_EQ(d.writes[1].text, c.slot1) << c.reg;
        EXPECT_EQ(events, c.reg == 65535 ? 8 : 7);
        EXPECT_EQ(d.eventCountRaised, c.reg == 65535);
    }
}

TEST(MeasureDecoder, StartAddressAndLengthChooseTheSlots) {
    struct Case {
        const char* start;
        size_t count;
        std::vector<int> slots;
    };
    const Case table[] = {
        {"0", 3, {0, 1, 2}}, {"2", 2, {2, 3}}, {"1", 2, {0, 1}}, {"13", 1, {0}},
        {"x", 1, {0}},       {"3", 2, {4, 5}}, {"0", 24, {}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.start);
        std::vector<unsigned> regs(c.count, 100);
        Bytes b{0x01, 0x03, static_cast<uint8_t>(c.count * 2)};
        for (unsigned r : regs)
            b.insert(b.end(), {static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r)});
        int32_t events = 0;
        const kp::MeasureDecoded d = kp::DecodeMeasure(b, c.start, RecvLenFor(c.count), events);
        ASSERT_EQ(d.writes.size(), c.count);
        for (size_t i = 0; i < c.slots.size(); ++i)
            EXPECT_EQ(d.writes[i].slot, c.slots[i]);
        if (c.count == 24) {
            EXPECT_EQ(d.writes.back().slot, 23);
        }
    }
}

TEST(MeasureDecoder, ShortRepliesRepeatTheLastBytesRead) {
    int32_t events = 0;
    // Registers 0 and 1 complete, register 2 missing: it repeats register 1.
    Bytes b{0x01, 0x03, 0x06, 0x00, 0x0A, 0x01, 0x2C};
    kp::MeasureDecoded d = kp::DecodeMeasure(b, "0", 11, events);
    ASSERT_EQ(d.writes.size(), 3u);
    EXPECT_EQ(d.writes[0].text, "10");
    EXPECT_EQ(d.writes[1].text, "3");
    EXPECT_EQ(d.writes[2].text, "3");
    // Register 1 cut after its high byte joins the low byte of register 0.
    b = {0x01, 0x03, 0x06, 0x00, 0x0A, 0x01};
    d = kp::DecodeMeasure(b, "0", 11, events);
    EXPECT_EQ(d.writes[1].text, "2.66"); // 01h * 256 + 0Ah = 266
    // No bytes at all: every slot of the loop gets 0.
    d = kp::DecodeMeasure({}, "0", 11, events);
    ASSERT_EQ(d.writes.size(), 3u);
    for (const kp::SlotWrite& w : d.writes)
        EXPECT_EQ(w.text, "0");
    // A threshold too small for any register writes nothing.
    EXPECT_TRUE(kp::DecodeMeasure(b, "0", 5, events).writes.empty());
    EXPECT_EQ(events, 0);
}

TEST(MeasureDecoder, ReadingsOf65535CountOnceEachAndSaturate) {
    int32_t events = 1;
    std::vector<uint8_t> b{0x01, 0x03, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    kp::DecodeMeasure(b, "0", 11, events);
    EXPECT_EQ(events, 3) << "slot 0 raises nothing, slots 1 and 2 one each";
    events = std::numeric_limits<int32_t>::max();
    kp::DecodeMeasure(b, "0", 11, events);
    EXPECT_EQ(events, std::numeric_limits<int32_t>::max());
}

TEST(MeasureDecoder, LongAndGarbageRepliesReadOnlyFixedPositions) {
    Bytes garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 37);
    int32_t events = 0;
    const kp::MeasureDecoded d = kp::DecodeMeasure(garbage, "0", 11, events);
    ASSERT_EQ(d.writes.size(), 3u);
    EXPECT_EQ(d.writes[0].text, std::to_string(garbage[3] * 256 + garbage[4]));
}

TEST(ParamDecoder, RowZeroFourDecimalsOthersPlain) {
    const std::tuple<Bytes, int16_t, const char*> table[] = {
        {ReadReply({10000}), 0, "1.0000"},
        {ReadReply({2000}), 0, "0.2000"},
        {ReadReply({65535}), 0, "6.5535"},
        {ReadReply({1000}), 2, "1000"},
        {ReadReply({65535}), 5, "65535"},
        {{1, 3, 2, 0x12}, 1, "4608"},
        {{1, 3, 2}, 0, "0.0000"},
        {{1, 3, 2}, 3, "0"},
        {{}, 4, "0"},
    };
    for (const auto& [bytes, row, text] : table)
        EXPECT_EQ(kp::DecodeParam(bytes, row), text) << text;
}

TEST(AddressDecoder, ChangeEchoGivesTheNewAddressOtherRepliesByteThree) {
    const std::pair<Bytes, std::optional<std::string>> table[] = {
        // The echo of a change: the new address is the data word's low byte.
        {{0x01, 0x06, 0x0B, 0x00, 0x00, 0x02, 0x0A, 0x2F}, "2"},
        {{0x07, 0x06, 0x0B, 0x00, 0x00, 0xF9, 0x00, 0x00}, "249"},
        {{0x01, 0x06, 0x0B, 0x00, 0x00, 0x2A}, "42"},
        // The reply to the query, and anything else that is not such an echo.
        {{0xFA, 0x25, 0x02, 0x0A, 0x00, 0x00, 0x00}, "10"},
        {{0xFA, 0x25, 0x02, 0x00, 0x00, 0x00, 0x00}, "0"},
        {{0x01, 0x06, 0x0B, 0xFF}, "255"},
        {{0x01, 0x06, 0x0B, 0x00, 0x00}, "0"},             // an echo cut before its low byte
        {{0x01, 0x06, 0x0A, 0x00, 0x00, 0x05, 0, 0}, "0"}, // another register
        {{0x01, 0x86, 0x02, 0x03, 0x00}, "3"},             // an exception reply
        {{0x01, 0x03, 0x0B, 0x00, 0x00, 0x05}, "0"},       // another function
        {{0x01, 0x06, 0x0B}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [bytes, address] : table)
        EXPECT_EQ(kp::DecodeAddress(bytes), address) << kp::ReceivedText(bytes);
}

// 64-bit FNV-1a over texts, each followed by a line end.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const std::string& text) {
        for (unsigned char c : text + "\n")
            h = (h ^ c) * 1099511628211ull;
    }
};

// Every raw value of every slot and parameter row shows the text the window
// showed before its values came from the sensor model: each against the rule
// the window states (slot 0 plain, 65535 elsewhere "0" and counted, above
// 20000 negative with two decimals, else the general number form; row 0 the
// register / 10000 with four decimals, the others plain), and the whole table
// against the digest of the texts taken from the earlier decoders.
TEST(WindowTexts, EveryRawValueOfEverySlotAndRowIsShownAsBefore) {
    const auto rule = [](int slot, unsigned v) -> std::string {
        if (slot == 0) return kp::PlainDecimal(v);
        if (v == 65535) return "0";
        if (v > 20000) return kp::FixedDecimals((static_cast<double>(v) - 65536) / 100, 2);
        return kp::GeneralNumber(static_cast<double>(v) / 100);
    };
    const uint64_t slotDigests[4] = {0x92b757cfde998bc9ull, 0xc65bd0b14864d5a8ull, 0xc65bd0b14864d5a8ull,
                                     0xc65bd0b14864d5a8ull};
    for (int slot = 0; slot < 4; ++slot) {
        Digest digest;
        int32_t events = 0;
        for (unsigned v = 0; v < 65536; ++v) {
            // Registers 0 to 3 from start address 0 land in slots 0 to 3.
            Bytes b{1, 3, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            b[static_cast<size_t>(3 + 2 * slot)] = static_cast<uint8_t>(v >> 8);
            b[static_cast<size_t>(4 + 2 * slot)] = static_cast<uint8_t>(v & 0xFF);
            const kp::MeasureDecoded d = kp::DecodeMeasure(b, "0", RecvLenFor(4), events);
            ASSERT_EQ(d.writes.size(), 4u);
            const std::string& text = d.writes[static_cast<size_t>(slot)].text;
            ASSERT_EQ(text, rule(slot, v)) << "slot " << slot << " raw " << v;
            digest.Add(text);
        }
        EXPECT_EQ(digest.h, slotDigests[slot]) << "slot " << slot;
        EXPECT_EQ(events, slot == 0 ? 0 : 1) << "one reading of 65535 outside slot 0";
    }
    for (int16_t row = 0; row < 6; ++row) {
        Digest digest;
        for (unsigned v = 0; v < 65536; ++v) {
            const Bytes b{1, 3, 2, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF), 0, 0};
            const std::string text = kp::DecodeParam(b, row);
            ASSERT_EQ(text, row == 0 ? kp::FixedDecimals(v / 10000.0, 4) : kp::PlainDecimal(v))
                << row << " " << v;
            digest.Add(text);
        }
        EXPECT_EQ(digest.h, row == 0 ? 0x8136e3ca5a5a641dull : 0x92b757cfde998bc9ull) << "row " << row;
    }
}

// The form's CRC routine hands its result through HiByte (the low-order byte) and LoByte.
TEST(FormCrc16, HiByteHoldsTheLowOrderByteAndNothingCoveredIsFFFF) {
    kp::ProgramState st;
    const kp::Frame frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0xAA, 0x55};
    kp::Crc16(frame, 5, st);
    EXPECT_EQ(st.HiByte, 0x05);
    EXPECT_EQ(st.LoByte, 0xCB);
    kp::Crc16(frame, -1, st);
    EXPECT_EQ(st.HiByte, 0xFF);
    EXPECT_EQ(st.LoByte, 0xFF);
}

} // namespace
