#pragma once
// The sensors of a bus, polled round-robin on one request/reply client: a
// measurement read of each address in turn, a round every period. Each
// request goes as soon as the one before closed, so a silent sensor costs
// its reply timeout and no more; a round that takes longer than the period
// delays the next one without a rush after it. The client's link monitor
// counts every request by address.
#include "link/client/client.h"
#include "proto/modbus/frame.h"
#include "proto/sensor/model.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <vector>

namespace kp {

// The line's own time of one poll at a rate: the 8-byte request and the
// 11-byte reply of 10 bits a byte, and the silence of 3.5 characters after each.
double PollLineMs(int baud);
// And of a round of that many sensors: the floor of a round on a real line.
double RoundLineMs(int sensors, int baud);

// The measurement read of the bus: function 3, registers 0 to 2.
Frame BusReadFrame(int address);

class BusPoller : public QObject {
    Q_OBJECT
public:
    explicit BusPoller(Client& client, QObject* parent = nullptr);
    ~BusPoller() override;

    // Polls these addresses, a round every periodMs (0: back to back), from now.
    void Start(const std::vector<int>& addresses, int periodMs);
    // Stops at once; a request that waits is cancelled.
    void Stop();
    bool Running() const { return running_; }
    const std::vector<int>& Addresses() const { return addresses_; }
    uint64_t Rounds() const { return rounds_; }

signals:
    // A request of the round closed: its reading when the reply was good.
    void Polled(int address, const kp::Exchanged& e, const std::optional<kp::Reading>& reading);
    void RoundDone(uint64_t rounds);
    // The line failed (went away, refused a write, is not open): polling stopped.
    void Failed(const QString& why);

private:
    void Next();
    void Finished(const Exchanged& e);

    Client& client_;
    std::vector<int> addresses_;
    int periodMs_ = 1000;
    bool running_ = false;
    bool waiting_ = false; // our request is on the line
    size_t index_ = 0;     // the address of the round asked next
    uint64_t rounds_ = 0;
    QElapsedTimer clock_;
    int64_t dueMs_ = 0; // when the round under way started, on clock_
    QTimer next_;
};

} // namespace kp
