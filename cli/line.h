#pragma once
// The serial line for the commands: the serial control and the link monitor
// on it, one request at a time, each waited for until the monitor closes it.
#include "failure.h"
#include "interrupt.h"
#include "options.h"

#include "link/monitor/linkmonitor.h"
#include "link/serial/mscomm.h"
#include "proto/modbus/frame.h"

#include <optional>

namespace kpcli {

// What became of one request, with its retries.
struct Exchanged {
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
    Exchanged Exchange(const kp::Frame& frame);
    // Waits; false when interrupted meanwhile.
    bool Pause(int ms);

    const kp::LinkStats& Stats() const { return monitor_.Stats(); }

private:
    Exchanged Once(const kp::Frame& frame);
    void Show(const kp::Transaction& t) const;

    const Options& options_;
    Interrupt& interrupt_;
    kp::MSComm comm_;
    kp::LinkMonitor monitor_; // after comm_: it lets go of the control when destroyed
};

} // namespace kpcli
