#include "link/monitor/linkmonitor.h"

#include "proto/sensor/model.h"

#include <QDateTime>

#include <algorithm>

namespace kp {

LogRow LogRow::Sent(int64_t wallMs, std::span<const uint8_t> frame, uint64_t transaction) {
    LogRow row;
    row.wallMs = wallMs;
    row.transaction = transaction;
    row.bytes = FrameBytes(frame);
    row.sent = true;
    return row;
}

LogRow LogRow::Received(int64_t wallMs, const Transaction& t) {
    LogRow row;
    row.wallMs = wallMs;
    row.transaction = t.id;
    row.bytes = FrameBytes(t.reply);
    row.request = FrameBytes(t.request);
    row.roundTripNs = t.RoundTripNs();
    row.timeoutNs = t.timeoutNs;
    row.maxGapNs = t.maxGapNs;
    row.gapLimitNs = t.gapLimitNs;
    row.expected = t.expected;
    row.result = t.result;
    row.exceptionCode = t.exceptionCode;
    row.hasOutcome = true;
    return row;
}

std::optional<Transaction> LogRow::Outcome() const {
    if (!hasOutcome) return std::nullopt;
    Transaction t;
    t.id = transaction;
    t.request = request.vector();
    t.reply = bytes.vector();
    t.lastByteNs = roundTripNs;
    t.result = result;
    t.expected = expected;
    t.timeoutNs = timeoutNs;
    t.exceptionCode = exceptionCode;
    t.maxGapNs = maxGapNs;
    t.gapLimitNs = gapLimitNs;
    return t;
}

LinkMonitor::LinkMonitor(QObject* parent) : QObject(parent) {
    clock_.start();
    epochOffsetMs_ = QDateTime::currentMSecsSinceEpoch();
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        armedNs_.reset();
        AdvanceToNow(true);
    });
    SetReplyTimeoutMs(replyTimeoutMs_);
}

LinkMonitor::~LinkMonitor() {
    if (comm_) comm_->SetObserver(nullptr);
}

void LinkMonitor::Attach(MSComm& comm) {
    if (comm_) comm_->SetObserver(nullptr);
    comm_ = &comm;
    comm.SetObserver(this);
    SetHeldReader([&comm](bool replyOver) { comm.ReadHeld(replyOver); });
}

void LinkMonitor::SetReplyTimeoutMs(int ms) {
    replyTimeoutMs_ = std::max(1, ms);
    classifier_.SetReplyTimeout(int64_t{replyTimeoutMs_} * 1'000'000);
    Arm();
}

void LinkMonitor::SetBaud(int baud) {
    if (baud < 0) return;
    SetSilenceNs(SilenceAt(baud));
    SetGapLimitNs(GapLimitAt(baud));
}

void LinkMonitor::SetGapLimitNs(int64_t ns) {
    classifier_.SetGapLimit(std::max<int64_t>(ns, 0));
}

void LinkMonitor::SetSilenceNs(int64_t ns) {
    classifier_.SetSilence(std::max<int64_t>(ns, 0));
}

bool LinkMonitor::Waiting() {
    AdvanceToNow();
    return classifier_.Waiting();
}

const LinkStats& LinkMonitor::StatsOf(uint8_t address) const {
    static const LinkStats kNone;
    const auto it = byAddress_.find(address);
    return it == byAddress_.end() ? kNone : it->second;
}

void LinkMonitor::AdvanceToNow(bool atDeadline) {
    if (heldReader_ && classifier_.Waiting()) {
        // The driver gathers a reply's bytes before it hands them over: what
        // it holds came while the request was still open.
        const std::optional<int64_t> due = classifier_.NextDeadline();
        const int64_t now = Now();
        heldStampNs_ = due ? std::min(now, *due - 1) : now;
        heldReader_(atDeadline || (due && *due <= now));
        heldStampNs_.reset();
    }
    Handle(classifier_.Advance(Now()));
}

void LinkMonitor::ResetStats() {
    stats_.Reset();
    byAddress_.clear();
    last_.reset();
    emit StatsReset();
}

void LinkMonitor::ClearLog() {
    log_.clear();
    logDropped_ = 0;
    emit LogCleared();
}

void LinkMonitor::Opened() {
    if (comm_) {
        line_ = {comm_->OpenedDevice(), 0, comm_->Framing()};
        if (line_.framing) {
            // The gateway's serial side has its rate; the network has none.
            SetSilenceNs(SilenceOver(*line_.framing));
            SetGapLimitNs(0);
        } else if (const std::optional<LineSettings> s = ParseSettings(comm_->Settings())) {
            SetBaud(s->baud);
            line_.baud = s->baud;
        }
        emit LineChanged();
    }
    classifier_.Reset();
    deadline_.stop();
    armedNs_.reset();
    ResetStats();
}

