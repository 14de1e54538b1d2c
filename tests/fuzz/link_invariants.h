#pragma once
// Properties of the link monitor's classifier for any traffic: requests,
// bytes and the passing of time in any order, at timestamps that only grow.
// Every request closes once, in order, with the bytes that came while it
// was open and a result its bytes bear out; a reply of its length with a
// good CRC closes it as the reply comes in, and bytes within the silence
// after it revise that record once, in place; late and unsolicited bytes go
// out whole; deadlines lie ahead; the statistics add up. Shared by fuzz_link
// and the random test.
#include "fuzz/invariants.h"
#include "link/monitor/transaction.h"
#include "link/monitor/words.h"

namespace kpfuzz {

// Bytes with their CRC appended, low-order byte first.
inline std::vector<uint8_t> Sealed(std::vector<uint8_t> b) {
    const uint16_t crc = kp::Crc16(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

// A frame ends in its CRC exactly when the CRC over all of it is 0.
inline bool Intact(std::span<const uint8_t> frame) {
    return frame.size() >= 4 && kp::Crc16(frame) == 0;
}

inline std::vector<uint8_t> Bytes(ByteReader& in, size_t n) {
    const std::string text = in.Text(n);
    return {text.begin(), text.end()};
}

// A request: the window's reads, writes and address requests, a read of any
// count, or up to 12 bytes of anything.
inline std::vector<uint8_t> TakeRequest(ByteReader& in) {
    const uint8_t k = in.Byte();
    const uint8_t addr = in.Byte();
    switch (k % 8) {
    case 0:
        return Sealed({addr, static_cast<uint8_t>(k & 8 ? 4 : 3), 0, static_cast<uint8_t>(in.Byte() % 16), 0,
                       static_cast<uint8_t>(1 + in.Byte() % 24)});
    case 1:
        return Sealed({addr, 6, 0x0A, in.Byte(), in.Byte(), in.Byte()});
    case 2:
        return Sealed({addr, 6, 0x0B, 0, 0, in.Byte()});
    case 3:
        return {0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE};
    case 4:
        return Sealed({addr, 3, in.Byte(), in.Byte(), in.Byte(), in.Byte()});
    default:
        return Bytes(in, (k >> 3) % 13u);
    }
}

// A well-formed reply to the request, its data from the input (at most 150
// registers of a read), or an exception reply.
inline std::vector<uint8_t> ReplyTo(const std::vector<uint8_t>& request, ByteReader& in, bool exception) {
    const uint8_t addr = request.empty() ? 0 : request[0];
    const uint8_t fn = request.size() >= 2 ? request[1] : 0;
    if (exception) return Sealed({addr, static_cast<uint8_t>(fn | 0x80), in.Byte()});
    std::vector<uint8_t> b{addr, fn};
    if ((fn == 3 || fn == 4) && request.size() >= 6) {
        const unsigned count = request[4] * 256u + request[5];
        b.push_back(static_cast<uint8_t>(2 * count));
        std::vector<uint8_t> data = Bytes(in, 2 * std::min(count, 150u));
        data.resize(2 * std::min(count, 150u));
        b.insert(b.end(), data.begin(), data.end());
    } else if (fn == 6 && request.size() >= 6) {
        b.assign(request.begin(), request.begin() + 6);
    } else if (fn == 0x25) {
        b = {0xFA, 0x25, 0x02, in.Byte(), 0x00};
    } else {
        const std::vector<uint8_t> data = Bytes(in, in.Byte() % 8u);
        b.insert(b.end(), data.begin(), data.end());
    }
    return Sealed(std::move(b));
}

// The length a reply must have, as far as its request tells (0: it does not):
// an exception reply 5, a read or the address query 5 + 2 x count, a write 8.
inline size_t KnownReplyLength(std::span<const uint8_t> Q, std::span<const uint8_t> R) {
    const uint8_t fn = Q.size() >= 2 ? Q[1] : 0;
    if (fn < 0x80 && R.size() >= 2 && R[1] == (fn | 0x80)) return 5;
    if ((fn == 3 || fn == 4 || fn == 0x25) && Q.size() >= 6) return 5 + 2 * (Q[4] * 256u + Q[5]);
    return fn == 6 ? 8 : 0;
}

// What the classifier is to report, kept from the events alone.
struct LinkModel {
    int64_t replyTimeout = kp::TransactionClassifier::kDefaultReplyTimeoutNs;
    int64_t silence = kp::TransactionClassifier::kDefaultSilenceNs;
    uint64_t sent = 0; // ids given out
    struct Request {
        uint64_t id = 0;
        std::vector<uint8_t> frame;
        int64_t sentNs = 0;
        std::vector<uint8_t> reply; // open: the bytes so far; closed: the late bytes
        int64_t lastRxNs = 0;       // open: the last chunk; closed: the first late byte
        bool lateEmitted = false;
        size_t lateReported = 0;
        // Open: closed as its reply came in, with this many bytes and result.
        bool reported = false;
        size_t reportedSize = 0;
        kp::LinkResult early = kp::LinkResult::Ok;
        bool Settling() const { return reported && reply.size() == reportedSize; }
    };
    std::optional<Request> open, closed;
    std::vector<uint8_t> unsolicited;
    int64_t unsolicitedFirst = 0, unsolicitedLast = 0;
    uint64_t closes = 0, lates = 0, unsolicitedBursts = 0;
    uint64_t results[10] = {}; // closed requests by result
    std::vector<int64_t> okRoundTrips;

    bool Pending() const {
        return !unsolicited.empty() || (closed && closed->reply.size() > closed->lateReported);
    }
    // Something is to be reported at a deadline.
    bool Due() const { return (open && !open->Settling()) || Pending(); }
    // The open request closes without a record: reported as its reply came,
    // nothing after it, and the line quiet since (or a request written).
    void Settle(int64_t now, bool bySend) {
        if (open && open->Settling() && (bySend || now >= open->lastRxNs + silence)) {
            closed = Request{open->id, open->frame, open->sentNs, {}, 0, false, 0};
            open.reset();
        }
    }
};

// due: the classifier's deadline before the event; bySend: the event is a
// request; asItCame: closed by the bytes that completed its reply; revised:
// the revision of a record closed that way.
inline std::string CheckClosed(const kp::Transaction& r, const LinkModel::Request& o, int64_t now,
                               int64_t replyTimeout, std::optional<int64_t> due, bool bySend,
                               bool asItCame = false, bool revised = false) {
    const std::span<const uint8_t> R = r.reply;
    const std::span<const uint8_t> Q = r.request;
    const uint8_t addr = Q.empty() ? 0 : Q[0], fn = Q.size() >= 2 ? Q[1] : 0;
    const size_t exp = r.expected > 0 ? static_cast<size_t>(r.expected) : 0;
    const bool exception = fn < 0x80 && R.size() >= 2 && R[1] == (fn | 0x80);
    const bool proper = exp > 0 && R.size() >= exp && Intact(R.first(exp));

    // A request closes at its deadline, or earlier when the next one is
    // written: the time between the two is then the timeout, if shorter. A
    // reply of its length with a good CRC closes it at once, with the reply
    // timeout, and so does its revision.
    const bool early = !due || *due > now;
    if (asItCame) {
        if (!(exp > 0 && R.size() == exp && Intact(R))) return "closed as it came without a whole good reply";
        if (r.lastByteNs != now) return "closed as it came, its last byte at " + std::to_string(r.lastByteNs);
    } else if (early && !bySend) {
        return "closed before its deadline " + std::to_string(due.value_or(-1));
    }
    const int64_t applied =
        asItCame || revised || !early ? replyTimeout : std::min(replyTimeout, now - r.sentNs);
    if (r.timeoutNs != applied) return "timeout " + std::to_string(r.timeoutNs) + " applied";
    if (r.lastByteNs < r.sentNs || r.lastByteNs > now) return "last byte at " + std::to_string(r.lastByteNs);

    // The reply proper's length.
    if (exception) {
        if (r.expected != 5) return "an exception reply of " + std::to_string(r.expected) + " bytes";
    } else if ((fn == 3 || fn == 4 || fn == 0x25) && Q.size() >= 6) {
        // The address query is answered like a read of one register.
        if (r.expected != 5 + 2 * (Q[4] * 256 + Q[5])) return "a read expects " + std::to_string(r.expected);
    } else if (fn == 6) {
        if (r.expected != 8) return "a write expects " + std::to_string(r.expected);
    } else {
        // Unknown length: the shortest beginning with a valid CRC, searched up to 256 bytes.
        const size_t until = exp > 0 ? exp : std::min<size_t>(R.size() + 1, 257);
        for (size_t k = 4; k < until; ++k)
            if (Intact(R.first(k))) return "a valid CRC at " + std::to_string(k) + " before the end";
        if (exp > 0 && (exp > 256 || !Intact(R.first(exp)))) return "the end found at " + std::to_string(exp);
    }

    // A read's byte count says how many data bytes follow.
    const bool countRight =
        !(fn == 3 || fn == 4) || Q.size() < 6 || R.size() < 3 || R[2] == 2 * (Q[4] * 256 + Q[5]);
    using kp::LinkResult;
    bool right = true;
    switch (r.result) {
    case LinkResult::Timeout:
        right = R.empty() && r.lastByteNs == r.sentNs;
        break;
    case LinkResult::Incomplete:
        right = !R.empty() && R.size() < (exp > 0 ? exp : 4);
        break;
    case LinkResult::CrcError:
        right = !R.empty() && R.size() >= std::max<size_t>(exp, 4) && !proper;
        break;
    case LinkResult::Exception:
        right = proper && exception && r.exceptionCode == R[2] &&
                (Q.size() < 2 || !kp::DescribeReply(r.request, r.reply).empty());
        break;
    case LinkResult::WrongAddress:
        right = proper && fn != 0x25 && R[0] != addr;
        break;
    case LinkResult::WrongFunction:
        right = proper && R[1] != fn && !exception;
        break;
    case LinkResult::WrongByteCount:
        right = proper && R[1] == fn && (fn == 0x25 || R[0] == addr) && !countRight;
        break;
    case LinkResult::ExtraBytes:
        right = proper && R.size() > exp && countRight;
        break;
    case LinkResult::Ok:
        right = proper && R.size() == exp && R[1] == fn && (fn == 0x25 || R[0] == addr) && countRight &&
                r.lastByteNs == o.lastRxNs && (fn != 6 || !kp::DescribeReply(r.request, r.reply).empty());
        break;
    default:
        right = false;
    }
    if (!right) return "result " + kp::ResultText(r) + " for reply" + kp::ReceivedText(R);
    // A whole, intact reply from the station with the function, and nothing more, is good.
    if (proper && R.size() == exp && R[1] == fn && (fn == 0x25 || R[0] == addr) && countRight &&
        r.result != LinkResult::Ok)
        return "a good reply" + kp::ReceivedText(R) + " classified " + kp::ResultText(r);
    return "";
}

// Takes in what the classifier reported at time now, against the model;
// incoming: the bytes of a receive event, which the model's open request
// takes once a record shows that they completed its reply (incomingTaken).
inline std::string TakeRecords(LinkModel& m, kp::LinkStats& stats, std::optional<int64_t> due, bool bySend,
                               const std::vector<kp::Transaction>& records, int64_t now,
                               std::span<const uint8_t> incoming = {}, bool* incomingTaken = nullptr) {
    using kp::LinkResult;
    for (const kp::Transaction& r : records) {
        const auto at = [&] {
            return "record id " + std::to_string(r.id) + " (" + kp::ResultText(r) + ") at " +
                   std::to_string(now) + ": ";
        };
        if (r.RoundTripNs() < 0) return at() + "negative round trip";
        if (kp::ResultText(r).empty()) return at() + "no result text";
        (void)kp::DescribeRequest(r.request);
        (void)kp::DescribeReply(r.request, r.reply);
        const std::vector<uint8_t> reply(r.reply.begin(), r.reply.end());
        if (r.result == LinkResult::Unsolicited) {
            if (r.id != 0 || !r.request.empty() || m.open || m.closed)
                return at() + "unsolicited while asked";
            if (reply.empty() || reply != m.unsolicited) return at() + "not the unsolicited bytes";
            if (r.sentNs != m.unsolicitedFirst || r.lastByteNs != m.unsolicitedLast)
                return at() + "unsolicited burst timed wrong";
            m.unsolicited.clear();
            ++m.unsolicitedBursts;
        } else if (r.result == LinkResult::Late) {
            if (!m.closed || r.id != m.closed->id || r.request != m.closed->frame ||
                r.sentNs != m.closed->sentNs)
                return at() + "late for no closed request";
            if (reply.empty() || reply != m.closed->reply) return at() + "not all the late bytes";
            if (r.lastByteNs != m.closed->lastRxNs) return at() + "late time is not the first late byte";
            if (r.updatesPrevious != m.closed->lateEmitted) return at() + "updatesPrevious is wrong";
            if (!r.updatesPrevious) ++m.lates;
            m.closed->lateEmitted = true;
            m.closed->lateReported = reply.size();
        } else {
            if (!m.open || r.id != m.open->id) return at() + "closes no open request (closed twice?)";
            if (r.request != m.open->frame || r.sentNs != m.open->sentNs) return at() + "another request";
            // Closed by the bytes of this event: the open request takes them first.
            const bool asItCame = !r.updatesPrevious && !m.open->reported && incomingTaken &&
                                  !*incomingTaken && !incoming.empty() && reply.size() > m.open->reply.size();
            if (asItCame) {
                m.open->reply.insert(m.open->reply.end(), incoming.begin(), incoming.end());
                m.open->lastRxNs = now;
                *incomingTaken = true;
            }
            if (reply != m.open->reply) return at() + "not the bytes received while open";
            if (r.updatesPrevious != m.open->reported) return at() + "updatesPrevious is wrong";
            const std::string why =
                CheckClosed(r, *m.open, now, m.replyTimeout, due, bySend, asItCame, r.updatesPrevious);
            if (!why.empty()) return at() + why;
            if (r.updatesPrevious) {
                // The revision moves its request from the result it was counted as.
                const LinkResult expected =
                    m.open->early == LinkResult::Ok ? LinkResult::ExtraBytes : m.open->early;
                if (r.result != expected) return at() + "revised from " + std::to_string(int(m.open->early));
                --m.results[static_cast<int>(m.open->early)];
                ++m.results[static_cast<int>(r.result)];
                if (m.open->early == LinkResult::Ok) m.okRoundTrips.pop_back();
            } else {
                ++m.closes;
                ++m.results[static_cast<int>(r.result)];
                if (r.result == LinkResult::Ok) m.okRoundTrips.push_back(r.RoundTripNs());
            }
            if (asItCame) {
                m.open->reported = true;
                m.open->reportedSize = reply.size();
                m.open->early = r.result;
            } else {
                m.closed = LinkModel::Request{m.open->id, m.open->frame, m.open->sentNs, {}, 0, false, 0};
                m.open.reset();
            }
        }
        stats.Add(r);
    }
    return "";
}

inline std::string CheckStats(const LinkModel& m, const kp::LinkStats& s) {
    using kp::LinkResult;
    const std::pair<uint64_t, LinkResult> counted[] = {{s.ok, LinkResult::Ok},
                                                       {s.timeout, LinkResult::Timeout},
                                                       {s.incomplete, LinkResult::Incomplete},
                                                       {s.crcError, LinkResult::CrcError},
                                                       {s.exception, LinkResult::Exception},
                                                       {s.wrongAddress, LinkResult::WrongAddress},
                                                       {s.wrongFunction, LinkResult::WrongFunction},
                                                       {s.extraBytes, LinkResult::ExtraBytes}};
    bool each = true;
    for (const auto& [count, result] : counted)
        each = each && count == m.results[static_cast<int>(result)];
    if (!each || s.requests != m.closes || s.late != m.lates || s.unsolicited != m.unsolicitedBursts ||
        s.Answered() != s.requests - s.timeout)
        return "statistics " + kp::StatsText(s) + " of " + std::to_string(m.closes) + " requests";
    if (s.LossPercent() < 0 || s.LossPercent() > 100) return "loss " + Show(s.LossPercent());
    if (!kp::StatsText(s).starts_with("应答 " + kp::ShortCount(s.ok) + "/" + kp::ShortCount(s.requests) +
                                      " "))
        return "statistics text " + Quoted(kp::StatsText(s));
    if (m.okRoundTrips.empty())
        return s.MinRoundTripNs() || s.MedianRoundTripNs() ? "round trips of none" : "";
    std::vector<int64_t> sorted = m.okRoundTrips;
    std::sort(sorted.begin(), sorted.end());
    if (s.MinRoundTripNs() != sorted.front() || s.MaxRoundTripNs() != sorted.back())
        return "minimum or maximum round trip is wrong";
    std::optional<int64_t> previous;
    for (const double p : {0.0, 10.0, 50.0, 90.0, 99.0, 100.0}) {
        const std::optional<int64_t> got = s.RoundTripPercentileNs(p);
        const auto n = static_cast<double>(sorted.size());
        const size_t rank = std::clamp<size_t>(static_cast<size_t>(std::ceil(p * n / 100)), 1, sorted.size());
        const int64_t exact = sorted[rank - 1];
        // The lower edge of its bucket: within 1 us, or 1/1024 above 2 ms.
        if (!got || *got > exact || *got < exact - exact / 1024 - 1000 || *got < sorted.front() ||
            (previous && *got < *previous))
            return "percentile " + Show(p) + " is " + std::to_string(got.value_or(-1)) + " for " +
                   std::to_string(exact);
        previous = got;
    }
    return "";
}

// Input layout: the reply timeout, the silence and the first timestamp
// (each a byte, some with more bytes), then events, each a byte for how far
// time moves and a byte for what happens (low four bits) with a parameter p
// (high four): a request; p x 3 bytes of anything; the well-formed reply or
// an exception reply to the last request, its first p bytes (0: all); p + 1
// more of that reply; the reply from another station or of another function; the reply and two
// zero bytes; p x 20 bytes of anything; time passing; Reset; no bytes.
inline std::string CheckLinkInput(std::span<const uint8_t> data) {
    ByteReader in(data);
    kp::TransactionClassifier c;
    kp::LinkStats stats;
    LinkModel m;

    // A value of four more bytes of the input, 1 or more.
    const auto any = [&] { return 1 + static_cast<int64_t>(in.Long()); };
    const uint8_t tb = in.Byte();
    const int64_t timeouts[] = {m.replyTimeout, 100'000'000, 1 + tb * 1000LL, 0};
    m.replyTimeout = tb % 4 == 3 ? any() : timeouts[tb % 4];
    const uint8_t sb = in.Byte();
    const int64_t silences[] = {kp::TransactionClassifier::kDefaultSilenceNs, 1 + sb, 1 + sb * 100'000LL, 0};
    const int64_t silence = sb % 4 == 3 ? any() : silences[sb % 4];
    if (tb % 4 != 0) c.SetReplyTimeout(m.replyTimeout);
    if (sb % 4 != 0) c.SetSilence(silence);
    m.silence = silence;
    int64_t t = in.Byte() % 2 ? 0 : any() * 1000;

    std::vector<uint8_t> lastRequest, pending;
    size_t pendingAt = 0;
    for (int event = 0; event < 64 && !in.AtEnd(); ++event) {
        const uint8_t db = in.Byte();
        const int64_t steps[] = {0,
                                 db >> 3,
                                 silence - 1 + (db >> 3) % 3,
                                 m.replyTimeout - 1 + (db >> 3) % 3,
                                 (db >> 3) * 250'000LL,
                                 0,
                                 silence * (db >> 3),
                                 (db >> 3) * 20'000'000LL};
        t += db % 8 == 5 ? any() : steps[db % 8];
        const uint8_t ob = in.Byte();
        const unsigned p = ob >> 4;
        const std::optional<int64_t> due = c.NextDeadline();
        std::vector<kp::Transaction> records;
        std::vector<uint8_t> bytes;
        bool receive = true;
        const auto deliver = [&](std::vector<uint8_t> reply, size_t first) {
            pending = std::move(reply);
            pendingAt = first == 0 ? pending.size() : std::min(first, pending.size());
            return std::vector<uint8_t>(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(pendingAt));
        };
        switch (ob % 16) {
        case 0:
        case 1:
        case 2: {
            receive = false;
            lastRequest = TakeRequest(in);
            records = c.Sent(t, lastRequest);
            // Time passes first: a reply whose silence passed is settled then.
            m.Settle(t, false);
            std::string why = TakeRecords(m, stats, due, true, records, t);
            m.Settle(t, true);
            if (why.empty() && (m.open || m.Pending())) why = "a request left something open or unreported";
            if (!why.empty()) return "request at " + std::to_string(t) + ": " + why;
            m.open = LinkModel::Request{++m.sent, lastRequest, t, {}, t, false, 0};
            m.closed.reset();
            break;
        }
        case 3:
            bytes = Bytes(in, p * 3);
            break;
        case 4:
        case 5:
            bytes = deliver(ReplyTo(lastRequest, in, ob % 16 == 5), p);
            break;
        case 6: {
            const size_t n = std::min<size_t>(p + 1, pending.size() - pendingAt);
            bytes.assign(pending.begin() + static_cast<ptrdiff_t>(pendingAt),
                         pending.begin() + static_cast<ptrdiff_t>(pendingAt + n));
            pendingAt += n;
            break;
        }
        case 7: { // from another station (p odd), or of another function
            std::vector<uint8_t> other = lastRequest;
            if (other.size() > p % 2) other[p % 2] = static_cast<uint8_t>(other[p % 2] ^ (1 + p / 2));
            bytes = deliver(ReplyTo(other, in, false), 0);
            break;
        }
        case 8: {
            std::vector<uint8_t> reply = ReplyTo(lastRequest, in, false);
            reply.insert(reply.end(), {0, 0});
            bytes = deliver(std::move(reply), 0);
            break;
        }
        case 9:
            bytes = Bytes(in, p * 20);
            break;
        case 14:
            if (p == 0) {
                receive = false;
                c.Reset();
                m.open.reset();
                m.closed.reset();
                m.unsolicited.clear();
                break;
            }
            [[fallthrough]];
        case 10:
        case 11:
        case 12:
        case 13: {
            receive = false;
            m.Settle(t, false);
            const std::string why = TakeRecords(m, stats, due, false, c.Advance(t), t);
            if (!why.empty()) return "time " + std::to_string(t) + ": " + why;
            break;
        }
        default: // no bytes: a read that found nothing
            break;
        }
        if (receive) {
            m.Settle(t, false);
            bool taken = false;
            const std::string why = TakeRecords(m, stats, due, false, c.Received(t, bytes), t, bytes, &taken);
            if (!why.empty())
                return std::to_string(bytes.size()) + " bytes at " + std::to_string(t) + ": " + why;
            if (bytes.empty() || taken) {
            } else if (m.open) {
                m.open->reply.insert(m.open->reply.end(), bytes.begin(), bytes.end());
                m.open->lastRxNs = t;
                // A reply of the request's length with a good CRC is not left for the silence.
                const std::vector<uint8_t>& R = m.open->reply;
                const size_t exp = KnownReplyLength(m.open->frame, R);
                if (!m.open->reported && exp > 0 && R.size() == exp && Intact(R))
                    return "at " + std::to_string(t) + " a good reply" + kp::ReceivedText(R) + " left open";
            } else if (m.closed) {
                if (m.closed->reply.empty()) m.closed->lastRxNs = t;
                m.closed->reply.insert(m.closed->reply.end(), bytes.begin(), bytes.end());
            } else {
                if (m.unsolicited.empty()) m.unsolicitedFirst = t;
                m.unsolicited.insert(m.unsolicited.end(), bytes.begin(), bytes.end());
                m.unsolicitedLast = t;
            }
        }
        const std::optional<int64_t> next = c.NextDeadline();
        if (next && *next <= t)
            return "at " + std::to_string(t) + " the next deadline " + std::to_string(*next) + " is past";
        if (next.has_value() != m.Due())
            return "at " + std::to_string(t) +
                   (next ? " a deadline with nothing pending" : " no deadline for what is pending");
    }
    // Once every deadline has passed, everything has been reported.
    t += m.replyTimeout + silence + 1;
    const std::optional<int64_t> due = c.NextDeadline();
    m.Settle(t, false);
    std::string why = TakeRecords(m, stats, due, false, c.Advance(t), t);
    if (why.empty() && (m.open || m.Pending() || c.NextDeadline()))
        why = "still pending after every deadline";
    if (!why.empty()) return "at the end: " + why;
    return CheckStats(m, stats);
}

} // namespace kpfuzz
