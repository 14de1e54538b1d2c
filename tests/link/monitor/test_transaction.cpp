/*
 * Plays requests and replies to TransactionClassifier at times given by hand and checks the
 * transactions it closes, their texts and the counts LinkStats makes of them. No clock is
 * involved: Sent, Received, Advance and Broken take the time in nanoseconds and return whatever
 * has closed by then. A request opens a transaction; a complete reply closes after a short
 * silence, a missing or partial one at the timeout, and the next request or a broken connection
 * closes it early. Bytes that arrive with nothing open become Late or Unsolicited records.
 */
#include "link/monitor/transaction.h"
#include "link/monitor/words.h"

#include "proto/modbus/crc16.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using kp::LinkResult;
using kp::Transaction;
using kp::TransactionClassifier;
using Bytes = std::vector<uint8_t>;

// Takes a double so that cases can say 13.2 or 63.9 ms; the cast drops anything below a
// nanosecond.
constexpr int64_t Ms(double ms) {
    return static_cast<int64_t>(ms * 1'000'000);
}
constexpr int64_t Us(int64_t us) {
    return us * 1000;
}

// Reads hex pairs separated by whitespace. Empty text gives no bytes, and std::stoul throws on
// anything that does not start as a hex number.
Bytes Hex(const std::string& text) {
    std::istringstream in(text);
    Bytes out;
    std::string hex;
    while (in >> hex)
        out.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    return out;
}

