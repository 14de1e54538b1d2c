#pragma once
// The link monitor on a serial control: it observes every frame written and
// every byte received with a monotonic timestamp, pairs requests with their
// replies through the classifier, keeps the statistics since the port was
// opened, a log of the last frames and, when asked to, the readings of the
// whole run for the trend. It changes nothing the handlers see.
#include "link/monitor/framebytes.h"
#include "link/monitor/pointstore.h"
#include "link/monitor/transaction.h"
#include "link/serial/mscomm.h"
#include "proto/core/netaddress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace kp {

// One row of the traffic log: a request as written, or what came back for
// it. Kept compact, so that a full log stays under 10 MiB: the bytes, and of
// a received row the few numbers its texts are made from; the texts
// themselves are made when shown or saved.
struct LogRow {
    int64_t wallMs = 0;       // time of day: milliseconds since the epoch
    uint64_t transaction = 0; // 0: no request
    FrameBytes bytes;         // the frame written, or what came back
    // Received rows: the transaction's record (Outcome).
    FrameBytes request;
    int64_t roundTripNs = 0, timeoutNs = 0, maxGapNs = 0, gapLimitNs = 0;
    int32_t expected = 0;
    LinkResult result = LinkResult::Ok;
    uint8_t exceptionCode = 0;
    bool sent = false; // 发 (true) or 收
    bool hasOutcome = false;

    static LogRow Sent(int64_t wallMs, std::span<const uint8_t> frame, uint64_t transaction);
    static LogRow Received(int64_t wallMs, const Transaction& t);
    // Received rows: the transaction as the log keeps it (its times from
    // the request's, sentNs 0); requests show none.
    std::optional<Transaction> Outcome() const;
};

// What the line of the serial control is, for the views.
struct LineInfo {
    std::string name; // the device or the gateway's URL; "" while the port is closed
    int baud = 0;     // a serial line's rate
    std::optional<NetAddress::Framing> framing; // a gateway's
};

class LinkMonitor : public QObject, public LineObserver {
    Q_OBJECT
public:
    static constexpr size_t kLogRows = 100'000;

    explicit LinkMonitor(QObject* parent = nullptr);
    ~LinkMonitor() override;

    // Watches this control from now on; one control at a time.
    void Attach(MSComm& comm);
    // What reads the bytes the line's driver holds back, at the deadlines:
    // the attached control's ReadHeld, or for a line fed to the monitor
    // without a control (the request/reply client's) Transport::ReadHeld.
    void SetHeldReader(std::function<void(bool replyOver)> reader) { heldReader_ = std::move(reader); }

    // The reply timeout, also never longer than the time to the next request.
    void SetReplyTimeoutMs(int ms);
    int ReplyTimeoutMs() const { return replyTimeoutMs_; }
    // The line rate: a reply ends after 3.5 quiet character times (at least 2 ms),
    // and may pause within itself for 1.5. 0: a line without a rate, whose
    // replies end after 2 ms of quiet and may pause as the network makes them.
    void SetBaud(int baud);
    // The quiet time that ends a reply, for a line without a rate (SilenceAt, SilenceOver).
    void SetSilenceNs(int64_t ns);
    // The longest pause within a reply that is not a warning; 0 checks none.
    void SetGapLimitNs(int64_t ns);
    // The attached control's line, as it was opened.
    const LineInfo& Line() const { return line_; }
    // The classifier's id of the last request written (0: none yet).
    uint64_t LastRequestId() const { return requestsWritten_; }

    const LinkStats& Stats() const { return stats_; }
    // The same statistics for each device address a request went to (its
    // first byte: FAh for the address query), reset with them. Bytes nobody
    // asked for and skipped polls belong to no address: only Stats() counts them.
    const std::map<uint8_t, LinkStats>& StatsByAddress() const { return byAddress_; }
    const LinkStats& StatsOf(uint8_t address) const;
    // A request waits for its reply: the line is not free for another one.
    // Advances the clock first, so a deadline passed while events waited counts.
    bool Waiting();
    // A transaction is still open, without advancing the clock: after a reply
    // that went out as it came in, the line has not been quiet for the silence yet.
    bool Open() const { return classifier_.Waiting(); }
    // That transaction has had bytes since its reply: a revision of it follows.
    bool Revising() const { return classifier_.Revising(); }
    // A request that was not sent because one still waited.
    void CountSkipped() { ++stats_.skipped; }
    void ResetStats();
    // The last transaction that closed, if any since the port opened.
    const std::optional<Transaction>& Last() const { return last_; }

