#pragma once
// SIGINT and SIGTERM (Ctrl-C) as an event: the handler only writes a byte to
// a pipe, and a notifier on the other end tells the event loop.
#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace kpcli {

class Interrupt : public QObject {
    Q_OBJECT
public:
    // One at a time: it takes over both signals until it is destroyed.
    Interrupt();
    ~Interrupt() override;

    bool Raised() const { return raised_; }

signals:
    void Stop();

private:
    void Drain();

    bool raised_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kpcli