// The bytes with their CRC appended, low-order byte first.
Bytes Sealed(const std::string& text) {
    // The CRC has to be computed before the first push_back, since it covers only the bytes given.
    Bytes b = Hex(text);
    const uint16_t crc = kp::Crc16(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

// The first argument is a copy, so shared constants such as kMeasureReply can be passed without
// being changed.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Takes the source by value, so its transactions can be moved out rather than copied.
void Append(std::vector<Transaction>& to, std::vector<Transaction> from) {
    for (auto& t : from)
        to.push_back(std::move(t));
}

const Bytes kReadMeasure = Hex("01 03 00 00 00 03 05 CB");   // registers 0..2 of station 1
const Bytes kChangeAddress = Hex("01 06 0B 00 00 02 0A 2F"); // station 1 becomes 2
const Bytes kQueryAddress = Hex("FA 25 02 00 00 01 99 FE");
// 1285 lx, 24.16 degrees, 46.43 %RH
const Bytes kMeasureReply = Sealed("01 03 06 05 05 09 70 12 23");
const Bytes kAddressReply = Sealed("FA 25 02 05 00"); // station 5 answers the query

// Half-open, from up to but not including to. The bounds are not checked, so to must not exceed
// the size.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}
// The first 5 of the reply's 11 bytes: address, function, byte count and the first register. It is
// built at start-up from kMeasureReply, so it must stay below that definition in this file.
const Bytes kMeasureHead = Slice(kMeasureReply, 0, 5);

// ---- Classification ----

struct Chunk {
    int64_t t;
    Bytes bytes;
};

// The name becomes part of the test's name, so it must be unique and consist of letters and
// digits.
struct ClassifyCase {
    const char* name;
    Bytes request;
    std::vector<Chunk> chunks; // received after the request, sent at 0
    LinkResult result;
    // From the request to the last byte of the reply proper, or 0 when nothing came.
    int64_t roundTripNs;
    std::string text;
};

class Classify : public testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, OneTransaction) {
    const ClassifyCase& c = GetParam();
    TransactionClassifier m;
    // Whatever each call returns is collected, so a record closed too early or twice shows up in
    // the size check.
    std::vector<Transaction> closed = m.Sent(0, c.request);
    for (const Chunk& chunk : c.chunks)
        Append(closed, m.Received(chunk.t, chunk.bytes));
    // Ten seconds is past both the reply timeout and the silence, so anything still open closes
    // here.
    Append(closed, m.Advance(Ms(10'000)));

    ASSERT_EQ(closed.size(), 1u);
    const Transaction& t = closed[0];
    EXPECT_EQ(t.id, 1u);
    EXPECT_EQ(t.request, c.request);
    EXPECT_EQ(t.result, c.result);
    EXPECT_EQ(t.RoundTripNs(), c.roundTripNs);
    EXPECT_EQ(kp::ResultText(t), c.text);
    // The record keeps every byte received, including those beyond the reply proper.
    Bytes all;
    for (const Chunk& chunk : c.chunks)
        all = Concat(all, chunk.bytes);
    EXPECT_EQ(t.reply, all);
    EXPECT_FALSE(m.NextDeadline().has_value());
}

// Lengths follow from the request: reading 3 registers expects 3 + 2 * 3 + 2 = 11 bytes, so 5
// bytes read as 5/11 and 14 bytes as 3 too many. A set top bit in the function byte makes the
// expected length 5 instead. Address and function are judged on replies whose CRC is valid. Where
// the request gives no length, the incomplete text has no total, and the reply ends at a valid CRC
// or when the line goes quiet.
INSTANTIATE_TEST_SUITE_P(
    Results, Classify,
    testing::Values(
        ClassifyCase{
            "OkRead", kReadMeasure, {{Ms(13.2), kMeasureReply}}, LinkResult::Ok, Ms(13.2), "正常 13.2 ms"},
        ClassifyCase{"OkWriteEcho",
                     kChangeAddress,
                     {{Ms(20), kChangeAddress}},
                     LinkResult::Ok,
                     Ms(20),
                     "正常 20.0 ms"},
        // The query's reply has no fixed length: it ends at the valid CRC.
        ClassifyCase{"OkAddressQuery",
                     kQueryAddress,
                     {{Ms(30), Slice(kAddressReply, 0, 2)},
                      {Ms(31), Slice(kAddressReply, 2, 5)},
                      {Ms(32), Slice(kAddressReply, 5, 7)}},
                     LinkResult::Ok,
                     Ms(32),
                     "正常 32.0 ms"},
        // Any station answers the query, whatever address it puts first.
        ClassifyCase{"AddressQueryAnsweredFromOwnAddress",
                     kQueryAddress,
                     {{Ms(6), Sealed("05 25 02 05 00")}},
                     LinkResult::Ok,
                     Ms(6),
                     "正常 6.0 ms"},
        ClassifyCase{"Timeout", kReadMeasure, {}, LinkResult::Timeout, 0, "超时：500 ms 内无应答"},
        ClassifyCase{"Incomplete",
                     kReadMeasure,
                     {{Ms(10), kMeasureHead}},
                     LinkResult::Incomplete,
                     Ms(10),
                     "不完整：5/11 字节"},
        ClassifyCase{
            "CrcError",
            kReadMeasure,
            {{Ms(12), Concat(Hex("01 03 06 05 05 09 71 12 23"), {kMeasureReply[9], kMeasureReply[10]})}},
            LinkResult::CrcError,
            Ms(12),
            "CRC错误"},
        ClassifyCase{"Exception",
                     kReadMeasure,
                     {{Ms(8), Sealed("01 83 02")}},
                     LinkResult::Exception,
                     Ms(8),
                     "异常 02：非法数据地址"},
        ClassifyCase{"ExceptionShort",
                     kReadMeasure,
                     {{Ms(8), Hex("01 83 02")}},
                     LinkResult::Incomplete,
                     Ms(8),
                     "不完整：3/5 字节"},
        // The exception outranks the bytes after it; its round trip ends at its own last byte.
        ClassifyCase{"ExceptionThenNoise",
                     kReadMeasure,
                     {{Ms(8), Sealed("01 83 02")}, {Ms(9), Hex("00")}},
                     LinkResult::Exception,
                     Ms(8),
                     "异常 02：非法数据地址"},
        ClassifyCase{"WrongAddress",
                     kReadMeasure,
                     {{Ms(9), Sealed("02 03 06 05 05 09 70 12 23")}},
                     LinkResult::WrongAddress,
                     Ms(9),
                     "地址不符：2"},
        ClassifyCase{"WrongFunction",
                     kReadMeasure,
                     {{Ms(9), Sealed("01 04 06 05 05 09 70 12 23")}},
                     LinkResult::WrongFunction,
                     Ms(9),
                     "功能码不符：4"},
        // Bytes within the silence after a complete reply still belong to it.
        ClassifyCase{"ExtraBytes",
                     kReadMeasure,
                     {{Ms(10), kMeasureReply}, {Ms(11), Hex("00 00 00")}},
                     LinkResult::ExtraBytes,
                     Ms(11),
                     "多余字节：3"},
        // A reply of unknown length followed by noise in the same chunk.
        ClassifyCase{"ExtraAfterAddressReply",
                     kQueryAddress,
                     {{Ms(5), Concat(kAddressReply, {0, 0})}},
                     LinkResult::ExtraBytes,
                     Ms(5),
                     "多余字节：2"},
        // Unknown function: the reply ends when the line goes quiet.
        ClassifyCase{"UnknownFunctionNoise",
                     Sealed("01 11"),
                     {{Ms(5), Hex("01 11 22 33 44")}},
                     LinkResult::CrcError,
                     Ms(5),
                     "CRC错误"},
        ClassifyCase{"UnknownFunctionFewBytes",
                     Sealed("01 11"),
                     {{Ms(5), Hex("01 11")}},
                     LinkResult::Incomplete,
                     Ms(5),
                     "不完整：2 字节"}),
    [](const testing::TestParamInfo<ClassifyCase>& info) { return std::string(info.param.name); });

// The parameterised cases are registered as Results/Classify, so these plain tests can share the
// suite name without a clash of fixtures. Splits run from 1 to 10 bytes, leaving neither chunk
// empty.
TEST(Classify, ReplySplitAtEveryPositionIsOk) {
    for (size_t at = 1; at < kMeasureReply.size(); ++at) {
        SCOPED_TRACE(at);
        TransactionClassifier m;
        m.Sent(Ms(100), kReadMeasure);
        // Neither chunk closes anything, not even the one that completes the reply: more bytes
        // could still follow within the silence.
        EXPECT_TRUE(m.Received(Ms(105), Slice(kMeasureReply, 0, at)).empty());
        EXPECT_TRUE(m.Received(Ms(107), Slice(kMeasureReply, at, kMeasureReply.size())).empty());
        // The end of the silence counts as reached, so advancing to exactly that time is enough.
        // The round trip stays 7 ms, without the silence in it.
        const auto closed = m.Advance(Ms(107) + TransactionClassifier::kDefaultSilenceNs);
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0].result, LinkResult::Ok);
        EXPECT_EQ(closed[0].RoundTripNs(), Ms(7));
    }
}

TEST(Classify, ExceptionDetectedAfterSecondByte) {
    // The 5-byte exception reply is complete even though a read expects 11.
    TransactionClassifier m;
    m.Sent(0, kReadMeasure);
    const Bytes ex = Sealed("01 83 02");
    // One byte says nothing about the length. The second, 83, has the top bit set and fixes it at
    // 5.
    m.Received(Ms(3), Slice(ex, 0, 1));
    m.Received(Ms(4), Slice(ex, 1, ex.size()));
    // The deadline shows how the reply was taken: last byte plus silence means complete, while the
    // timeout would mean bytes are still missing.
    EXPECT_EQ(m.NextDeadline(), Ms(4) + TransactionClassifier::kDefaultSilenceNs);
    const auto closed = m.Advance(*m.NextDeadline());
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::Exception);
    EXPECT_EQ(closed[0].exceptionCode, 2);
}

TEST(Classify, NextRequestBeforeTimeoutGivesShorterTimeout) {
    TransactionClassifier m;
    EXPECT_TRUE(m.Sent(Ms(1000), kReadMeasure).empty());
    // Sent returns what the new request cut off. The first one waited only 1120 - 1000 = 120 ms,
    // and that is the timeout its record and text give, not the configured one.
    const auto closed = m.Sent(Ms(1120), kReadMeasure);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::Timeout);
    EXPECT_EQ(closed[0].timeoutNs, Ms(120));
    EXPECT_EQ(kp::ResultText(closed[0]), "超时：120 ms 内无应答");
    // The second request is open with the full timeout.
    EXPECT_EQ(m.NextDeadline(), Ms(1120) + TransactionClassifier::kDefaultReplyTimeoutNs);
}

