/*
 * Turns a closed transaction, or a reason found without one, into a Failure: a short kind, a
 * sentence for people and an exit status. The builders and FailureOf all end in Make, and
 * FailureOf then adds the code and meaning of an exception reply. GapFailure is for a reply whose
 * result is Ok, which FailureOf has no text for. Worst folds the statuses of several sensors into
 * one, by severity and not by number.
 */
#include "failure.h"

#include "proto/core/convert.h"
#include "proto/modbus/frame.h"
#include "proto/modbus/reply.h"

#include <cmath>
#include <iterator>

namespace kpcli {

namespace {

Failure Make(std::string kind, std::string detail, int exit) {
    Failure f;
    f.kind = std::move(kind);
    f.detail = std::move(detail);
    f.exit = exit;
    return f;
}

std::string Count(long long n) {
    return kp::PlainDecimal(n);
}

} // namespace

// Compares places in kOrder, mildest first, not the status numbers: Worst(4, 6) ranks them 4 and 3
// and returns 4, as no reply outweighs a malformed one. A status missing from the list ranks above
// even the port.
int Worst(int a, int b) {
    static constexpr int kOrder[] = {kExitOk,        kExitInvalid, kExitException,
                                     kExitMalformed, kExitTimeout, kExitPort};
    const auto rank = [](int status) {
        for (size_t i = 0; i < std::size(kOrder); ++i)
            if (kOrder[i] == status) return static_cast<int>(i);
        return static_cast<int>(std::size(kOrder)); // any other is worse still
    };
    // On equal ranks a wins, so the argument order shows only for two unlisted statuses: Worst(2,
    // 7) is 2, Worst(7, 2) is 7.
    return rank(a) >= rank(b) ? a : b;
}

Failure CommissionFailure(std::string kind, std::string detail) {
    return Make(std::move(kind), std::move(detail), kExitCommission);
}

Failure Usage(std::string detail) {
    return Make("usage", std::move(detail), kExitUsage);
}

Failure Refused(std::string detail) {
    return Make("refused", std::move(detail), kExitRefused);
}

Failure PortFailure(std::string detail) {
    return Make("port", std::move(detail), kExitPort);
}

Failure GapFailure(const kp::Transaction& t) {
    return Make("char_gap",
                "the reply paused for " + kp::FixedDecimals(static_cast<double>(t.maxGapNs) / 1e6, 1) +
                    " ms within itself (more than 1.5 characters)",
                kExitMalformed);
}

Failure FailureOf(const kp::Transaction& t) {
    using kp::LinkResult;
    const size_t n = t.reply.size();
    switch (t.result) {
    // Nanoseconds are rounded to whole milliseconds, so 499600000 reads as 500 ms.
    case LinkResult::Timeout:
        return Make(kp::ResultKey(t.result),
                    "no reply within " +
                        kp::PlainDecimal(std::llround(static_cast<double>(t.timeoutNs) / 1e6)) + " ms",
                    kExitTimeout);
    // An expected length of 0 or less leaves out the "of" part: "3 of 11 bytes" becomes "3 bytes".
    case LinkResult::Incomplete:
        return Make(kp::ResultKey(t.result),
                    "incomplete reply: " + Count(static_cast<long long>(n)) +
                        (t.expected > 0 ? " of " + Count(t.expected) : "") + " bytes",
                    kExitMalformed);
    case LinkResult::CrcError:
        return Make(kp::ResultKey(t.result), "the reply fails its CRC", kExitMalformed);
    case LinkResult::Exception: {
        Failure f =
            Make(kp::ResultKey(t.result),
                 "exception " + kp::FormatHex(t.exceptionCode) + ": " + kp::ExceptionName(t.exceptionCode),
                 kExitException);
        f.code = t.exceptionCode;
        f.meaning = kp::ExceptionName(t.exceptionCode);
        return f;
    }
    // The index is not checked: this result must come with at least one reply byte, and
    // WrongFunction with at least two.
    case LinkResult::WrongAddress:
        return Make(kp::ResultKey(t.result), "a reply from address " + kp::PlainDecimal(t.reply[0]),
                    kExitMalformed);
    case LinkResult::WrongFunction:
        return Make(kp::ResultKey(t.result), "a reply of function " + kp::FormatHex(t.reply[1]) + "h",
                    kExitMalformed);
    case LinkResult::WrongByteCount:
        return Make(kp::ResultKey(t.result), "a reply whose byte count does not fit the request",
                    kExitMalformed);
    // The size is made signed before the subtraction; 10 bytes against 8 expected gives 2.
    case LinkResult::ExtraBytes:
        return Make(kp::ResultKey(t.result),
                    Count(static_cast<long long>(n) - t.expected) + " bytes after the reply", kExitMalformed);
    case LinkResult::WrongTransaction:
        return Make(kp::ResultKey(t.result),
                    "transaction id mismatch: a reply with transaction id " + Count(t.replyTransactionId) +
                        " to the request of transaction id " + Count(t.requestTransactionId),
                    kExitMalformed);
    // Shares the timeout's exit status, even when part of a reply had arrived.
    case LinkResult::ConnectionLost:
        return Make(kp::ResultKey(t.result),
                    n == 0 ? "the connection closed before the reply"
                           : "the connection closed mid-reply, after " + Count(static_cast<long long>(n)) +
                                 (t.expected > 0 ? " of " + Count(t.expected) : "") + " bytes",
                    kExitTimeout);
    // Listed without a default, so that a compiler can warn when a new LinkResult has no case.
    // These three fall through to the port failure below.
    case LinkResult::Ok:
    case LinkResult::Late:
    case LinkResult::Unsolicited:
        break;
    }
    return Make("port", "no transaction", kExitPort);
}

} // namespace kpcli
