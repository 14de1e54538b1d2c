#include "harness/window.h"

#include <QFile>

namespace kptest {

void ProgramDir::MapPort(int n, const QString& device) const {
    const QString link = dir_.path() + QString("/COM%1").arg(n);
    QFile::remove(link);
    QFile::link(device, link);
}

std::string FrontLamp(const kp::FrmMain& f) {
    // The last of the lamps among Picture2's children is drawn on top.
    std::string front;
    for (QObject* child : f.Picture2->children()) {
        if (child == f.imgNotConnected) front = "red";
        if (child == f.ImgYellow) front = "yellow";
        if (child == f.imgConnected) front = "green";
    }
    return front;
}

} // namespace kptest
