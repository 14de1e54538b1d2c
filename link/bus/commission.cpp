/*
 * Runs commissioning as a state machine with one request out at a time: Send() notes what the
 * request is for, and Answered() takes its outcome and picks the next step by that state. The path
 * goes from Asking through Reading and CheckingFree to AwaitingGo, rests there until Go(), then
 * takes Writing, ConfirmQuery and ConfirmRead and returns to Asking. A run ends in Finish(). The
 * client can call back before its Send() or Cancel() returns, so state_ and sending_ must be set
 * before either call.
 */
#include "link/bus/commission.h"

#include "link/bus/buspoller.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/requests.h"

namespace kp {

namespace {

constexpr int kUnclearInARow = 3;

bool IsAddress(int a) {
    return a >= kFirstAddress && a <= kLastAddress;
}

} // namespace

// from and next must differ, or the check for a free address would ask the new sensor itself and
// find the address taken.
bool ValidPlan(const CommissionPlan& plan) {
    return IsAddress(plan.from) && IsAddress(plan.next) && plan.from != plan.next && plan.count >= 0;
}

// Searches upwards only, so addresses below the first one given stay unused: given 3, with from 5
// and 4 taken, yields 6.
int NextFreeAddress(int given, int from, const std::set<int>& taken) {
    for (int a = given + 1; a <= kLastAddress; ++a)
        if (a != from && !taken.count(a)) return a;
    return 0;
}

Commissioner::Commissioner(Client& client, QObject* parent) : QObject(parent), client_(client) {
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, [this] {
        if (state_ == State::Pausing) Send(State::Asking, AddressQueryFrame());
    });
    // Finished comes for each request on the client, also one sent by others; sending_ tells ours
    // apart.
    connect(&client_, &Client::Finished, this, &Commissioner::Answered);
}

Commissioner::~Commissioner() {
    if (sending_) client_.Cancel();
}

void Commissioner::Start(const CommissionPlan& plan) {
    Stop();
    plan_ = plan;
    next_ = plan.next;
    given_.clear();
    lastGiven_ = 0;
    sawEmpty_ = true;
    severalOnce_ = false;
    faults_ = 0;
    emit Waiting(0);
    Send(State::Asking, AddressQueryFrame());
}

void Commissioner::Go() {
    if (state_ != State::AwaitingGo) return;
    Send(State::Writing,
         WriteFrame(static_cast<uint8_t>(plan_.from), kRegAddress, static_cast<uint16_t>(next_)));
}

void Commissioner::Stop() {
    if (state_ == State::Idle) return;
    // From the write until its proof the sensor may be at either address, so the end names next_;
    // in the other states no write is open and the address is 0.
    const bool midWrite =
        state_ == State::Writing || state_ == State::ConfirmQuery || state_ == State::ConfirmRead;
    Finish(midWrite ? CommissionStop::Interrupted : CommissionStop::Stopped, midWrite ? next_ : 0);
}

void Commissioner::Send(State state, const Frame& frame) {
    state_ = state;
    sending_ = true;
    if (!client_.Send(frame)) {
        // The client is busy with a request that is not ours: sending_ is cleared first, or
        // Finish() would cancel that one.
        sending_ = false;
        Finish(CommissionStop::Port, 0, std::nullopt, "another request holds the line");
    }
}

void Commissioner::AskAgain(int afterMs) {
    state_ = State::Pausing;
    pause_.start(afterMs);
}

void Commissioner::Finish(CommissionStop why, int address, const std::optional<Transaction>& t,
                          const std::string& detail) {
    pause_.stop();
    state_ = State::Idle;
    // Cancel() reports back through Answered() at once; with sending_ already false that call is
    // ignored.
    if (sending_) {
        sending_ = false;
        client_.Cancel();
    }
    emit Finished({why, address, t, detail, static_cast<int>(given_.size())});
}

