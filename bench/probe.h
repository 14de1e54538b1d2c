#pragma once
// Probes of what one reply costs beyond CPU time: how often the process
// waits for something to happen (every poll, ppoll and select that may block
// counts once: the event loop's and libmodbus's returns from a wait), and how
// many times a window is painted (one paint pass is every widget of the
// window painted between two waits).
#include <QObject>

#include <cstdint>

class QWidget;

namespace kpbench {

// Waits that may block, of this process since it started.
uint64_t Waits();

// Counts the paint passes of one top-level window from its construction on.
class PaintPasses : public QObject {
public:
    explicit PaintPasses(QWidget& window);
    ~PaintPasses() override;
    uint64_t Count() const { return passes_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    uint64_t passes_ = 0;
    uint64_t lastWait_ = UINT64_MAX;
};

} // namespace kpbench
