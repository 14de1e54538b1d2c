/*
 * Checks the conversion between serial Modbus frames, which end in a CRC, and Modbus TCP data
 * units, which start with a header and carry no CRC. The same request and reply are held in both
 * forms and converted each way. The splitter is then fed a byte stream in pieces and must cut it
 * by the header's length field, keeping an unfinished unit pending and refusing a header that
 * cannot be valid.
 */
#include "proto/modbus/crc16.h"
#include "proto/modbus/mbap.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text) {
    std::istringstream in(text);
    Bytes out;
    std::string hex;
    while (in >> hex)
        out.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    return out;
}

const Bytes kReadMeasure = Hex("01 03 00 00 00 03 05 CB");
// The header is transaction 0007, protocol 0000 and length 0006. The length counts the unit byte
// and what follows it, here six bytes, so the whole unit is 6 + 6 = 12 bytes.
const Bytes kReadMeasureAdu = Hex("00 07 00 00 00 06 01 03 00 00 00 03");
const Bytes kMeasureReply = Hex("01 03 06 05 05 09 70 12 23 A2 1E");
const Bytes kMeasureReplyAdu = Hex("00 07 00 00 00 09 01 03 06 05 05 09 70 12 23");

TEST(Mbap, AnRtuFrameAndItsAduStandForEachOther) {
    EXPECT_EQ(kp::AduOfRtu(kReadMeasure, 7), kReadMeasureAdu);
    EXPECT_EQ(kp::RtuOfAdu(kReadMeasureAdu), kReadMeasure) << "the CRC is added again";
    // The request is passed along because it tells how long the reply should be, and so where the
    // CRC belongs.
    EXPECT_EQ(kp::RtuOfAdu(kMeasureReplyAdu, kReadMeasure), kMeasureReply);
    EXPECT_TRUE(kp::CrcOk(kMeasureReply));
    const kp::Mbap h = kp::ReadMbap(kMeasureReplyAdu);
    EXPECT_EQ(h.transaction, 7);
    EXPECT_EQ(h.protocol, 0);
    EXPECT_EQ(h.length, 9);
    EXPECT_EQ(h.unit, 1);
    // The protocol is left out of the text while it is 0 and named otherwise, as the next case
    // shows.
    EXPECT_EQ(kp::MbapText(h), "transaction 7, length 9, unit 1");
    EXPECT_EQ(kp::MbapText({1, 3, 2, 250}), "transaction 1, protocol 3, length 2, unit 250");
}

// A PDU longer than the reply its request asks for reads as a good reply
// followed by more bytes, as on a line; an exception's PDU as an exception.
TEST(Mbap, TheCrcGoesAfterTheReplyProperAndExtraBytesAfterIt) {
    const Bytes padded =
        kp::RtuOfAdu(Hex("00 07 00 00 00 0B 01 03 06 05 05 09 70 12 23 EE EE"), kReadMeasure);
    // Nine reply bytes, two CRC bytes and the two extra EEh bytes.
    ASSERT_EQ(padded.size(), 13u);
    EXPECT_EQ(Bytes(padded.begin(), padded.begin() + 11), kMeasureReply);
    EXPECT_EQ(Bytes(padded.begin() + 11, padded.end()), Hex("EE EE"));
    const Bytes exception = kp::RtuOfAdu(Hex("00 07 00 00 00 03 01 83 02"), kReadMeasure);
    EXPECT_EQ(exception.size(), 5u);
    EXPECT_TRUE(kp::CrcOk(exception));
    // Shorter than asked for: all of it, then the CRC (the reply is incomplete for the link monitor).
    const Bytes shortReply = kp::RtuOfAdu(Hex("00 07 00 00 00 04 01 03 06 05"), kReadMeasure);
    EXPECT_EQ(shortReply.size(), 6u);
    EXPECT_TRUE(kp::CrcOk(shortReply));
}

TEST(Mbap, TheSplitterCutsAStreamByTheLengthFields) {
    Bytes stream = kReadMeasureAdu;
    stream.insert(stream.end(), kMeasureReplyAdu.begin(), kMeasureReplyAdu.end());
    // Byte by byte, or all at once: the same two ADUs.
    for (const size_t piece : {size_t{1}, size_t{5}, stream.size()}) {
        SCOPED_TRACE(piece);
        kp::AduSplitter splitter;
        std::vector<Bytes> adus;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t end = std::min(stream.size(), at + piece);
            ASSERT_TRUE(splitter.Take(std::span(stream).subspan(at, end - at), adus));
            // Bytes handed out plus bytes pending must equal the bytes fed so far. In pieces of 5,
            // after 15 bytes the 12-byte request is out and 3 bytes of the reply are pending.
            EXPECT_EQ(splitter.Pending().size() + (adus.size() == 2 ? kMeasureReplyAdu.size() : 0) +
                          (adus.empty() ? 0 : kReadMeasureAdu.size()),
                      end);
        }
        ASSERT_EQ(adus.size(), 2u);
        EXPECT_EQ(adus[0], kReadMeasureAdu);
        EXPECT_EQ(adus[1], kMeasureReplyAdu);
        EXPECT_TRUE(splitter.Pending().empty());
    }
}

TEST(Mbap, AHeaderThatCannotBeOneLeavesTheStreamOutOfStep) {
    // The length covers at least a unit and a function code, so 0 and 1 are too small, and Modbus
    // allows at most 254. These length cases end right after the unit byte, so the refusal must
    // come from the header without waiting for more.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"protocol 1", Hex("00 01 00 01 00 06 01 03 00 00 00 03")},
        {"length 0", Hex("00 01 00 00 00 00 01")},
        {"length 1", Hex("00 01 00 00 00 01 01")},
        {"length 255", Hex("00 01 00 00 00 FF 01")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kp::AduSplitter splitter;
        std::vector<Bytes> adus;
        EXPECT_FALSE(splitter.Take(c.bytes, adus));
        EXPECT_TRUE(adus.empty());
    }
    // A good ADU before the bad header still comes out.
    kp::AduSplitter splitter;
    std::vector<Bytes> adus;
    Bytes stream = kReadMeasureAdu;
    // Protocol 7 makes this second header bad, while its length of 2 would be acceptable.
    for (uint8_t b : Hex("00 02 00 07 00 02 01 03"))
        stream.push_back(b);
    EXPECT_FALSE(splitter.Take(stream, adus));
    ASSERT_EQ(adus.size(), 1u);
    EXPECT_EQ(adus[0], kReadMeasureAdu);
}

} // namespace
