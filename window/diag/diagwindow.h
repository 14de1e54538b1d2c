#pragma once
// The diagnostics window (通讯诊断): the link statistics, the reply timeout,
// and the traffic log of the link monitor.
#include <QWidget>

namespace kp {

class LinkMonitor;

class DiagWindow : public QWidget {
    Q_OBJECT
public:
    explicit DiagWindow(LinkMonitor& monitor, QWidget* parent = nullptr);

private:
    LinkMonitor& monitor_;
};

} // namespace kp
