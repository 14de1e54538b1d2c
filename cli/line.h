#pragma once
// The line for the commands: a request/reply client on the port the options
// name, one request at a time, each with its retries.
#include "failure.h"
#include "interrupt.h"
#include "options.h"

#include "link/client/client.h"
#include "link/client/tcptransport.h"
#include "proto/modbus/frame.h"

#include <optional>

namespace kpcli {

// What became of one request, with its retries.
struct Outcome {
    std::optional<kp::Transaction> transaction; // the last attempt, as the monitor closed it
    std::optional<Failure> failure;             // anything but an Ok reply, or the port gone
    bool interrupted = false;
    bool Ok() const { return !failure && !interrupted; }
};

class Line {
public:
    Line(const Options& options, Interrupt& interrupt);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Opens the port; the reason when it cannot be opened.
    std::optional<Failure> Open();
    // Sends the frame and waits for the monitor's verdict, again up to
    // --retries times while it fails (an exception reply is an answer).
    Outcome Exchange(const kp::Frame& frame);
    // Waits; false when interrupted meanwhile.
    bool Pause(int ms);

    const kp::LinkStats& Stats() const { return client_.Stats(); }
    const kp::LinkStats& StatsOf(int address) {
        return client_.Monitor().StatsOf(static_cast<uint8_t>(address));
    }

    // The client itself, for a command that sends its own requests; with
    // --verbose each request then shows with its reply.
    kp::Client& Client() {
        showRequests_ = true;
        return client_;
    }

private:
    Outcome Once(const kp::Frame& frame);
    void Show(const kp::Transaction& t) const;

    const Options& options_;
    Interrupt& interrupt_;
    kp::Client client_;
    kp::TcpTransport* gateway_ = nullptr; // the client's transport when the port is a gateway
    bool showRequests_ = false;
};

} // namespace kpcli
