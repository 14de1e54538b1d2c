// The sensor model: what a register means, the readings of a reply as
// numbers (nothing for other requests or broken replies), the reply checks
// and lengths, the parameter words, and the typed refusals of the requests.
#include "proto/core/convert.h"
#include "proto/modbus/crc16.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/model.h"
#include "proto/sensor/requests.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the CRC low byte first, computed before anything is pushed so that it covers just the
// message.
void Seal(Bytes& b) {
    const uint16_t crc = kp::Crc16(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
}

// Start and count go out high byte first, as Modbus sends registers; the CRC that Seal adds is the
// other way round.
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

// The byte count is two per register. It follows the registers given here, not a request, so a
// test can build a reply that does not match what was asked.
Bytes Reply(uint8_t station, uint8_t fn, std::vector<unsigned> registers) {
    Bytes b{station, fn, static_cast<uint8_t>(registers.size() * 2)};
    for (unsigned r : registers) {
        b.push_back(static_cast<uint8_t>(r >> 8));
        b.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    Seal(b);
    return b;
}

// The one rule from a register to its value, at the edges that matter.
TEST(ValueOf, IlluminancePlainHundredthsSignedAbove20000And65535Invalid) {
    using kp::Quantity;
    // Up to 20000 the value is raw / 100, above that (raw - 65536) / 100: 25000 - 65536 = -40536,
    // which gives -405.36. By that rule 65535 would be -0.01, but it stands for no reading.
    // Illuminance takes all 65536 values as they are.
    const struct {
        unsigned raw;
        std::optional<double> lux, hundredths; // temperature and humidity share the rule
    } table[] = {
        {0, 0, 0},
        {5, 5, 0.05},
        {2350, 2350, 23.5},
        {20000, 20000, 200},
        {20001, 20001, -455.35},
        {25000, 25000, -405.36},
        {65386, 65386, -1.5},
        {65534, 65534, -0.02},
        {65535, 65535, std::nullopt}, // no valid reading, except for the illuminance
    };
    for (const auto& c : table) {
        const auto raw = static_cast<uint16_t>(c.raw);
        EXPECT_EQ(kp::ValueOf(Quantity::Illuminance, raw), c.lux) << c.raw;
        for (const Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
            const std::optional<double> v = kp::ValueOf(q, raw);
            // Must stop the test on a mismatch, since both optionals are dereferenced next.
            ASSERT_EQ(v.has_value(), c.hundredths.has_value()) << c.raw;
            if (v) {
                EXPECT_DOUBLE_EQ(*v, *c.hundredths) << c.raw;
            }
        }
    }
}

TEST(Reading, RegistersToOptionalNumbers) {
    // In contrast to kp::ReadingOf, which gives 0 for a temperature or humidity register of 65535,
    // DecodeReading leaves that number empty.
    struct Case {
        unsigned r0, r1, r2;
        std::optional<double> lux, temperature, humidity;
    };
    const Case table[] = {
        {1234, 2350, 4520, 1234, 23.5, 45.2},
        {0, 2345, 9999, 0, 23.45, 99.99},
        {65535, 65535, 65535, 65535, std::nullopt, std::nullopt},
        {40000, 65386, 20000, 40000, -1.5, 200},
        {7, 20001, 65534, 7, -455.35, -0.02},
        {1, 1, 5, 1, 0.01, 0.05},
    };
    for (const uint8_t fn : {uint8_t{3}, uint8_t{4}}) {
        for (const unsigned count : {3u, 5u}) {
            for (const Case& c : table) {
                std::vector<unsigned> regs{c.r0, c.r1, c.r2};
                // Extra registers are filled with 77 and must not affect the three numbers.
                regs.resize(count, 77);
                const Bytes request = Request(9, fn, 0, count);
                const Bytes reply = Reply(9, fn, regs);
                const std::optional<kp::Reading> r = kp::DecodeReading(request, reply);
                ASSERT_TRUE(r) << "fn " << int{fn} << " count " << count << " r0 " << c.r0;
                EXPECT_EQ(r->lux, c.lux) << c.r0;
                EXPECT_EQ(r->temperature, c.temperature) << c.r1;
                EXPECT_EQ(r->humidity, c.humidity) << c.r2;
                // A reading is valid when temperature and humidity both have a number. Illuminance
                // has no invalid value, so it takes no part.
                EXPECT_EQ(r->Valid(), c.temperature && c.humidity);
                // The registers are kept as received, including a 65535 whose number is left
                // empty.
                EXPECT_EQ(r->raw,
                          (std::array<uint16_t, 3>{static_cast<uint16_t>(c.r0), static_cast<uint16_t>(c.r1),
                                                   static_cast<uint16_t>(c.r2)}));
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
    // Four registers with a fitting CRC: the byte count of 8 against the expected 6 is what must
    // be refused.
    Bytes wrongCount = Reply(1, 3, {1234, 2350, 4520, 1});
    // Function 3 with its top bit set, then exception code 2. It is sealed, so it is refused for
    // being an exception and not for a bad CRC.
    Bytes exception{1, 0x83, 2};
    Seal(exception);
    struct Case {
        const char* what;
        Bytes request, reply;
    };
    // Each row departs from the good pair in the way its name says. Register 256 is 0100h, so both
    // bytes of the start must be looked at, not just the low one.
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
        EXPECT_FALSE(kp::DecodeReading(c.request, c.reply)) << c.what;
    EXPECT_TRUE(kp::DecodeReading(good, reply)) << "the reply the cases break";
    Bytes trailing = reply;
    trailing.push_back(0xEE);
    EXPECT_TRUE(kp::DecodeReading(good, trailing)) << "bytes after the reply proper are not read";
}

TEST(Reading, WhichRequestsAskForAReading) {
    // Functions 3 and 4 from register 0 with three or more registers qualify. Six registers from
    // register 4 do not, although the count is large enough.
    const std::pair<Bytes, bool> table[] = {
        {Request(1, 3, 0, 3), true},     {Request(1, 4, 0, 3), true},   {Request(247, 3, 0, 125), true},
        {Request(1, 3, 0, 2), false},    {Request(1, 3, 4, 6), false},  {Request(1, 6, 0, 3), false},
        {Request(1, 0x25, 0, 3), false}, {Bytes{1, 3, 0, 0, 0}, false},
    };
    for (const auto& [request, asks] : table)
        EXPECT_EQ(kp::AsksForReading(request), asks) << int{request.size() > 1 ? request[1] : 0};
}

// The checks every reply passes, for each request kind, with its length.
TEST(CheckReply, LengthCrcStationFunctionByteCountAndException) {
    using F = kp::ReplyFault;
    const Bytes read = Request(1, 3, 0, 3);
    Bytes write{1, 6, 0x0A, 0x04, 0x27, 0x10};
    Seal(write);
    Bytes query{0xFA, 0x25, 2, 0, 0, 1};
    Seal(query);
    Bytes queryReply{0xFA, 0x25, 2, 9, 0};
    Seal(queryReply);
    Bytes exception{1, 0x83, 2};
    Seal(exception);
    Bytes badCrc = Reply(1, 3, {1, 2, 3});
    // Inverts the high CRC byte and leaves length, station, function and byte count right.
    badCrc.back() ^= 0xFF;
    // A read reply is 5 + 2 * count bytes, 11 for three registers; a write is echoed in 8; the
    // address query's reply takes 7. Two registers make a reply of 9 bytes, which is reported as
    // short before its byte count matters. An exception has just 5 bytes and must still be named
    // an exception, so it has to be recognised ahead of the length check.
    const struct {
        const char* what;
        Bytes request, reply;
        int length;
        F fault;
    } table[] = {
        {"read", read, Reply(1, 3, {1, 2, 3}), 11, F::None},
        {"cut short", read, Bytes{1, 3, 6, 0, 1}, 11, F::Short},
        {"bad CRC", read, badCrc, 11, F::Crc},
        {"other station", read, Reply(2, 3, {1, 2, 3}), 11, F::WrongStation},
        {"other function", read, Reply(1, 4, {1, 2, 3}), 11, F::WrongFunction},
        {"byte count 4", read, Reply(1, 3, {1, 2}), 11, F::Short},
        {"exception", read, exception, 11, F::Exception},
        {"write echo", write, write, 8, F::None},
        {"address query from FAh", query, queryReply, 7, F::None},
    };
    for (const auto& c : table) {
        EXPECT_EQ(kp::ExpectedReplyLength(c.request), c.length) << c.what;
        EXPECT_EQ(kp::CheckReply(c.request, c.reply), c.fault) << c.what;
    }
    // The byte count is checked even where length and CRC fit: 11 bytes claiming 4 data bytes.
    Bytes lying{1, 3, 4, 0, 1, 0, 2, 0, 3};
    Seal(lying);
    EXPECT_EQ(kp::CheckReply(read, lying), F::WrongByteCount);
    // A length of 0 means that none can be predicted for this function.
    EXPECT_EQ(kp::ExpectedReplyLength(Bytes{1, 0x11, 0, 0, 0, 1}), 0) << "unknown function";
    EXPECT_EQ(std::string(kp::ExceptionName(0x0B)), "gateway target device failed to respond");
}

TEST(ParamValue, RowZeroIsAFactorTheOthersPlain) {
    // Row 0 holds ten-thousandths, so the largest word, 65535, is 6.5535. Row 2 gives the word
    // unchanged.
    EXPECT_DOUBLE_EQ(kp::ParamValue(0, 10000), 1.0);
    EXPECT_DOUBLE_EQ(kp::ParamValue(0, 65535), 6.5535);
    EXPECT_DOUBLE_EQ(kp::ParamValue(2, 1000), 1000);
    // The registers run in row order from 4 for reading and from 0A04h for writing, so row 2 is
    // read at 6 and written at 0A06h.
    for (int row = 0; row < kp::kParamRows; ++row) {
        EXPECT_EQ(kp::kParams[static_cast<size_t>(row)].readRegister, 4 + row);
        EXPECT_EQ(kp::kParams[static_cast<size_t>(row)].writeRegister, 0x0A04 + row);
    }
}

// The data word of a write, in single precision, as a table of cases.
TEST(ParamWord, SinglePrecisionRulesAndRefusals) {
    struct Case {
        int row;
        const char* text;
        int word; // -1: refused
    };
    // Row 0 is scaled by 10000, and halves round to even: 12.5 gives 12 and 13.5 gives 14, as 2.5
    // gives 2 in row 2. Row 1 takes negatives modulo 65536, so -65535 becomes 1, while -65536 is
    // refused. Row 2 refuses even -0.2. Row 3 maps 1, 2, 4 and 8 to 12, 13, 14 and 15 and passes 3
    // and 1000 unchanged.
    const Case table[] = {
        {0, "1.0000", 0x2710}, {0, "0.2", 0x07D0},    {0, "5", 0xC350},     {0, "0.00125", 12},
        {0, "0.00135", 14},    {0, "6.5535", 65535},  {0, "6.5536", -1},    {0, "-6.5537", -1},
        {1, "-1", 0xFFFF},     {1, "-65535", 0x0001}, {1, "65535", 0xFFFF}, {1, "65536", -1},
        {1, "-65536", -1},     {2, "1000", 1000},     {2, "2.5", 2},        {2, "-0.2", -1},
        {2, "abc", -1},        {2, "", -1},           {3, "1", 12},         {3, "2", 13},
        {3, "4", 14},          {3, "8", 15},          {3, "1000", 1000},    {3, "3", 3},
        {4, "1", 1},           {5, "1e3", 1000},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.text);
        const std::optional<double> typed = kp::ParseNumber(c.text);
        // Text that is not a number gives no word at all, so it counts as refused just like a
        // number out of range.
        const std::optional<uint16_t> w = typed ? kp::ParamWord(c.row, *typed) : std::nullopt;
        EXPECT_EQ(!w, c.word < 0);
        if (w && c.word >= 0) {
            EXPECT_EQ(*w, c.word);
        }
        // The same text takes the second route, a full request. Both routes must agree on what is
        // refused; station "1" is valid, so the blame has to fall on the value.
        const kp::Request r = kp::ParamWriteRequest(c.row, c.text, "1");
        EXPECT_EQ(r.Refused(), c.word < 0);
        if (r.Refused()) {
            EXPECT_EQ(r.refusal->field, kp::Field::Value);
        }
    }
}

// Requests from typed texts: the first refusal names its field and problem.
TEST(Requests, TypedRefusalsInTheirOrder) {
    using kp::Field;
    using kp::Problem;
    // The measurement texts are station, function, start and count, but the count is checked
    // before the start: with both unreadable, Count is named. A count of 24.9 passes where 25 is
    // too large. For an address change both texts must be numbers before either range is looked
    // at, so "0" with "x" blames the new address, while "0" with "250" blames the old one.
    const struct {
        kp::Request request;
        std::optional<kp::Refusal> refusal;
    } table[] = {
        {kp::MeasureRequest({"x", "y", "z", "w"}), kp::Refusal{Field::Station, Problem::NotANumber}},
        {kp::MeasureRequest({"1", "y", "z", "w"}), kp::Refusal{Field::Function, Problem::NotANumber}},
        {kp::MeasureRequest({"1", "3", "z", "w"}), kp::Refusal{Field::Count, Problem::NotANumber}},
        {kp::MeasureRequest({"1", "3", "z", "3"}), kp::Refusal{Field::Start, Problem::NotANumber}},
        {kp::MeasureRequest({"1", "3", "0", "0"}), kp::Refusal{Field::Count, Problem::TooSmall}},
        {kp::MeasureRequest({"1", "3", "0", "25"}), kp::Refusal{Field::Count, Problem::TooLarge}},
        {kp::MeasureRequest({"1", "3", "0", "24.9"}), std::nullopt},
        {kp::ParamWriteRequest(1, "x", "1"), kp::Refusal{Field::Value, Problem::NotANumber}},
        {kp::ParamWriteRequest(1, "1", "256"), kp::Refusal{Field::Station, Problem::TooLarge}},
        {kp::AddressChangeRequest("0", "x"), kp::Refusal{Field::NewAddress, Problem::NotANumber}},
        {kp::AddressChangeRequest("1", "0"), kp::Refusal{Field::NewAddress, Problem::TooSmall}},
        {kp::AddressChangeRequest("0", "250"), kp::Refusal{Field::OldAddress, Problem::TooSmall}},
        {kp::AddressChangeRequest("1", "250"), kp::Refusal{Field::NewAddress, Problem::TooLarge}},
        {kp::AddressChangeRequest("256", "249"), kp::Refusal{Field::OldAddress, Problem::TooLarge}},
        {kp::AddressChangeRequest("1", "249"), std::nullopt},
    };
    // An empty refusal on both sides means that the request was accepted.
    for (size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(table[i].request.refusal, table[i].refusal) << "case " << i;
    // Function 6 writes the value 2 to register 0B00h of station 1. Register and value go high
    // byte first, the CRC low byte first.
    EXPECT_EQ(kp::SentText(kp::WriteFrame(1, kp::kRegAddress, 2)), "01 06 0B 00 00 02 0A 2F ");
    EXPECT_EQ(kp::SentText(kp::AddressQueryFrame()), "FA 25 02 00 00 01 99 FE ");
}

} // namespace
