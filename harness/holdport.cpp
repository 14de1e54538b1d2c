// Another program holding a serial port: opens it and keeps it until a stop
// signal (SIGTERM, SIGINT, SIGHUP), then closes it, so its lock file goes too.
#include "link/process/stopsignals.h"

#include <QCoreApplication>
#include <QSerialPort>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kp7316-holdport DEVICE\n");
        return 2;
    }
    kp::StopSignals stop;
    QObject::connect(&stop, &kp::StopSignals::Stop, &app, &QCoreApplication::quit);
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], qPrintable(port.errorString()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    return app.exec(); // the port closes as it goes out of scope
}
