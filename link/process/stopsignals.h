#pragma once
// SIGINT (Ctrl-C), SIGTERM and SIGHUP as an event: the handler only writes a byte to
// a pipe, and a notifier on the other end tells the event loop.
#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace kp {

class StopSignals : public QObject {
    Q_OBJECT
public:
    // One at a time: it takes over the signals until it is destroyed.
    StopSignals();
    ~StopSignals() override;

    bool Raised() const { return raised_; }

signals:
    void Stop();

private:
    void Drain();

    bool raised_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kp
