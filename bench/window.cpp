/*
 * Runs the real main window in a temporary program directory and times it from outside. The
 * constructor prepares the port entry, starts the window, waits for its first paint and keeps the
 * first reply's text as the reference for Poll. Query marks itself as waiting, sends, and runs
 * loop_ until the OnComm handler or the paint filter ends the wait, or guard_ runs out. Poll uses
 * a loop of its own and reads the window's counters.
 */
#include "window.h"

#include "harness/simline.h"

#include "proto/core/convert.h"
#include "proto/core/netaddress.h"
#include "window/measure/query.h"
#include "window/ui/paintgate.h"
#include "window/ui/startup.h"

#include <QCoreApplication>
#include <QFile>

#include <fstream>

namespace kpbench {

namespace {

int CaptionNumber(const kp::Label* label) {
    return static_cast<int>(kp::ParseNumber(label->Caption()).value_or(0));
}

} // namespace

BenchWindow::BenchWindow(const QString& device, int baud) {
    if (!dir_.isValid()) {
        error_ = "cannot make a program directory";
        return;
    }
    const std::string dir = dir_.path().toStdString();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the window reads it.
    std::ofstream(dir + "/comm.set", std::ios::binary) << "3," << baud << "\r\n";
    if (kp::IsNetworkName(device.toStdString())) {
        std::ofstream(dir + "/COM3", std::ios::binary) << device.toStdString() << "\n";
    } else if (!QFile::link(device, dir_.path() + "/COM3")) {
        error_ = "cannot link COM3 to " + device.toStdString();
        return;
    }
    const Clock::time_point t0 = Clock::now();
    f_ = std::make_unique<kp::FrmMain>(dir, std::make_unique<kp::RecordingMessageBoxes>(&messages_));
    kp::StartUp(*f_);
    if (!f_->MSComm1.PortOpen()) {
        error_ = "the window did not open COM3 (" + f_->MSComm1.LastError() + ")";
        return;
    }

    // Connected after the window's own handler, so it runs once the reply is decoded.
    QObject::connect(&f_->MSComm1, &kp::MSComm::OnComm, &loop_, [this] {
        // Query stores the count in before_; a signal that leaves it unchanged is no handled reply
        // and must not end the wait.
        if (!waiting_ || f_->st.EventCount <= before_) return;
        handled_ = true;
        handledAt_ = Clock::now();
        if (until_ == Until::Handled) {
            waiting_ = false;
            loop_.quit();
        }
    });
    // The values are seen when the three value boxes and the reply box have
    // been painted after the reply was handled.
    watched_ = {f_->txtValue(0), f_->txtValue(1), f_->txtValue(2), f_->txtState->viewport()};
    for (QWidget* w : watched_)
        w->installEventFilter(this);
    f_->show();
    // The filter sets lastPaint_ at the first paint of a watched box; ten seconds without one ends
    // the wait.
    while (lastPaint_ == Clock::time_point{} && Clock::now() - t0 < std::chrono::seconds(10))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    started_ = lastPaint_ - t0;
    guard_.setSingleShot(true);
    // A timeout quits the loop but leaves waiting_ set, which is how Query tells it from a reply.
    QObject::connect(&guard_, &QTimer::timeout, &loop_, &QEventLoop::quit);

    if (!Query(2000)) {
        error_ = "no reply to the first query";
        return;
    }
    // Poll counts a reply as bad when its text differs from this one, so the line must keep giving
    // the same values.
    expectedReply_ = f_->txtState->Text();
    if (f_->txtValue(0)->Text() != std::to_string(kptest::SimOptions{}.lux))
        error_ = "the window shows illuminance " + f_->txtValue(0)->Text() + ", not " +
                 std::to_string(kptest::SimOptions{}.lux);
}

BenchWindow::~BenchWindow() {
    // f_ is null when the constructor gave up before building the window.
    if (f_ && f_->Timer2->Enabled()) f_->cmdStopOnce->click();
}

// Returns false throughout, so the boxes still get their events. The filter runs before the box
// does, so the time is that of the paint event's arrival.
bool BenchWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint) return false;
    lastPaint_ = Clock::now();
    // The window paints a reply's changes within its receive event, after EventCount grew.
    if (!waiting_ || f_->st.EventCount <= before_ || until_ != Until::Painted) return false;
    for (size_t i = 0; i < watched_.size(); ++i)
        if (watched_[i] == watched) paintedMask_ |= 1u << i;
    // One bit a box: with four boxes watched the full mask is 15, in whatever order they paint.
    if (paintedMask_ == (1u << watched_.size()) - 1) {
        painted_ = lastPaint_;
        waiting_ = false;
        loop_.quit();
    }
    return false;
}

