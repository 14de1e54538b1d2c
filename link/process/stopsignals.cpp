/*
 * Turns termination signals into a Qt signal emitted from the event loop, where slots may do
 * ordinary work. Except on Windows, the handler writes to a non-blocking pipe whose notifier runs
 * Drain; on Windows a timer runs Drain to look at a flag. The pipe and the flag are global because
 * a signal handler is given no object.
 */
#include "link/process/stopsignals.h"

#include <csignal>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#else
#include <QTimer>
#endif

namespace kp {

#ifndef _WIN32

namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // Nothing else is safe here; a full pipe already carries the news.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}

} // namespace

StopSignals::StopSignals() {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::Drain);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

StopSignals::~StopSignals() {
    // Default handling comes back before the pipe closes, so no later signal makes OnSignal write
    // to a closed descriptor; the notifier goes before the descriptor it watches.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    notifier_.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void StopSignals::Drain() {
    char buf[64];
    // Empties the pipe, or the notifier would fire again; several signals waiting together give
    // one Stop.
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    raised_ = true;
    emit Stop();
}

#else

namespace {

volatile std::sig_atomic_t g_raised = 0;

void OnSignal(int) {
    g_raised = 1;
}

} // namespace

// Windows has no pipe a notifier can watch: the flag is looked at often instead.
StopSignals::StopSignals() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &StopSignals::Drain);
    timer->start(50);
}

StopSignals::~StopSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void StopSignals::Drain() {
    // g_raised is not reset, so raised_ keeps later ticks from emitting Stop again.
    if (!g_raised || raised_) return;
    raised_ = true;
    emit Stop();
}

#endif

} // namespace kp