TEST(Classify, NextRequestClosesCompleteReplyWithoutWaitingForSilence) {
    TransactionClassifier m;
    m.Sent(0, kReadMeasure);
    m.Received(Ms(10), kMeasureReply);
    // Half a millisecond after the last byte the silence is not over, but a new request proves the
    // reply has ended, so the transaction closes with its own result.
    const auto closed = m.Sent(Ms(10.5), kReadMeasure);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::Ok);
    EXPECT_EQ(closed[0].id, 1u);
}

TEST(Classify, DeadlinesFollowSettings) {
    TransactionClassifier m;
    EXPECT_FALSE(m.NextDeadline().has_value());
    m.SetReplyTimeout(Ms(200));
    m.SetSilence(Ms(3));
    m.Sent(Ms(50), kReadMeasure);
    // With nothing received the deadline is the request plus the timeout: 50 + 200.
    EXPECT_EQ(m.NextDeadline(), Ms(250));
    // 5 ms of quiet is longer than the 3 ms silence, yet nothing closes, because the silence only
    // counts once a reply is complete.
    EXPECT_TRUE(m.Advance(Ms(55)).empty());
    // An incomplete reply waits for the timeout, not for the silence.
    m.Received(Ms(60), kMeasureHead);
    EXPECT_EQ(m.NextDeadline(), Ms(250));
    m.Received(Ms(61), Slice(kMeasureReply, 5, kMeasureReply.size()));
    // The last missing bytes came at 61, so the deadline moves forward from the timeout at 250 to
    // 61 + 3.
    EXPECT_EQ(m.NextDeadline(), Ms(64));
    EXPECT_TRUE(m.Advance(Ms(63.9)).empty());
    const auto closed = m.Advance(Ms(64));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::Ok);
    // The record carries the timeout in force even when the reply was good.
    EXPECT_EQ(closed[0].timeoutNs, Ms(200));
}

TEST(Classify, UnknownLengthEndsWhenLineGoesQuiet) {
    TransactionClassifier m;
    m.Sent(0, Sealed("01 11"));
    m.Received(Ms(5), Hex("01 11 22"));
    // With no expected length each chunk may be the last, so the silence of 2 ms starts at once: 5
    // + 2 = 7.
    EXPECT_EQ(m.NextDeadline(), Ms(7));
    const auto closed = m.Advance(Ms(7));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::Incomplete);
}

// ---- Late and unsolicited bytes ----