std::optional<Clock::duration> BenchWindow::Query(int timeoutMs, Until until) {
    until_ = until;
    // A frame after the last paint, as a person clicking sees it; the window
    // paints a burst of changes once a frame.
    const auto sincePaint = Clock::now() - lastPaint_;
    if (until == Until::Painted && sincePaint < std::chrono::milliseconds(kp::PaintGate::kFrameMs + 1))
        Idle(static_cast<int>(kp::PaintGate::kFrameMs + 1 -
                              std::chrono::duration_cast<std::chrono::milliseconds>(sincePaint).count()));
    // Read after the idle wait, whose event loop may still handle an earlier event.
    before_ = f_->st.EventCount;
    waiting_ = true;
    handled_ = false;
    paintedMask_ = 0;
    guard_.start(timeoutMs);
    const Clock::time_point sent = Clock::now();
    kp::SingleQuery(*f_);
    // The reply may be complete before SingleQuery returns; a quit sent before exec has no effect,
    // and the loop would then run until the guard.
    if (waiting_) loop_.exec();
    guard_.stop();
    if (waiting_) {
        waiting_ = false;
        return std::nullopt;
    }
    return (until == Until::Painted ? painted_ : handledAt_) - sent;
}

PollResult BenchWindow::Poll(int periodMs, int polls) {
    kp::FrmMain& f = *f_;
    constexpr int kQuietMs = 300; // far longer than a reply takes at 9600 baud
    QEventLoop loop;
    QTimer quiet, guard;
    quiet.setSingleShot(true);
    guard.setSingleShot(true);
    QObject::connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    bool stopped = false;
    int bad = 0;
    // Both run after the window's handlers of the same signals.
    QObject::connect(f.Timer2, &kp::Timer::Tick, &loop, [&] {
        // The counter starts at 1: for 100 polls this stops when it shows 101.
        if (stopped || CaptionNumber(f.lblCounter) - 1 < polls) return;
        f.cmdStopOnce->click();
        stopped = true;
        quiet.start(kQuietMs);
    });
    QObject::connect(&f.MSComm1, &kp::MSComm::OnComm, &loop, [&] {
        if (f.MSComm1.CommEvent() == kp::kCommEvReceive && f.txtState->Text() != expectedReply_) ++bad;
        // A late reply starts the quiet time again.
        if (stopped) quiet.start(kQuietMs);
    });

    const uint64_t skipped0 = f.monitor.Stats().skipped;
    f.txtTimerSet->SetText(std::to_string(std::max(periodMs, 50)));
    f.cmdOneM->click();
    // The box gets 50 ms at least; a shorter period is set on the timer once the button has
    // started it.
    if (periodMs < 50) f.Timer2->SetInterval(periodMs);
    // Four times the planned duration plus 10 s: 100 polls at 50 ms may take 30 s.
    guard.start(polls * periodMs * 4 + 10000);
    loop.exec();
    // Still running only if the guard ended the loop before enough requests went out.
    if (f.Timer2->Enabled()) f.cmdStopOnce->click();
    // Both counters start at 1.
    return {CaptionNumber(f.lblCounter) - 1, CaptionNumber(f.lblErrCounter) - 1, bad,
            static_cast<int>(f.monitor.Stats().skipped - skipped0)};
}

void BenchWindow::Idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace kpbench
