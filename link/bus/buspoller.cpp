/*
 * Reads the sensors of a bus one after the other, round after round, through one Client. The timer
 * next_ calls Next(), which sends a request; the client's signal calls Finished(), which reports
 * the result and sets the timer again. waiting_ tells this poller's request from others on the
 * same client.
 */
#include "link/bus/buspoller.h"

#include "proto/modbus/reply.h"
#include "proto/sensor/requests.h"

#include <algorithm>

namespace kp {

// 19 bytes and two gaps of 3.5 characters at 10 bits each make 260 bits, about 27.1 ms at 9600
// baud.
double PollLineMs(int baud) {
    return ((8 + 11) * 10 + 2 * 3.5 * 10) * 1000.0 / baud;
}

double RoundLineMs(int sensors, int baud) {
    return sensors * PollLineMs(baud);
}

Frame BusReadFrame(int address) {
    return ReadFrame(static_cast<uint8_t>(address), kFnReadHolding, kRegIlluminance, kQuantities);
}

BusPoller::BusPoller(Client& client, QObject* parent) : QObject(parent), client_(client) {
    next_.setSingleShot(true);
    next_.setTimerType(Qt::PreciseTimer);
    connect(&next_, &QTimer::timeout, this, &BusPoller::Next);
    connect(&client_, &Client::Finished, this, &BusPoller::Finished);
}

BusPoller::~BusPoller() {
    Stop();
}

void BusPoller::Start(const std::vector<int>& addresses, int periodMs) {
    Stop();
    addresses_ = addresses;
    periodMs_ = std::max(0, periodMs);
    // An empty list leaves the poller stopped, so Next() always has an address at index_.
    if (addresses_.empty()) return;
    running_ = true;
    index_ = 0;
    rounds_ = 0;
    clock_.start();
    dueMs_ = 0;
    next_.start(0);
}

void BusPoller::Stop() {
    if (!running_) return;
    running_ = false;
    next_.stop();
    // Cleared before Cancel(), so that Finished() ignores a signal sent from within it.
    if (waiting_) {
        waiting_ = false;
        client_.Cancel();
    }
}

void BusPoller::Next() {
    if (!running_) return;
    waiting_ = true;
    if (!client_.Send(BusReadFrame(addresses_[index_]))) {
        // Another request holds the client: this one comes when it is free.
        waiting_ = false;
        next_.start(1);
    }
}

void BusPoller::Finished(const Exchanged& e) {
    if (!running_ || !waiting_) return;
    waiting_ = false;
    if (e.status == Exchanged::Cancelled) return;
    const int address = addresses_[index_];
    const std::optional<Reading> reading =
        e.Ok() ? DecodeReading(e.transaction->request, e.transaction->reply) : std::nullopt;
    // Failed exchanges are reported too, without a reading; cancelled ones are not.
    emit Polled(address, e, reading);
    if (!running_) return; // stopped by whoever took the reading
    // Closed goes on to the next address even without a reading; another status ends the polling.
    if (e.status != Exchanged::Closed) {
        Stop();
        emit Failed(QString::fromStdString(e.status == Exchanged::NotOpen ? "the port is not open" : e.why));
        return;
    }
    if (++index_ < addresses_.size()) return next_.start(0);
    index_ = 0;
    ++rounds_;
    emit RoundDone(rounds_);
    if (!running_) return;
    // The next round a period after this one began, or at once when this one took longer.
    dueMs_ = std::max<int64_t>(dueMs_ + periodMs_, clock_.elapsed());
    // With a period of 1000 ms, a first round done at 300 waits 700; one done at 1400 starts the
    // next at once, and later rounds count from 1400.
    next_.start(static_cast<int>(std::max<int64_t>(0, dueMs_ - clock_.elapsed())));
}

} // namespace kp
