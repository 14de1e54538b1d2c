// kp7316-trend-recorder PROGRAM_DIR CSV: a child process for the test of a
// recording that is killed. The window opens COM3 of the program directory,
// its trend window records to CSV, and it polls every 50 ms until killed.
#include "window/diag/linkview.h"
#include "window/trend/trendwindow.h"
#include "window/ui/appsetup.h"
#include "window/ui/frmmain.h"
#include "window/ui/startup.h"

#include <QApplication>
#include <QLabel>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kp7316-trend-recorder PROGRAM_DIR CSV\n");
        return 2;
    }
    kp::SetUpApplication(app);
    std::vector<kp::Message> messages;
    kp::FrmMain f(argv[1], std::make_unique<kp::RecordingMessageBoxes>(&messages));
    kp::StartUp(f);
    if (!f.MSComm1.PortOpen()) {
        std::printf("the port did not open\n");
        return 3;
    }
    f.linkView->OpenTrends();
    kp::TrendWindow& trend = *f.linkView->Trends();
    if (!trend.StartRecording(QString::fromLocal8Bit(argv[2]))) {
        std::printf("%s\n", trend.lblRecordError->text().toLocal8Bit().constData());
        return 4;
    }
    f.txtTimerSet->SetText("50");
    f.cmdOneM->click();
    std::printf("recording\n");
    std::fflush(stdout);
    return app.exec();
}
