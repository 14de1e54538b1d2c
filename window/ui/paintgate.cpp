#include "window/ui/paintgate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace kp {

PaintGate::PaintGate(QWidget& window) : QObject(&window), window_(window) {
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, &PaintGate::Paint);
    window.installEventFilter(this);
}

bool PaintGate::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_ || event->type() != QEvent::UpdateRequest) return false;
    if (letThrough_) return false;
    const qint64 since = sincePaint_.isValid() ? sincePaint_.elapsed() : kFrameMs;
    if (since >= kFrameMs && !frame_.isActive()) {
        // Nothing painted in the last frame: this request paints now.
        sincePaint_.start();
        if (replying_) sinceReplyPaint_.start();
        replyHeld_ = false;
        emit AboutToPaint();
        return false;
    }
    // Held back: Qt posts no other update request until one is handled, so
    // every later change joins this one.
    pending_ = true;
    if (!frame_.isActive()) PaintWithin(kFrameMs - since);
    return true;
}

void PaintGate::ReplyShown() {
    // The update request that the reply's changes posted, seen now.
    replying_ = true;
    QCoreApplication::sendPostedEvents(&window_, QEvent::UpdateRequest);
    replying_ = false;
    if (!pending_) return;
    replyHeld_ = true;
    const qint64 since = sinceReplyPaint_.isValid() ? sinceReplyPaint_.elapsed() : kFrameMs;
    if (since < kFrameMs) return PaintWithin(kFrameMs - since);
    Paint();
}

void PaintGate::PaintWithin(qint64 ms) {
    if (frame_.isActive() && frame_.remainingTime() <= ms) return;
    frame_.start(static_cast<int>(ms));
}

void PaintGate::Paint() {
    frame_.stop();
    if (!pending_) return;
    pending_ = false;
    sincePaint_.start();
    // A paint that shows a reply, also one held to the end of a frame, counts as the reply's.
    if (replyHeld_) sinceReplyPaint_.start();
    replyHeld_ = false;
    emit AboutToPaint();
    letThrough_ = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window_, &request);
    letThrough_ = false;
}

} // namespace kp
