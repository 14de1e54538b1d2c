#include "probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <atomic>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>

namespace {

std::atomic<uint64_t> waits{0};

template <typename F> F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The process's own poll, ppoll and select: each counts the calls that may
// block, then calls the C library's. The executable exports them (see
// CMakeLists.txt), so Qt's, GLib's and libmodbus's calls come here.
extern "C" {

int poll(struct pollfd* fds, nfds_t n, int timeout) {
    static const auto real = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    if (timeout != 0) ++waits;
    return real(fds, n, timeout);
}

int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
    static const auto real =
        Next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    if (!timeout || timeout->tv_sec != 0 || timeout->tv_nsec != 0) ++waits;
    return real(fds, n, timeout, mask);
}

int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
    static const auto real = Next<int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*)>("select");
    if (!timeout || timeout->tv_sec != 0 || timeout->tv_usec != 0) ++waits;
    return real(n, r, w, e, timeout);
}

} // extern "C"

namespace kpbench {

uint64_t Waits() {
    return waits.load();
}

PaintPasses::PaintPasses(QWidget& window) : QObject(&window), window_(window) {
    QCoreApplication::instance()->installEventFilter(this);
}

PaintPasses::~PaintPasses() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool PaintPasses::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    if (static_cast<QWidget*>(watched)->window() != &window_) return false;
    const uint64_t now = Waits();
    if (now != lastWait_) ++passes_;
    lastWait_ = now;
    return false;
}

} // namespace kpbench