TEST(Late, ReplyAfterTimeoutIsReportedAtNextRequest) {
    TransactionClassifier m;
    m.Sent(0, kReadMeasure);
    const auto timedOut = m.Advance(Ms(500));
    ASSERT_EQ(timedOut.size(), 1u);
    EXPECT_EQ(timedOut[0].result, LinkResult::Timeout);

    // Late bytes are gathered into a burst like a reply, and nothing is returned while it may
    // still grow.
    EXPECT_TRUE(m.Received(Ms(620), kMeasureHead).empty());
    EXPECT_TRUE(m.Received(Ms(621), Slice(kMeasureReply, 5, kMeasureReply.size())).empty());
    // The burst has been quiet for only 0.5 ms, but the new request ends it, so its bytes cannot
    // be mixed with the next reply.
    auto closed = m.Sent(Ms(621.5), kReadMeasure);
    ASSERT_EQ(closed.size(), 1u);
    const Transaction& late = closed[0];
    EXPECT_EQ(late.result, LinkResult::Late);
    // The late record keeps the number of the request that timed out. Its time is that of the
    // first late byte, 620 ms, although the last came at 621.
    EXPECT_EQ(late.id, 1u);
    EXPECT_EQ(late.reply, kMeasureReply);
    EXPECT_FALSE(late.updatesPrevious);
    EXPECT_EQ(kp::ResultText(late), "迟到应答：620 ms");

    // The next request pairs with its own reply.
    m.Received(Ms(640), kMeasureReply);
    closed = m.Advance(Ms(700));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].id, 2u);
    EXPECT_EQ(closed[0].result, LinkResult::Ok);
}

TEST(Late, BytesAfterTheSilenceAreLateNotExtra) {
    TransactionClassifier m;
    m.Sent(0, kReadMeasure);
    m.Received(Ms(10), kMeasureReply);
    // Exactly at the end of the silence the reply has closed.
    auto closed = m.Received(Ms(12), Hex("AA"));
    // Received first settles what was due by its own time, 10 + 2 = 12, and only then takes the
    // new byte. The byte therefore starts a late burst instead of counting as extra.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::Ok);
    closed = m.Advance(Ms(14));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::Late);
    EXPECT_EQ(closed[0].reply, Hex("AA"));
}

TEST(Late, LaterBurstsUpdateTheSameRecord) {
    TransactionClassifier m;
    kp::LinkStats stats;
    m.Sent(0, kReadMeasure);
    // The timeout is what counts as the request; the late records that follow must not add
    // another.
    for (const auto& t : m.Advance(Ms(500)))
        stats.Add(t);
    m.Received(Ms(600), Hex("01 02"));
    auto first = m.Advance(Ms(700));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0].updatesPrevious);
    m.Received(Ms(800), Hex("03"));
    auto second = m.Advance(Ms(900));
    ASSERT_EQ(second.size(), 1u);
    // The second burst is returned as a fuller version of the same record: same id, all bytes so
    // far, and still the time of the first burst. A consumer replaces the earlier record instead
    // of adding one.
    EXPECT_TRUE(second[0].updatesPrevious);
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_EQ(second[0].reply, Hex("01 02 03"));
    EXPECT_EQ(second[0].RoundTripNs(), Ms(600));

    // The second record repeats the first two bytes, so only its one new byte may be added: 2 + 1
    // = 3, and one late reply in all.
    stats.Add(first[0]);
    stats.Add(second[0]);
    EXPECT_EQ(stats.late, 1u);
    EXPECT_EQ(stats.requests, 1u);
    EXPECT_EQ(stats.staleBytes, 3u) << "each late byte once";
    // Bytes while nothing was ever asked count too.
    TransactionClassifier fresh;
    fresh.Received(Ms(1), Hex("7E 7E"));
    for (const auto& t : fresh.Advance(Ms(100)))
        stats.Add(t);
    // Two more bytes from a classifier that never sent anything bring the stale bytes to 5 without
    // raising the request count.
    EXPECT_EQ(stats.unsolicited, 1u);
    EXPECT_EQ(stats.staleBytes, 5u);
}

TEST(Late, BytesWithoutAnyRequestAreUnsolicited) {
    TransactionClassifier m;
    m.Received(Ms(5), Hex("01 03"));
    m.Received(Ms(6), Hex("04"));
    // The burst ends 2 ms after its latest chunk, so the byte at 6 moves the deadline from 7 to 8.
    EXPECT_EQ(m.NextDeadline(), Ms(8));
    auto closed = m.Advance(Ms(8));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::Unsolicited);
    // Id 0 means no request, as the first request gets 1.
    EXPECT_EQ(closed[0].id, 0u);
    EXPECT_TRUE(closed[0].request.empty());
    EXPECT_EQ(closed[0].reply, Hex("01 03 04"));
    EXPECT_EQ(kp::ResultText(closed[0]), "无请求的数据");
    // A new burst is a new record.
    m.Received(Ms(20), Hex("05"));
    closed = m.Advance(Ms(30));
    // Unlike late bursts, unsolicited ones are not joined: this record holds only its own byte.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].reply, Hex("05"));
}

