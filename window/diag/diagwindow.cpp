#include "diag/diagwindow.h"

#include "monitor/linkmonitor.h"

namespace kp {

DiagWindow::DiagWindow(LinkMonitor& monitor, QWidget* parent)
    : QWidget(parent, Qt::Window), monitor_(monitor) {
    setWindowTitle("通讯诊断");
}

} // namespace kp