void Commissioner::Answered(const Exchanged& e) {
    if (!sending_) return;
    sending_ = false;
    if (e.status == Exchanged::Cancelled) return;
    if (e.status != Exchanged::Closed)
        return Finish(CommissionStop::Port, 0, std::nullopt,
                      e.status == Exchanged::NotOpen ? "the port is not open" : e.why);
    const Transaction& t = *e.transaction;
    const bool ok = t.result == LinkResult::Ok;
    switch (state_) {
    case State::Asking:
        return Asked(t);
    case State::Reading: {
        const std::optional<Reading> r = ok ? DecodeReading(t.request, t.reply) : std::nullopt;
        if (!r) return Finish(CommissionStop::QueryUnfounded, plan_.from, t);
        found_ = *r;
        return Send(State::CheckingFree, BusReadFrame(next_));
    }
    case State::CheckingFree:
        // Silence is what a free address gives; any byte means something is there.
        if (t.result != LinkResult::Timeout) return Finish(CommissionStop::Taken, next_, t);
        // Set before the signal, so that a slot may call Go() straight away. No timer runs here:
        // the wait has no limit.
        state_ = State::AwaitingGo;
        emit NewSensor(plan_.from, next_, found_);
        return;
    case State::Writing:
        if (t.result == LinkResult::Exception) return Finish(CommissionStop::Refused, next_, t);
        if (ok) {
            const std::optional<Written> echo = DecodeWriteEcho(t.request, t.reply);
            // With next_ 7 an echo of 0x0007 for kRegAddress passes; another register, another low
            // byte or an echo that does not decode ends the run.
            if (!echo || echo->reg != kRegAddress || (echo->value & 0xFF) != next_)
                return Finish(CommissionStop::Refused, next_, t);
        }
        // A lost echo is no verdict: the sensor's own answer below decides.
        return Send(State::ConfirmQuery, AddressQueryFrame());
    case State::ConfirmQuery: {
        const std::optional<uint8_t> a = ok ? DecodeAddressQuery(t.request, t.reply) : std::nullopt;
        if (!a || *a != next_) return Finish(CommissionStop::NotConfirmed, next_, t);
        return Send(State::ConfirmRead, BusReadFrame(next_));
    }
    case State::ConfirmRead: {
        const std::optional<Reading> r = ok ? DecodeReading(t.request, t.reply) : std::nullopt;
        if (!r) return Finish(CommissionStop::NotConfirmed, next_, t);
        const int address = next_;
        given_.insert(address);
        lastGiven_ = address;
        // The sensor just addressed is still connected: until a query times out, its answer is
        // expected and not a duplicate.
        sawEmpty_ = false;
        emit Addressed(address, *r);
        if (state_ != State::ConfirmRead) return; // stopped meanwhile
        if (plan_.count > 0 && static_cast<int>(given_.size()) >= plan_.count)
            return Finish(CommissionStop::Done);
        next_ = NextFreeAddress(next_, plan_.from, given_);
        if (next_ == 0) return Finish(CommissionStop::NoAddressLeft);
        emit Waiting(lastGiven_);
        return AskAgain(plan_.askEveryMs);
    }
    case State::Idle:
    case State::Pausing:
    case State::AwaitingGo:
        return;
    }
}

void Commissioner::Asked(const Transaction& t) {
    if (t.result == LinkResult::Timeout) {
        faults_ = 0;
        severalOnce_ = false;
        if (!sawEmpty_) {
            sawEmpty_ = true;
            emit Waiting(0);
            if (state_ != State::Asking) return;
        }
        return AskAgain(plan_.askEveryMs);
    }
    if (SeveralAnswered(t.request, t.reply)) {
        // Noise can garble one reply; sensors answering together garble every one.
        if (severalOnce_) return Finish(CommissionStop::Several, 0, t);
        severalOnce_ = true;
        return Send(State::Asking, AddressQueryFrame());
    }
    severalOnce_ = false;
    const std::optional<uint8_t> a =
        t.result == LinkResult::Ok ? DecodeAddressQuery(t.request, t.reply) : std::nullopt;
    if (!a) {
        // The first and second unclear answers lead to another query, the third ends the run.
        if (++faults_ >= kUnclearInARow) return Finish(CommissionStop::Unclear, 0, t);
        return AskAgain(plan_.askEveryMs);
    }
    faults_ = 0;
    const int address = *a;
    // The sensor addressed last, not yet taken off.
    if (address == lastGiven_ && !sawEmpty_) return AskAgain(plan_.askEveryMs);
    if (address == plan_.from) return Send(State::Reading, BusReadFrame(plan_.from));
    // The sensor addressed last gets here too once the line was seen empty after it: from then on
    // it counts like any other given before.
    if (given_.count(address)) return Finish(CommissionStop::InUse, address, t);
    Finish(CommissionStop::NotNew, address, t);
}

} // namespace kp