TEST(Late, ResetForgetsTheOpenTransaction) {
    TransactionClassifier m;
    m.Sent(0, kReadMeasure);
    m.Received(Ms(1), kMeasureHead);
    // The open transaction is dropped without being reported, so no later call returns it and no
    // deadline remains.
    m.Reset();
    EXPECT_FALSE(m.NextDeadline().has_value());
    EXPECT_TRUE(m.Advance(Ms(10'000)).empty());
    // What arrives now answers nothing we know of.
    m.Received(Ms(10'001), kMeasureReply);
    const auto closed = m.Advance(Ms(10'010));
    ASSERT_EQ(closed.size(), 1u);
    // Unsolicited rather than Late: the request before the reset no longer counts as one these
    // bytes could answer.
    EXPECT_EQ(closed[0].result, LinkResult::Unsolicited);
    // Ids keep counting after a reset.
    m.Sent(Ms(10'020), kReadMeasure);
    // The second Sent closes the first one's transaction, which is where its id can be read.
    EXPECT_EQ(m.Sent(Ms(10'030), kReadMeasure)[0].id, 2u);
}

// ---- Stats ----

Transaction Record(LinkResult result, int64_t roundTripNs = 0) {
    Transaction t;
    t.result = result;
    // The round trip is the last byte's time less the sending time, so starting from 1000 ms
    // rather than 0 would reveal either being used alone.
    t.sentNs = Ms(1000);
    t.lastByteNs = t.sentNs + roundTripNs;
    return t;
}

TEST(Stats, CountsAddUpAndText) {
    TransactionClassifier m;
    kp::LinkStats s;
    // Passes on every batch of closed transactions, as any of the three calls below may return
    // some.
    const auto feed = [&](const std::vector<Transaction>& ts) {
        for (const auto& t : ts)
            s.Add(t);
    };
    // One reply per outcome and two good ones. The empty entry stands for silence, and the one
    // ending in zeros has the right length but a CRC that does not match.
    const std::vector<Bytes> replies = {kMeasureReply,
                                        {},
                                        Sealed("01 83 02"),
                                        kMeasureHead,
                                        Sealed("02 03 06 05 05 09 70 12 23"),
                                        Hex("01 03 06 00 00 00 00 00 00 00 00"),
                                        kMeasureReply};
    int64_t t = 0;
    for (const Bytes& reply : replies) {
        // Each request returns the transaction before it if that is still open, so the result of
        // one round may arrive in the next.
        feed(m.Sent(t, kReadMeasure));
        if (!reply.empty()) feed(m.Received(t + Ms(10), reply));
        t += Ms(1000);
    }
    // No request follows the last reply, so it takes an Advance to close it.
    feed(m.Advance(t));
    EXPECT_EQ(s.requests, 7u);
    // Each request ends in exactly one outcome. Lost connections and wrong transaction numbers are
    // left out of the sum because nothing here causes them.
    EXPECT_EQ(s.ok + s.timeout + s.incomplete + s.crcError + s.exception + s.wrongAddress + s.wrongFunction +
                  s.extraBytes,
              s.requests);
    EXPECT_EQ(s.ok, 2u);
    EXPECT_EQ(s.timeout, 1u);
    EXPECT_EQ(s.exception, 1u);
    EXPECT_EQ(s.incomplete, 1u);
    EXPECT_EQ(s.wrongAddress, 1u);
    EXPECT_EQ(s.crcError, 1u);
    // Of the seven only the timeout is loss; replies that were damaged or unexpected did arrive.
    EXPECT_NEAR(s.LossPercent(), 100.0 / 7, 1e-9);
    EXPECT_EQ(kp::StatsText(s), "应答 2/7  超时 1  CRC错 1  异常 1") << "good replies of all requests";
    EXPECT_EQ(s.MedianRoundTripNs(), Ms(10));

    s.Reset();
    EXPECT_EQ(kp::StatsText(s), "应答 0/0  超时 0  CRC错 0  异常 0");
    // With no requests the loss is 0 rather than a division by zero, and a median does not exist.
    EXPECT_EQ(s.LossPercent(), 0);
    EXPECT_FALSE(s.MedianRoundTripNs().has_value());
}

TEST(Stats, TextOfThousandRequests) {
    kp::LinkStats s;
    for (int i = 0; i < 998; ++i)
        s.Add(Record(LinkResult::Ok, Ms(12)));
    s.Add(Record(LinkResult::Timeout));
    s.Add(Record(LinkResult::Timeout));
    // Data nobody asked for is no request, so the total remains 998 + 2 = 1000 and the loss 2 /
    // 1000 = 0.2 %.
    s.Add(Record(LinkResult::Unsolicited));
    EXPECT_EQ(kp::StatsText(s), "应答 998/1000  超时 2  CRC错 0  异常 0");
    EXPECT_DOUBLE_EQ(s.LossPercent(), 0.2);
}

// Counts from 10 000 on shrink to three significant digits and a unit, cut
// rather than rounded: the statistics label holds a day's polling and more.
TEST(Stats, LargeCountsAreShortened) {
    // The number of decimals follows the size, keeping three digits: 1.72M, 12.3M, 999M. Cutting
    // means 99'999 gives 99.9k and never reaches 100k early. The last row is the largest 64-bit
    // count.
    const struct {
        uint64_t n;
        const char* text;
    } table[] = {
        {0, "0"},
        {9'999, "9999"},
        {10'000, "10.0k"},
        {12'345, "12.3k"},
        {99'999, "99.9k"},
        {100'000, "100k"},
        {999'999, "999k"},
        {1'000'000, "1.00M"},
        {1'729'999, "1.72M"},
        {1'730'000, "1.73M"},
        {12'345'678, "12.3M"},
        {999'999'999, "999M"},
        {1'000'000'000, "1.00G"},
        {18'446'744'073'709'551'615u, "18.4E"},
    };
    for (const auto& c : table)
        EXPECT_EQ(kp::ShortCount(c.n), c.text) << c.n;

    kp::LinkStats s;
    // The counters are set directly and need not add up. 1'730'000 and 1'731'000 both shorten to
    // 1.73M, so the label can show equal numbers while replies are missing.
    s.ok = 1'730'000;
    s.requests = 1'731'000;
    s.timeout = 12;
    s.exception = 10'001;
    EXPECT_EQ(kp::StatsText(s), "应答 1.73M/1.73M  超时 12  CRC错 0  异常 10.0k");
}

TEST(Stats, PercentilesOfSmallSetAreExact) {
    kp::LinkStats s;
    // 100, 200, ... 1000 us in shuffled order, plus a failure that must not count.
    for (int64_t us : {700, 100, 1000, 300, 900, 200, 500, 800, 400, 600})
        s.Add(Record(LinkResult::Ok, Us(us)));
    // At 900 ms this would become the maximum if failed replies were counted.
    s.Add(Record(LinkResult::CrcError, Ms(900)));
    EXPECT_EQ(s.MinRoundTripNs(), Us(100));
    EXPECT_EQ(s.MedianRoundTripNs(), Us(500));
    EXPECT_EQ(s.RoundTripPercentileNs(99), Us(1000));
    EXPECT_EQ(s.RoundTripPercentileNs(90), Us(900));
    EXPECT_EQ(s.MaxRoundTripNs(), Us(1000));
}

TEST(Stats, PercentilesOfLongRoundTripsWithinTenthOfPercent) {
    kp::LinkStats s;
    for (int i = 1; i <= 100; ++i)
        s.Add(Record(LinkResult::Ok, Ms(10.0 * i) + 123)); // 10 ms .. 1 s
    // The odd 123 ns show that the smallest and largest are kept exactly, while the percentiles
    // between them may be off by a thousandth, 0.5 ms at 500 ms.
    EXPECT_EQ(s.MinRoundTripNs(), Ms(10) + 123);
    EXPECT_EQ(s.MaxRoundTripNs(), Ms(1000) + 123);
    EXPECT_EQ(s.RoundTripPercentileNs(0), s.MinRoundTripNs()); // never below the smallest
    EXPECT_NEAR(static_cast<double>(*s.MedianRoundTripNs()), Ms(500), Ms(500) * 0.001);
    EXPECT_NEAR(static_cast<double>(*s.RoundTripPercentileNs(99)), Ms(990), Ms(990) * 0.001);
}

// A reply that stops within itself for longer than 1.5 characters is still
// taken, with a warning; extra bytes after it do not count, nor does a gap
// where no rate is known.
TEST(Classifier, SilenceWithinAReplyIsMeasuredAndFlagged) {
    // Each chunk gives its time and the end of its slice, so {5, 4}, {15, 11} means bytes 0 to 3
    // at 5 ms and 4 to 10 at 15 ms, a gap of 10 ms.
    const struct {
        const char* what;
        int64_t limit;                                 // GapLimitAt(9600) or none
        std::vector<std::pair<double, size_t>> chunks; // ms after the request, bytes of the reply up to
        double gapMs;
        bool exceeded;
    } table[] = {
        {"in one piece", kp::GapLimitAt(9600), {{12, 11}}, 0, false},
        {"bytes a character apart", kp::GapLimitAt(9600), {{5, 4}, {6, 8}, {7, 11}}, 1, false},
        {"a 10 ms pause", kp::GapLimitAt(9600), {{5, 4}, {15, 11}}, 10, true},
        {"no rate", 0, {{5, 4}, {15, 11}}, 10, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        TransactionClassifier classifier;
        // A limit of 0 switches the check off.
        classifier.SetGapLimit(c.limit);
        classifier.Sent(0, kReadMeasure);
        size_t from = 0;
        for (const auto& [ms, to] : c.chunks) {
            classifier.Received(Ms(ms), Slice(kMeasureReply, from, to));
            from = to;
        }
        // The 10 ms pause is longer than the closing silence, but the reply was incomplete then
        // and kept waiting, so each row still yields a single transaction.
        const std::vector<Transaction> closed = classifier.Advance(Ms(100));
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0].result, LinkResult::Ok);
        // The longest gap is recorded even without a limit; only the flag and the warning depend
        // on one.
        EXPECT_EQ(closed[0].maxGapNs, Ms(c.gapMs));
        EXPECT_EQ(closed[0].GapExceeded(), c.exceeded);
        EXPECT_EQ(kp::ResultText(closed[0]).find("字符间隔超限：10.0 ms") != std::string::npos, c.exceeded);
    }
    // One and a half characters of 10 bits are 15 bits, and 15 / 9600 s is 1'562'500 ns. The 1 ms
    // gaps above stay below it.
    EXPECT_EQ(kp::GapLimitAt(9600), Us(1562) + 500) << "15 bits at 9600 baud";
}

// ---- Texts ----

TEST(Texts, ResultTextOfRecordsBuiltByHand) {
    // A good reply is given to a tenth of a millisecond, 13.24 as 13.2, and a late one in whole
    // milliseconds, 619.6 as 620.
    Transaction t = Record(LinkResult::Ok, Ms(13.24));
    EXPECT_EQ(kp::ResultText(t), "正常 13.2 ms");
    t = Record(LinkResult::Late, Ms(619.6));
    EXPECT_EQ(kp::ResultText(t), "迟到应答：620 ms");
    t = Record(LinkResult::Exception);
    // The code is printed as two hex digits, so 11 reads 0B.
    t.exceptionCode = 0x0B;
    EXPECT_EQ(kp::ResultText(t), "异常 0B：网关目标设备无响应");
}

TEST(Texts, TheLineInWords) {
    using Framing = kp::NetAddress::Framing;
    // No framing means a serial port, the only form that shows the baud rate. For a network line
    // the scheme is taken off and the framing's name put in front; an empty name means not open,
    // even with a rate given.
    EXPECT_EQ(kp::LineText("/dev/ttyUSB0", 9600, std::nullopt), "串口 /dev/ttyUSB0，9600 波特");
    EXPECT_EQ(kp::LineText("tcp://10.0.0.5:4001", 0, Framing::RtuOverTcp), "RTU over TCP 10.0.0.5:4001");
    EXPECT_EQ(kp::LineText("modbus-tcp://[::1]:502", 0, Framing::ModbusTcp), "Modbus TCP [::1]:502");
    EXPECT_EQ(kp::LineText("", 9600, std::nullopt), "未打开");
}

TEST(Texts, ExceptionMeanings) {
    // Codes without a meaning of their own, 0 and 7 among them, share one text, so any byte can be
    // passed.
    const std::vector<std::pair<uint8_t, std::string>> cases = {
        {1, "非法功能"}, {2, "非法数据地址"}, {3, "非法数据值"},        {4, "从站设备故障"},
        {5, "确认"},     {6, "从站设备忙"},   {0x0A, "网关路径不可用"}, {0x0B, "网关目标设备无响应"},
        {0, "未知异常"}, {7, "未知异常"},     {0xFF, "未知异常"},
    };
    // A uint8_t would be streamed as a character; the cast prints its number.
    for (const auto& [code, text] : cases)
        EXPECT_EQ(kp::ExceptionMeaning(code), text) << int(code);
}

TEST(Texts, DescribeRequest) {
    // A read shows first and last register, start 4 and count 6 giving 4-9, or one number when the
    // count is 1. A write to 0B00h is told as a change of address, other writes as register and
    // value. A function it does not describe appears as its hex code, and a single byte gives no
    // text.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {kReadMeasure, "读 地址1 寄存器0-2"},
        {Sealed("01 04 00 05 00 01"), "读 地址1 寄存器5"},
        {Sealed("07 03 00 04 00 06"), "读 地址7 寄存器4-9"},
        {Sealed("01 06 0A 04 27 10"), "写 地址1 寄存器0A04h = 10000"},
        {kChangeAddress, "改地址 1 → 2"},
        {kQueryAddress, "查询地址"},
        {Sealed("01 10 00 00"), "功能码 10"},
        {Hex("01"), ""},
    };
    for (const auto& [frame, text] : cases)
        EXPECT_EQ(kp::DescribeRequest(frame), text) << text;
}

TEST(Texts, DescribeReply) {
    struct Case {
        Bytes request, reply;
        std::string text;
    };
    // Registers 4 to 9, the block that follows the three measured values.
    const Bytes readParams = Sealed("01 03 00 04 00 06");
    // The reply holds no register numbers, so the request must supply them: the same layout means
    // temperature when register 1 was asked for. FDDA is -550 as a signed word, hence -5.5, and
    // 30D4 is 12500, hence 1.2500. A register without a name, such as 3, is shown with its plain
    // value. Each empty text is a reply that does not fit its request or fails its CRC.
    const std::vector<Case> cases = {
        {kReadMeasure, kMeasureReply, "光照度 1285 lx，温度 24.16 ℃，湿度 46.43 %RH"},
        {Sealed("01 03 00 01 00 01"), Sealed("01 03 02 FD DA"), "温度 -5.5 ℃"},
        {readParams, Sealed("01 03 0C 27 10 00 01 00 05 00 00 00 03 03 E8"),
         "光照缩放系数 1.0000，通讯方式 1，主动上传定时间隔 5，光照度校正 0，温度值校正 3，湿度值 1000"},
        {Sealed("01 04 00 02 00 03"), Sealed("01 04 06 12 23 00 07 30 D4"),
         "湿度 46.43 %RH，寄存器3 = 7，光照缩放系数 1.2500"},
        {Sealed("01 06 0A 04 27 10"), Sealed("01 06 0A 04 27 10"), "已写入 寄存器0A04h = 10000"},
        {kChangeAddress, kChangeAddress, "地址已改为 2"},
        {kQueryAddress, kAddressReply, "地址 5"},
        {kReadMeasure, Sealed("01 83 02"), "异常 02：非法数据地址"},
        // Extra bytes after the reply proper do not hide it.
        {kReadMeasure, Concat(kMeasureReply, {0}), "光照度 1285 lx，温度 24.16 ℃，湿度 46.43 %RH"},
        // Too short, bad CRC, wrong byte count, another function: nothing to say.
        {kReadMeasure, kMeasureHead, ""},
        {kReadMeasure, Concat(Hex("01 03 06 05 05 09 70 12 24"), {kMeasureReply[9], kMeasureReply[10]}), ""},
        {kReadMeasure, Sealed("01 03 04 05 05 09 70 12 23"), ""},
        {kReadMeasure, Sealed("01 04 06 05 05 09 70 12 23"), ""},
        {kQueryAddress, Hex("FA 25 02 05"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kp::DescribeReply(c.request, c.reply), c.text) << kp::DescribeRequest(c.request);
}

// ---- Over a gateway ----

// The connection going away closes the open transaction at once: with its own
// result when the reply proper had come, otherwise as a connection lost with
// what came; a reply announced as another transaction's is none to this one.
TEST(Gateway, ABrokenConnectionAndAMismatchedTransactionIdCloseTheTransaction) {
    // An announced mismatch outranks both the good reply and the cut one. Without it, a broken
    // connection only decides the result while the reply is incomplete.
    const struct {
        const char* name;
        std::vector<Bytes> chunks; // received before the event
        bool mismatch;             // announced before the chunks
        LinkResult result;
        size_t replyBytes;
        std::string text;
    } cases[] = {
        {"nothing came", {}, false, LinkResult::ConnectionLost, 0, "连接中断：无应答"},
        {"half a reply", {kMeasureHead}, false, LinkResult::ConnectionLost, 5, "连接中断：收到 5/11 字节"},
        {"a whole reply, before its silence", {kMeasureReply}, false, LinkResult::Ok, 11, "正常 10.0 ms"},
        {"an exception", {Sealed("01 83 02")}, false, LinkResult::Exception, 5, "异常 02：非法数据地址"},
        {"another transaction's reply",
         {kMeasureReply},
         true,
         LinkResult::WrongTransaction,
         11,
         "事务号不符：8（应为 7）"},
        {"another transaction's, cut short",
         {kMeasureHead},
         true,
         LinkResult::WrongTransaction,
         5,
         "事务号不符：8（应为 7）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransactionClassifier m;
        kp::LinkStats s;
        m.Sent(0, kReadMeasure);
        // The reply's number comes first, then the request's, as the text has it: 8 where 7 was
        // due. It has to come after Sent, because a new request clears it.
        if (c.mismatch) m.Mismatched(8, 7);
        for (const Bytes& chunk : c.chunks)
            EXPECT_TRUE(m.Received(Ms(10), chunk).empty());
        const std::vector<Transaction> closed = m.Broken(Ms(12));
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0].result, c.result);
        EXPECT_EQ(closed[0].reply.size(), c.replyBytes);
        EXPECT_EQ(kp::ResultText(closed[0]), c.text);
        EXPECT_FALSE(m.Waiting());
        s.Add(closed[0]);
        // Both results still count as a request, each in its own counter, so totals keep adding up
        // over a gateway.
        EXPECT_EQ(s.requests, 1u);
        EXPECT_EQ(s.connectionLost, c.result == LinkResult::ConnectionLost ? 1u : 0u);
        EXPECT_EQ(s.wrongTransaction, c.result == LinkResult::WrongTransaction ? 1u : 0u);
    }
}

TEST(Gateway, AMismatchClosesByTheReplyLikeAnyOtherAndIsForgottenByTheNextRequest) {
    TransactionClassifier m;
    m.Sent(0, kReadMeasure);
    m.Mismatched(3, 4);
    m.Received(Ms(5), kMeasureReply);
    // The announcement alone closes nothing: the reply is still gathered and ends after its
    // silence, and only the result differs.
    std::vector<Transaction> closed = m.Advance(Ms(5) + TransactionClassifier::kDefaultSilenceNs);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::WrongTransaction);
    EXPECT_EQ(closed[0].replyTransactionId, 3);
    EXPECT_EQ(closed[0].requestTransactionId, 4);
    // Nothing open: a reply announced so now is late, and the next request starts clean.
    m.Mismatched(3, 4);
    m.Received(Ms(20), kMeasureReply);
    // With no transaction open the bytes are a late reply to the first request, whatever number
    // was announced for them.
    closed = m.Sent(Ms(100), kReadMeasure);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].result, LinkResult::Late);
    m.Received(Ms(105), kMeasureReply);
    closed = m.Advance(Ms(105) + TransactionClassifier::kDefaultSilenceNs);
    ASSERT_EQ(closed.size(), 1u);
    // Ok shows that the second announcement, made before this request, did not carry over to its
    // reply.
    EXPECT_EQ(closed[0].result, LinkResult::Ok);
    // A break with nothing open closes nothing.
    EXPECT_TRUE(m.Broken(Ms(200)).empty());
}

} // namespace
