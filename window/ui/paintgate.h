#pragma once
// Paints the window at most about once a frame. A change, such as the
// waiting state of a request, is painted at once when nothing was painted in
// the last frame, else when that frame ends; a reply is painted at once,
// unless a reply was painted less than a frame ago (then when that frame
// ends). So a single query shows its waiting state and its result at once to
// the eye, the waiting state is painted while the line carries the request
// and its reply, and a burst of queries costs a paint or two a frame.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

namespace kp {

class PaintGate : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 16;

    // Watches the update requests of this top-level window.
    explicit PaintGate(QWidget& window);

    // A reply has been handled: what it changed is painted now, or at the
    // end of the frame of the last reply painted.
    void ReplyShown();

signals:
    // The window is about to be painted: what is kept for the paint goes in now.
    void AboutToPaint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PaintWithin(qint64 ms);
    void Paint();

    QWidget& window_;
    QElapsedTimer sincePaint_, sinceReplyPaint_;
    QTimer frame_;
    bool letThrough_ = false; // the update request being sent is ours
    bool pending_ = false;    // an update request was held back
    bool replying_ = false;   // the update request being seen is a reply's
    bool replyHeld_ = false;  // what is held back includes a reply's changes
};

} // namespace kp
