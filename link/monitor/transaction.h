#pragma once
// The link monitor: pairs every request written to the line with the bytes
// that come back and says what became of the transaction. It sees only the
// raw traffic and the timestamps it is handed (monotonic nanoseconds), so it
// is independent of how the window decodes replies and can be driven by the
// window, the command line or a scan alike. No Qt, no clock, no I/O.
#include "proto/core/netaddress.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kp {

enum class LinkResult {
    Ok,
    Timeout,        // no byte came back
    Incomplete,     // fewer bytes than the reply needs
    CrcError,       // the reply's CRC is wrong
    Exception,      // the sensor answered with fn | 80h
    WrongAddress,   // a reply from another station
    WrongFunction,  // a reply to another function
    WrongByteCount, // a read reply whose byte count does not match the registers asked for
    ExtraBytes,     // a good reply followed by more bytes before the line went quiet
    Late,           // bytes after the transaction had closed, before the next request
    Unsolicited,    // bytes while no request had ever been written
    // Over a network gateway:
    WrongTransaction, // a Modbus TCP reply with another transaction id than its request's
    ConnectionLost,   // the connection closed before the reply was complete
};

// The result as a word for machines: "ok", "timeout", "incomplete", "crc",
// "exception", "wrong_address", "wrong_function", "wrong_byte_count",
// "extra_bytes", "late", "unsolicited", "wrong_transaction", "connection".
// The command line's error kinds and the exporter's labels are these.
const char* ResultKey(LinkResult r);

struct Transaction {
    uint64_t id = 0;              // 1, 2, 3... per request; 0 for Unsolicited
    std::vector<uint8_t> request; // empty for Unsolicited
    int64_t sentNs = 0;           // the request's timestamp (Unsolicited: the first byte's)
    std::vector<uint8_t> reply;   // every byte that belongs to it (Late: the late bytes)
    // The end of the round trip: the chunk that brought the last byte of the
    // reply proper; for Incomplete and ExtraBytes the last byte received; for
    // Late the first late byte; for Timeout sentNs; for Unsolicited the last byte.
    int64_t lastByteNs = 0;
    LinkResult result = LinkResult::Ok;
    int expected = 0;          // the reply proper's length, 0 when it could not be told
    int64_t timeoutNs = 0;     // the timeout that applied
    uint8_t exceptionCode = 0; // Exception
    // This record replaces the one emitted before with the same id: more
    // late bytes merged into its Late record, or bytes that followed a reply
    // closed as it came in (see TransactionClassifier).
    bool updatesPrevious = false;
    // The longest silence between two bytes of the reply proper, and the
    // longest the line allows within a frame (1.5 characters; 0: no rate).
    int64_t maxGapNs = 0;
    int64_t gapLimitNs = 0;
    // WrongTransaction: the transaction id the reply carried, and the request's.
    uint16_t replyTransactionId = 0;
    uint16_t requestTransactionId = 0;
    // Late: told late by the Modbus TCP transaction id it carried
    // (replyTransactionId, an earlier request's), not by its time; no request.
    bool lateById = false;

    int64_t RoundTripNs() const { return lastByteNs - sentNs; }
    // The reply stopped for longer than a frame may: a USB adapter that
    // hands bytes over in bursts does this too, so it is a warning.
    bool GapExceeded() const { return gapLimitNs > 0 && maxGapNs > gapLimitNs; }
};

// The quiet time that ends a reply: 3.5 characters of 10 bits at baud, at
// least 2 ms (also for an unknown rate, 0).
int64_t SilenceAt(int baud);
// The longest silence within a frame: 1.5 characters of 10 bits at baud; 0 for no rate.
int64_t GapLimitAt(int baud);
// The quiet time that ends a reply over a gateway: RTU over TCP frames by
// silence as a line does (2 ms, as for an unknown rate); a Modbus TCP reply
// ends where its ADU's length says, and comes up whole: 0.
int64_t SilenceOver(NetAddress::Framing framing);

