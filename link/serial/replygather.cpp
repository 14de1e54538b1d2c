/*
 * Turns the progress of a Modbus reply into the VMIN a serial driver is given. Await notes the
 * expected length and function byte, Took counts what came, and AskDriver hands that state to
 * WakeAfter and sets the terminal when the answer changes. Opened must follow a reopening, or the
 * remembered minimum would describe the old port.
 */
#include "link/serial/replygather.h"

#include "proto/modbus/reply.h"

#include <algorithm>

#ifdef __unix__
#include <termios.h>
#endif

namespace kp {

int WakeAfter(int expected, int got, bool exception, int untilThreshold) {
    if (expected <= 0) return 1;
    const int end = exception ? kExceptionReplyLength : expected;
    // Until the function byte is in, the reply may be an exception reply.
    const int next = got < kExceptionReplyLength && kExceptionReplyLength < end ? kExceptionReplyLength : end;
    int n = next - got;
    if (untilThreshold > 0) n = std::min(n, untilThreshold);
    // VMIN is one byte wide, so a wait of 300 is asked as 255 and the rest later.
    return std::clamp(n, 1, 255);
}

void ReplyGather::Await(std::span<const uint8_t> request) {
    expected_ = ExpectedReplyLength(request);
    requestFn_ = request.size() >= 2 ? request[1] : 0;
    got_ = 0;
    exception_ = false;
}

void ReplyGather::Took(std::span<const uint8_t> bytes) {
    if (expected_ <= 0 || bytes.empty()) return;
    // The function byte tells an exception reply, which is shorter.
    if (got_ < 2 && got_ + static_cast<int>(bytes.size()) >= 2) {
        // got_ is 0 or 1 here, so this is the reply's second byte even when the first came alone.
        const uint8_t fn = bytes[static_cast<size_t>(1 - got_)];
        exception_ = requestFn_ < kExceptionBit && fn == (requestFn_ | kExceptionBit);
    }
    got_ = static_cast<int>(std::min<size_t>(static_cast<size_t>(got_) + bytes.size(), 4096));
}

void ReplyGather::Opened() {
    expected_ = 0;
    driverMinimum_ = 0;
}

void ReplyGather::AskDriver(int fd, int untilThreshold) {
#ifdef __unix__
    const int n = WakeAfter(expected_, got_, exception_, untilThreshold);
    if (n == driverMinimum_ || (n == 1 && driverMinimum_ == 0)) return;
    termios tio;
    if (::tcgetattr(fd, &tio) != 0) return;
    tio.c_cc[VMIN] = static_cast<cc_t>(n);
    tio.c_cc[VTIME] = 0;
    // Remembered only on success, so a failed call is tried again next time.
    if (::tcsetattr(fd, TCSANOW, &tio) == 0) driverMinimum_ = n;
#else
    (void)fd;
    (void)untilThreshold;
#endif
}

} // namespace kp
