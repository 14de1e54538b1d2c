#include "proto/modbus/crc16.h"
#include "proto/modbus/frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::vector<uint8_t> HexBytes(const std::string& text) {
    std::istringstream in(text);
    std::vector<uint8_t> out;
    std::string hex;
    while (in >> hex)
        out.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    return out;
}

// Check values computed by an independent Modbus implementation.
TEST(Crc16, MatchesIndependentVectors) {
    std::ifstream in(KP_SOURCE_DIR "/tests/proto/modbus/crc16-modbus.tsv");
    ASSERT_TRUE(in) << "vector file missing";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::vector<uint8_t> request = HexBytes(line.substr(0, tab));
        const std::vector<uint8_t> crc = HexBytes(line.substr(tab + 1));
        ASSERT_EQ(request.size(), 6u);
        std::optional<uint8_t> hi;
        uint8_t lo = 0;
        kp::Crc16(request, 5, hi, lo);
        ASSERT_TRUE(hi.has_value());
        EXPECT_EQ(*hi, crc[0]) << line; // HiByte holds the low-order byte, sent first
        EXPECT_EQ(lo, crc[1]) << line;
        ++checked;
    }
    EXPECT_GE(checked, 30);
}

TEST(Crc16, NoByteCoveredGivesFFFF) {
    const kp::Frame frame{1, 2, 3, 4, 5, 6, 7, 8};
    std::optional<uint8_t> hi;
    uint8_t lo = 0;
    kp::Crc16(frame, -1, hi, lo);
    EXPECT_EQ(hi, 0xFF);
    EXPECT_EQ(lo, 0xFF);
}

TEST(Crc16, IgnoresBytesSixAndSeven) {
    kp::Frame a{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};
    kp::Frame b = a;
    b[6] = 0xAA;
    b[7] = 0x55;
    std::optional<uint8_t> ha, hb;
    uint8_t la = 0, lb = 0;
    kp::Crc16(a, 5, ha, la);
    kp::Crc16(b, 5, hb, lb);
    EXPECT_EQ(ha, hb);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(*ha, 0x05);
    EXPECT_EQ(la, 0xCB);
}

} // namespace