// A request opens a transaction and its reply is expected to be
// ExpectedReplyLength(request) long (proto/modbus/reply.h); a reply of
// unknown length ends at the first valid CRC or when the line goes quiet.
// A request opens a transaction; received bytes join it while it is open.
// A reply of its expected length whose CRC is good closes it as the reply's
// last byte comes in, so that its outcome is known with the reply. The line
// must still go quiet for the silence after it: bytes within that silence
// join it, and it goes out again, revised (ExtraBytes for a good reply),
// with updatesPrevious set once the line went quiet after them. Otherwise it
// closes when its reply is complete and the line then stays quiet for the
// silence (bytes within that silence make it ExtraBytes), when a reply of
// unknown length goes quiet, when the reply timeout passes with the reply
// incomplete, or when the next request is written (the time between the two
// requests is then the timeout that applied, if shorter; a reply closed as
// it came in keeps the reply timeout).
// Bytes after the close and before the next request are late: they gather
// until the line goes quiet and go out as the transaction's Late record;
// each later burst sends that record again with all its late bytes and
// updatesPrevious set, so a transaction shows one Late row however the
// bytes trickle in. Bytes while no request was ever written go out the same
// way, one Unsolicited record per quiet-delimited burst.
class TransactionClassifier {
public:
    static constexpr int64_t kDefaultReplyTimeoutNs = 500'000'000;
    static constexpr int64_t kDefaultSilenceNs = 2'000'000;

    void SetReplyTimeout(int64_t ns) { replyTimeoutNs_ = ns; }
    // The quiet time that ends a reply (3.5 character times, at least 2 ms).
    void SetSilence(int64_t ns) { silenceNs_ = ns; }
    // The longest silence within a reply (1.5 character times); 0 checks none.
    void SetGapLimit(int64_t ns) { gapLimitNs_ = ns; }

    // Each returns the records that closed because of this event, in order.
    // Every event first lets time pass up to t (as Advance(t) would), so a
    // deadline reached at or before t closes before the event is applied.
    std::vector<Transaction> Sent(int64_t t, std::span<const uint8_t> frame);
    std::vector<Transaction> Received(int64_t t, std::span<const uint8_t> bytes);
    std::vector<Transaction> Advance(int64_t now);
    // The bytes that come next for the open transaction carry the transaction
    // id got, not its own, sent: it closes as WrongTransaction once it has
    // any reply. Nothing when no transaction is open (such bytes are late).
    void Mismatched(uint16_t got, uint16_t sent);
    // The connection went away at t: the open transaction closes now, with
    // its own result when its reply proper was complete, otherwise as
    // ConnectionLost (or WrongTransaction) with the bytes that came.
    std::vector<Transaction> Broken(int64_t t);
    // When Advance must be called next, if anything is pending. The quiet
    // time after a reply closed as it came in reports nothing and so is no
    // deadline: the next event ends it.
    std::optional<int64_t> NextDeadline() const;
    // A request waits for its reply (or for the silence after it).
    bool Waiting() const { return open_.has_value(); }
    // The open transaction went out as its reply came in and bytes have come
    // since: it will be revised when the line goes quiet after them.
    bool Revising() const { return open_ && open_->reported && !open_->Settling(); }
    // Forgets the open transaction and any bytes not yet reported (the port
    // closed); ids keep counting.
    void Reset();

private:
    // The transaction waiting for its reply.
    struct Open {
        Transaction t;
        int base = 0;        // ExpectedReplyLength of the request
        int expected = 0;    // the reply proper's length once known (exception: 5)
        size_t searched = 0; // unknown length: the lengths up to this one hold no valid CRC
        int64_t lastRxNs = 0;
        bool reported = false; // closed as its reply came in; open for bytes within the silence
        std::vector<std::pair<size_t, int64_t>> chunks;        // end offset in reply, timestamp
        std::optional<std::pair<uint16_t, uint16_t>> mismatch; // transaction ids: the reply's, the request's
        bool Complete() const { return expected > 0 && t.reply.size() >= static_cast<size_t>(expected); }
        // Reported with nothing after it yet: the quiet time is all that is left.
        bool Settling() const { return reported && t.reply.size() == static_cast<size_t>(expected); }
    };

