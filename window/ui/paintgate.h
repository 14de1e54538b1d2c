#pragma once
// Paints the window at most about once a frame. A reply is painted at once,
// unless a reply was painted less than a frame ago (then at the end of that
// frame); any other change, such as the waiting state of a request, is
// painted a frame after it was made, unless a reply's paint takes it along
// first. So a single query shows its waiting state (when the reply takes
// longer than a frame) and its result at once to the eye, and a burst of
// queries costs a paint or two a frame.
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
    QElapsedTimer sinceReplyPaint_;
    QTimer frame_;
    bool letThrough_ = false; // the update request being sent is ours
    bool pending_ = false;    // an update request was held back
};

} // namespace kp
