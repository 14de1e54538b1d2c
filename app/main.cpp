// KP7316光照度传感器工具软件: the main window of the sensor tool.
#include "ui/appsetup.h"
#include "ui/frmmain.h"
#include "ui/startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kp::SetUpApplication(app);
    kp::FrmMain window(QCoreApplication::applicationDirPath().toStdString());
    kp::StartUp(window); // the window's Load event
    window.show();
    return app.exec();
}