    std::optional<int64_t> OpenDeadline() const; // what the open transaction may still report
    int64_t OpenEnd() const;                     // when it closes, reported or not
    void UpdateExpected();
    // The record of the open transaction as its bytes stand.
    Transaction Outcome(const Open& o, int64_t timeoutApplied) const;
    // Closes the open transaction: its record, unless it went out as its
    // reply came in and nothing followed.
    void Close(std::vector<Transaction>& out, int64_t timeoutApplied);
    void EmitBurst(std::vector<Transaction>& out);

    int64_t replyTimeoutNs_ = kDefaultReplyTimeoutNs;
    int64_t silenceNs_ = kDefaultSilenceNs;
    int64_t gapLimitNs_ = 0;
    uint64_t nextId_ = 1;
    std::optional<Open> open_;
    // Between a close and the next request: the Late record of the closed
    // transaction, gathering every late byte; lateEmitted_ once it went out.
    std::optional<Transaction> lastClosed_;
    bool lateEmitted_ = false;
    std::optional<Transaction> unsolicited_; // bytes while no request was ever written
    // Late or unsolicited bytes go out as one record when the line goes quiet.
    std::optional<int64_t> burstLastRxNs_;
};

// What the closed transactions add up to. Round trips of Ok transactions go
// into a log-scaled histogram: exact to 1 us below 2.048 ms, then 1024 steps
// per doubling (within 0.1 %; a percentile is its bucket's lower edge), so
// memory stays bounded however many requests are counted: about 90 kB once
// a round trip near 1 s has been seen, under 400 kB at most. Minimum and
// maximum are kept exactly.
struct LinkStats {
    uint64_t requests = 0; // every transaction that closed (not Late, not Unsolicited)
    uint64_t ok = 0, timeout = 0, incomplete = 0, crcError = 0, exception = 0;
    uint64_t wrongAddress = 0, wrongFunction = 0, wrongByteCount = 0, extraBytes = 0;
    uint64_t wrongTransaction = 0, connectionLost = 0;
    uint64_t late = 0;        // transactions that had late bytes (updates count once)
    uint64_t unsolicited = 0; // bursts of bytes with no request
    uint64_t gapExceeded = 0; // replies taken that stopped for longer than a frame may
    uint64_t skipped = 0;     // requests not sent because one still waited (polling ticks)
    uint64_t staleBytes = 0;  // bytes that came between transactions (late or nobody's): never a reply

    // Every record, Late updates too (they count only their new bytes); a
    // revised reply moves its request from the result it was counted as to
    // its new one.
    void Add(const Transaction& t);
    void Reset() { *this = LinkStats{}; }

    // The count of the requests that closed with this result (Late and Unsolicited count bursts).
    uint64_t CountOf(LinkResult r) const;
    uint64_t Answered() const { return requests - timeout; }
    double LossPercent() const { return requests == 0 ? 0 : 100.0 * static_cast<double>(timeout) / requests; }
    // Ok round trips; nothing when there is none. The percentile is the
    // nearest rank (the smallest value with at least p % of them at or
    // below it), so the median of an even count is the lower middle.
    std::optional<int64_t> MinRoundTripNs() const;
    std::optional<int64_t> MaxRoundTripNs() const;
    std::optional<int64_t> RoundTripPercentileNs(double p) const;
    std::optional<int64_t> MedianRoundTripNs() const { return RoundTripPercentileNs(50); }

private:
    uint64_t* CounterOf(LinkResult result);
    void Revise(const Transaction& t);

    std::vector<uint64_t> buckets_;
    // Extremes of the Ok round trips but the last request's, which a
    // revision may still take back (lastOkNs_).
    std::optional<int64_t> minNs_, maxNs_, lastOkNs_;
    uint64_t lastId_ = 0; // the last request counted, and what as
    LinkResult lastResult_ = LinkResult::Ok;
    uint64_t lateId_ = 0;  // the transaction of the last Late record,
    size_t lateBytes_ = 0; // and the late bytes it carried
};

} // namespace kp
