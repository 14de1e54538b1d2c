/*
 * Pins the text forms of bytes and frames and the order of the two CRC bytes. Sealing completes a
 * six-byte request with its CRC, and the sent text of the result is compared with known frames.
 * Sent text puts a space after each byte, received text before it.
 */
#include "proto/modbus/frame.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatHex, TwoUpperCaseDigitsForEveryByte) {
    const std::pair<int, const char*> table[] = {{0, "00"},  {9, "09"},   {10, "0A"}, {15, "0F"},
                                                 {16, "10"}, {171, "AB"}, {255, "FF"}};
    for (const auto& [value, text] : table)
        EXPECT_EQ(kp::FormatHex(static_cast<uint8_t>(value)), text);
    for (int b = 0; b < 256; ++b) {
        const std::string t = kp::FormatHex(static_cast<uint8_t>(b));
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(std::stoi(t, nullptr, 16), b);
        for (char c : t)
            EXPECT_FALSE(c >= 'a' && c <= 'f');
    }
}

TEST(SealFrame, PutsTheLowOrderCrcByteFirst) {
    const std::pair<kp::Frame, const char*> table[] = {
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x03}, "01 03 00 00 00 03 05 CB "},
        {{0xFA, 0x25, 0x02, 0x00, 0x00, 0x01}, "FA 25 02 00 00 01 99 FE "},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00 00 00 00 00 00 00 1B "},
        {{0x01, 0x06, 0x0A, 0x04, 0x27, 0x10}, "01 06 0A 04 27 10 D1 EF "},
    };
    // Taken by value, because SealFrame changes the frame and the table is const. Eight bytes of
    // three characters each give the 24 below.
    for (auto [frame, text] : table) {
        kp::SealFrame(frame);
        const std::string sent = kp::SentText(frame);
        EXPECT_EQ(sent, text);
        EXPECT_EQ(sent.size(), 24u);
    }
}

TEST(ReceivedText, PutsOneSpaceBeforeEachByte) {
    const std::vector<uint8_t> bytes{0x02, 0x03, 0x1A};
    EXPECT_EQ(kp::ReceivedText(bytes), " 02 03 1A");
    EXPECT_EQ(kp::ReceivedText({}), "");
}

} // namespace
