#pragma once
// The trend window (数据记录): live plots of the three readings, their
// statistics over the span shown, and recording to a CSV file.
#include <QWidget>

namespace kp {

class LinkMonitor;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    explicit TrendWindow(LinkMonitor& monitor, QWidget* parent = nullptr);

private:
    LinkMonitor& monitor_;
};

} // namespace kp
