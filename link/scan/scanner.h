#pragma once
// The search for a sensor: over the ports that exist and the baud rates
// asked for, first the address query (function 25h, answered whatever the
// sensor's address), then, where asked, a measurement read at each address.
// A port that names a gateway has no rate of its own (its serial side is the
// gateway's), so it is searched once; and as a gateway may not pass the
// address query and serves a bus of several sensors, every address is read
// there (the plan's range when it asks for a sweep).
// The search runs on a request/reply client of its own, so the window's port
// must be closed while it runs; it takes as long as the line
// makes it take: a request, the reply or its time-out, and the silence.
#include "link/client/client.h"
#include "proto/modbus/frame.h"
#include "proto/sensor/model.h"

#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

namespace kp {

struct ScanPort {
    int number = 0;     // COMn
    std::string device; // what COMn stands for: a device, or a gateway's URL
    std::string Name() const { return "COM" + std::to_string(number); }
    bool Gateway() const;
};

// COM1 to COM16 and the COMn entries of the program's and the settings
// directory whose device exists, and those that name a gateway.
std::vector<ScanPort> ExistingPorts(const std::string& programDir);

struct ScanPlan {
    std::vector<ScanPort> ports;
    std::vector<int> bauds{4800, 9600, 14400, 19200};
    bool readAddresses = false; // also a measurement read at each address
    int firstAddress = kFirstAddress, lastAddress = kLastAddress;
    int replyTimeoutMs = 100;
};

// The line's own time of one probe at a rate: the 8-byte request, the reply
// time-out, and the silence of 3.5 characters (10 bits a character); over a
// gateway (rate 0) the reply time-out alone.
double ProbeLineMs(int baud, int replyTimeoutMs);
// The rates a port is searched at: the plan's, or one pass (0) for a gateway.
std::vector<int> RatesOf(const ScanPlan& plan, const ScanPort& port);
// Every probe a plan can make, at the line's own time (found sensors answer
// sooner, and each adds one measurement read).
int ProbeCount(const ScanPlan& plan);
double PlanLineMs(const ScanPlan& plan);

struct ScanHit {
    ScanPort port;
    int baud = 0; // 0: a gateway
    int address = 0;
    bool byQuery = false;           // found by the address query, not by a read
    std::optional<Reading> reading; // the measurement; nothing when the read failed
    double roundTripMs = 0;         // of the probe that found it
};

class Scanner : public QObject {
    Q_OBJECT
public:
    explicit Scanner(QObject* parent = nullptr);
    ~Scanner() override;

    void Start(const ScanPlan& plan);
    // Stops at once; the port is closed and Finished(true) is emitted.
    void Cancel();
    bool Running() const { return running_; }

    // Probes made and to make; the line time the rest will take at most.
    int Done() const { return done_; }
    int Total() const { return total_; }
    double MsLeft() const;

signals:
    void Progress(int done, int total, double msLeft);
    void Found(const kp::ScanHit& hit);
    // A port that would not open or went away, with the reason.
    void PortFailed(const kp::ScanPort& port, const kp::PortProblem& problem);
    void Finished(bool cancelled);

private:
    enum class Step { Query, Reading, Sweep };
    void Next();
    void Probe(const Frame& frame);
    void SkipPort();
    void NextPort();
    int ProbesPerRate() const;
    void Answered(const Exchanged& e);
    bool OpenAt(int baud);
    void Finish(bool cancelled);

    Client client_;
    ScanPlan plan_;
    std::vector<int> rates_; // of the port searched now
    int sweepFirst_ = 0, sweepLast_ = -1;
    bool running_ = false;
    size_t port_ = 0, baud_ = 0;
    Step step_ = Step::Query;
    int address_ = 0;    // the sweep's next address
    int queryFound_ = 0; // the address the query found at this port and rate
    ScanHit pending_;    // a hit waiting for its reading
    int done_ = 0, total_ = 0;
    double lineLeftMs_ = 0;
    QTimer next_;
};

} // namespace kp
