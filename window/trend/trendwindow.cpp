#include "trend/trendwindow.h"

#include "monitor/linkmonitor.h"

namespace kp {

TrendWindow::TrendWindow(LinkMonitor& monitor, QWidget* parent)
    : QWidget(parent, Qt::Window), monitor_(monitor) {
    setWindowTitle("数据记录");
}

} // namespace kp
