#pragma once
// The tool's real window on a line, driven the way a person drives it:
// single queries through SingleQuery, polling through the period box and
// the 循环 and 停止 buttons. Message boxes are recorded, never shown.
#include "window/ui/frmmain.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kpbench {

using Clock = std::chrono::steady_clock;

struct PollResult {
    int ticks = 0;      // requests sent by the timer (lblCounter)
    int events = 0;     // receive events handled (lblErrCounter)
    int badReplies = 0; // events whose bytes were not the expected reply
    int skipped = 0;    // ticks that found the last request still waiting: no request went
    int lost() const { return ticks - events + skipped; }
    bool clean() const { return lost() == 0 && badReplies == 0; }
};

class BenchWindow : public QObject {
public:
    // A program directory of its own with comm.set at `baud` and COM3 linked
    // to `device` (or, for a gateway's URL, an entry file holding it); the
    // window opens COM3 at start-up and is shown.
    BenchWindow(const QString& device, int baud);
    ~BenchWindow();
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    kp::FrmMain& f() { return *f_; }

    // One SingleQuery, a frame after the last paint, then the event loop until
    // the values and the reply are painted: the time from just before the
    // frame is written, or nothing when no reply came within timeoutMs.
    // Burst: no wait before it, and done when the reply has been handled
    // (painted once a frame, as the window paints a burst).
    enum class Until { Painted, Handled };
    std::optional<Clock::duration> Query(int timeoutMs = 1000, Until until = Until::Painted);

    // Polls at periodMs (below 50 ms the timer is set directly after the
    // start) until `polls` requests went out, stops, and waits until the line
    // has been quiet for a while, so that late replies are counted too.
    PollResult Poll(int periodMs, int polls);

    // From the window's construction to its first paint: built, started up, shown.
    Clock::duration Started() const { return started_; }

    // Runs the event loop for ms milliseconds with nothing to do.
    static void Idle(int ms);

    // Texts of the message boxes the window opened.
    const std::vector<kp::Message>& Messages() const { return messages_; }

private:
    QTemporaryDir dir_;
    std::vector<kp::Message> messages_;
    std::unique_ptr<kp::FrmMain> f_;
    std::string expectedReply_; // txtState after a good reply
    std::string error_;

    bool eventFilter(QObject* watched, QEvent* event) override;

    QEventLoop loop_;
    QTimer guard_;
    bool waiting_ = false;
    bool handled_ = false;
    int32_t before_ = 0;
    std::vector<QWidget*> watched_; // the value boxes and the reply box
    unsigned paintedMask_ = 0;
    Clock::time_point painted_{}, lastPaint_{};
    Clock::duration started_{};
    Clock::time_point handledAt_{};
    Until until_ = Until::Painted;
};

} // namespace kpbench