    // The log: oldest first, at most kLogRows; nothing is added while paused.
    const std::deque<LogRow>& Log() const { return log_; }
    // The number of Log()[0] among all rows logged since the log was last
    // cleared: each row keeps its number while it is in the log.
    uint64_t LogFirstNumber() const { return logDropped_; }
    void SetLogPaused(bool paused) { paused_ = paused; }
    bool LogPaused() const { return paused_; }
    void ClearLog();

    // The readings of the whole run (off at start): every Ok reply that
    // decodes as a reading of a request for one adds it, at the reply's time
    // of day; every other outcome of such a request breaks the lines; late
    // bytes and bytes unasked for add nothing, nor does the revision of a
    // reply by bytes after it. ResetStats and the port's opening leave them be.
    void KeepReadings(bool keep) { keepReadings_ = keep; }
    bool KeepsReadings() const { return keepReadings_; }
    const PointStore& Readings() const { return readings_; }
    PointStore& Readings() { return readings_; }
    // Beside them, the readings of each device address apart (off at start),
    // each with its own breaks: a failed read of one sensor on a bus breaks
    // its line only. What a trend that overlays the sensors of a bus plots.
    void KeepReadingsByAddress(bool keep) { keepByAddress_ = keep; }
    bool KeepsReadingsByAddress() const { return keepByAddress_; }
    const std::map<uint8_t, PointStore>& ReadingsByAddress() const { return readingsByAddress_; }

    // What a closed transaction does: the statistics, Last(), the log, the
    // readings, then TransactionClosed (and ReadingKept for a reading). The
    // classifier's transactions come this way; a test may hand in its own.
    void Report(const Transaction& t);

    // Monotonic nanoseconds of the monitor's clock.
    int64_t Now() const { return clock_.nsecsElapsed(); }

    // What the line does, from the serial control it is attached to or from
    // a client that feeds it.
    void Opened() override;
    void Closed() override;
    void Written(std::span<const uint8_t> bytes) override;
    void Received(std::span<const uint8_t> bytes) override;
    void Broken() override;
    void Mismatched(uint16_t got, uint16_t sent) override;
    // Reported as a Late record of its own (no request, the transaction id
    // kept): the waiting transaction goes on waiting for its reply.
    void LateReply(uint16_t transaction, std::span<const uint8_t> bytes) override;

signals:
    // A transaction closed (or its Late record came); Stats(), Last() and Readings() are up to date.
    void TransactionClosed(const kp::Transaction& t);
    // A reading was added to Readings(), as kept there; after its TransactionClosed.
    void ReadingKept(const kp::TrendRecord& record);
    // Rows were added to the log (count), or dropped from its front (dropped).
    void LogGrew(int added, int dropped);
    // The row at this index of Log() was replaced: more late bytes of the same
    // transaction, so that a transaction keeps one Late row.
    void LogRowReplaced(int index);
    void LogCleared();
    void StatsReset();
    // The control's line opened or closed: Line() tells what it is now.
    void LineChanged();

private:
    void Handle(const std::vector<Transaction>& closed);
    // What a request for a reading adds to Readings(): the reading kept, if any.
    std::optional<TrendRecord> Keep(const Transaction& t);
    // The time of day of a time on the monitor's clock, in milliseconds since the epoch.
    int64_t WallMs(int64_t ns) const { return epochOffsetMs_ + ns / 1'000'000; }
    void Append(LogRow row);
    void Replace(LogRow row); // an update: in place of the row it updates
    void Arm();
    // Lets the classifier's time pass up to now, with what the driver held
    // back; at a deadline the serial control stops gathering a reply.
    void AdvanceToNow(bool atDeadline = false);

    MSComm* comm_ = nullptr;
    TransactionClassifier classifier_;
    LinkStats stats_;
    std::map<uint8_t, LinkStats> byAddress_;
    std::optional<Transaction> last_;
    std::deque<LogRow> log_;
    uint64_t logDropped_ = 0; // rows dropped from the front since the log was cleared
    bool paused_ = false;
    int replyTimeoutMs_ = 500;
    uint64_t requestsWritten_ = 0; // the classifier's id of the last request
    QElapsedTimer clock_;
    int64_t epochOffsetMs_ = 0; // wall-clock ms at clock_'s start
    QTimer deadline_;
    std::optional<int64_t> armedNs_;     // the deadline deadline_ runs to
    std::optional<int64_t> heldStampNs_; // the time given to bytes the driver held back
    std::function<void(bool)> heldReader_;
    bool keepReadings_ = false;
    PointStore readings_;
    LineInfo line_;
    bool keepByAddress_ = false;
    std::map<uint8_t, PointStore> readingsByAddress_;
};

} // namespace kp