void LinkMonitor::Closed() {
    // What was still open is closed by its timeout-free end: the line is gone.
    Handle(classifier_.Advance(Now()));
    classifier_.Reset();
    deadline_.stop();
    armedNs_.reset();
    if (comm_ && !line_.name.empty()) {
        line_ = {};
        emit LineChanged();
    }
}

void LinkMonitor::Broken() {
    Handle(classifier_.Broken(Now()));
}

void LinkMonitor::LateReply(uint16_t transaction, std::span<const uint8_t> bytes) {
    Handle(classifier_.Advance(Now()));
    Transaction t;
    t.result = LinkResult::Late;
    t.sentNs = t.lastByteNs = Now();
    t.reply.assign(bytes.begin(), bytes.end());
    t.replyTransactionId = transaction;
    t.lateById = true;
    Report(t);
}

void LinkMonitor::Mismatched(uint16_t got, uint16_t sent) {
    Handle(classifier_.Advance(Now()));
    classifier_.Mismatched(got, sent);
}

void LinkMonitor::Written(std::span<const uint8_t> bytes) {
    const int64_t t = Now();
    Handle(classifier_.Sent(t, bytes)); // arms the deadline of the new request too
    // The classifier numbers every request it is handed, whatever was reset since.
    Append(LogRow::Sent(WallMs(t), bytes, ++requestsWritten_));
}

void LinkMonitor::Received(std::span<const uint8_t> bytes) {
    Handle(classifier_.Received(heldStampNs_.value_or(Now()), bytes));
}

void LinkMonitor::Handle(const std::vector<Transaction>& closed) {
    for (const Transaction& t : closed)
        Report(t);
    Arm(); // the next deadline, which every event may move
}

void LinkMonitor::Report(const Transaction& t) {
    stats_.Add(t);
    if (!t.request.empty()) byAddress_[t.request[0]].Add(t);
    if (t.result != LinkResult::Late && t.result != LinkResult::Unsolicited) last_ = t;
    LogRow row = LogRow::Received(WallMs(t.lastByteNs > 0 ? t.lastByteNs : t.sentNs), t);
    if (t.updatesPrevious) {
        Replace(std::move(row));
    } else {
        Append(std::move(row));
    }
    // A revised reply keeps the reading it gave: its values came whole.
    const std::optional<TrendRecord> kept = keepReadings_ && !t.updatesPrevious ? Keep(t) : std::nullopt;
    emit TransactionClosed(t);
    if (kept) emit ReadingKept(*kept);
}

std::optional<TrendRecord> LinkMonitor::Keep(const Transaction& t) {
    // Late bytes and bytes nobody asked for belong to no measurement.
    if (t.result == LinkResult::Late || t.result == LinkResult::Unsolicited) return std::nullopt;
    if (!AsksForReading(t.request)) return std::nullopt;
    const std::optional<Reading> reading =
        t.result == LinkResult::Ok ? DecodeReading(t.request, t.reply) : std::nullopt;
    PointStore* own = keepByAddress_ ? &readingsByAddress_[t.request[0]] : nullptr;
    if (!reading) {
        readings_.Break();
        if (own) own->Break();
        return std::nullopt;
    }
    const int64_t wallMs = WallMs(t.lastByteNs), roundTripUs = t.RoundTripNs() / 1000;
    if (own) own->Add(wallMs, *reading, t.request[0], roundTripUs);
    return readings_.Add(wallMs, *reading, t.request[0], roundTripUs);
}

void LinkMonitor::Append(LogRow row) {
    if (paused_) return;
    int dropped = 0;
    if (log_.size() >= kLogRows) {
        log_.pop_front();
        ++logDropped_;
        dropped = 1;
    }
    log_.push_back(std::move(row));
    emit LogGrew(1, dropped);
}

void LinkMonitor::Replace(LogRow row) {
    if (paused_) return;
    // The row it updates is the last one: a reply revised by the bytes after
    // it, or a Late row by more late bytes; nothing else comes between the
    // two. It is appended when it has left the log meanwhile (cleared).
    if (!log_.empty()) {
        LogRow& last = log_.back();
        const auto late = [](const LogRow& r) { return r.result == LinkResult::Late; };
        if (last.hasOutcome && last.transaction == row.transaction && late(last) == late(row)) {
            last = std::move(row);
            emit LogRowReplaced(static_cast<int>(log_.size() - 1));
            return;
        }
    }
    Append(std::move(row));
}

void LinkMonitor::Arm() {
    // Started only when the deadline moves: the bytes of a reply leave the
    // reply timeout where it is, so a transaction arms the timer once.
    const std::optional<int64_t> due = classifier_.NextDeadline();
    if (due == armedNs_ && (!due || deadline_.isActive())) return;
    armedNs_ = due;
    if (!due) {
        deadline_.stop();
        return;
    }
    const int64_t waitNs = std::max<int64_t>(0, *due - Now());
    deadline_.start(static_cast<int>((waitNs + 999'999) / 1'000'000));
}

} // namespace kp
