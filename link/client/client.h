#pragma once
// The request/reply client: one request at a time on a transport, each
// paired with its reply by the link monitor's classifier. Before a request
// the line is emptied (those bytes are the link monitor's late or
// unsolicited ones, never a reply), so that a reply is taken only within
// its own transaction. No receive threshold, no receive buffer: the command
// line, the search and the views beside the window use it; the window keeps
// its serial control.
#include "link/client/transport.h"
#include "link/monitor/linkmonitor.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kp {

struct Exchanged {
    enum Status {
        Closed,      // the monitor closed the transaction: its result says how (Ok, Timeout, ...)
        Lost,        // the line went away, meanwhile or since the last request
        WriteFailed, // the request could not be written
        NotOpen,     // there is no open line
        Cancelled,   // Cancel() was called
    };
    Status status = NotOpen;
    std::optional<Transaction> transaction; // Closed: as the monitor closed it
    std::string why;                        // Lost, WriteFailed: in the system's words
    bool Ok() const { return status == Closed && transaction->result == LinkResult::Ok; }
};

class Client : public QObject {
    Q_OBJECT
public:
    explicit Client(QObject* parent = nullptr);
    ~Client() override;

    // Takes the transport (open or not) that requests go over from now on.
    void SetTransport(std::unique_ptr<Transport> transport);
    Transport* Line() const { return transport_.get(); }
    // Opens a serial device; nothing, or why not. When a program before left
    // word that a reply to its last request may still come (it closed the
    // line waiting), this waits until that time is past and discards what
    // comes meanwhile: the next request never takes the reply of another.
    std::optional<PortProblem> OpenSerial(const std::string& device, int baud);
    // Connects to a gateway named by its URL (proto/core/netaddress.h); nothing, or why not.
    std::optional<PortProblem> OpenNetwork(const std::string& url);
    // A gateway's URL to OpenNetwork, anything else to OpenSerial (where the rate applies).
    std::optional<PortProblem> OpenPort(const std::string& device, int baud);
    bool IsOpen() const { return transport_ && transport_->IsOpen(); }
    // Closes the line; when the last request got no reply, leaves word for
    // the next program on the device until when it may still come.
    void Close();

    void SetReplyTimeoutMs(int ms);
    int ReplyTimeoutMs() const { return monitor_.ReplyTimeoutMs(); }

    // Sends the request; Finished comes when it is answered, timed out or
    // the line fails. False (and nothing sent) while a request is waiting.
    bool Send(std::span<const uint8_t> request);
    bool Busy() const { return busy_; }
    // Sends and waits, handling events meanwhile, for what became of it.
    Exchanged Exchange(std::span<const uint8_t> request);
    // Ends the request that waits, with Cancelled.
    void Cancel();

    LinkMonitor& Monitor() { return monitor_; }
    const LinkStats& Stats() const { return monitor_.Stats(); }

signals:
    void Finished(const kp::Exchanged& e);

private:
    void Closed(const Transaction& t);
    void FinishClosed(const Transaction& t);
    void Lost(const QString& why);
    void Finish(Exchanged e);

    void WaitOutLateReplies();
    void LeaveWordOfLateReply();

    LinkMonitor monitor_;
    std::unique_ptr<Transport> transport_;
    int64_t lastSentMs_ = 0;   // wall time of the last request written
    bool lastAnswered_ = true; // the last request got a reply (of any kind)
    bool busy_ = false;
    uint64_t waitingFor_ = 0; // the monitor's id of the request that waits
    // Beyond the reply timeout the monitor closes every transaction itself;
    // this only bounds the wait should the clock or the line stop without a word.
    QTimer guard_;
    // A reply that went out as it came in waits for the silence after it:
    // bytes within it make it ExtraBytes, and the line is quiet before the
    // next request goes.
    std::optional<Transaction> settling_;
    QTimer settle_;
    // Why the line went away: each request after it is told so.
    std::string lostWhy_;
};

} // namespace kp
