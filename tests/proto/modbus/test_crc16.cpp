/*
 * Checks the CRC routine against a tab-separated file of known requests, then on input too short
 * to hold a CRC. Request and CRC bytes are parsed from hex, the computed value is compared byte by
 * byte, and the joined frame must pass the acceptance check intact and fail it when damaged.
 */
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
        const uint16_t value = kp::Crc16(request);
        EXPECT_EQ(value & 0xFF, crc[0]) << line; // the low-order byte, sent first
        EXPECT_EQ(value >> 8, crc[1]) << line;
        std::vector<uint8_t> frame = request;
        frame.insert(frame.end(), crc.begin(), crc.end());
        EXPECT_TRUE(kp::CrcOk(frame)) << line;
        // A CRC detects any single flipped bit, so this change alone must turn acceptance into
        // refusal.
        frame[2] ^= 0x01;
        EXPECT_FALSE(kp::CrcOk(frame)) << line;
        ++checked;
    }
    // Without this floor a file holding nothing but comments would pass with no vector checked.
    EXPECT_GE(checked, 30);
}

TEST(Crc16, NothingCoveredGivesFFFFAndShortFramesNeverPass) {
    EXPECT_EQ(kp::Crc16({}), 0xFFFF);
    const std::vector<uint8_t> three{0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(kp::CrcOk(three)) << "address, function and CRC at least";
}

} // namespace
