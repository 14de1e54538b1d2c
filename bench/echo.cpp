/*
 * Times a bare serial request and reply at 9600 baud. Each read runs a local event loop, which
 * ends when enough bytes have come or the guard timer fires after a second; TimeReads repeats that
 * read and makes the figures. A port that does not open is reported in the run's error.
 */
#include "echo.h"

#include "report.h"

#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>

namespace kpbench {

ModbusRun RunQtEcho(const QString& device, int reads, int warmup, int gapMs) {
    ModbusRun run;
    QSerialPort port(device);
    port.setBaudRate(9600);
    if (!port.open(QIODevice::ReadWrite)) {
        run.error = device.toStdString() + ": " + port.errorString().toStdString();
        return run;
    }
    static const char request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, static_cast<char>(0xCB)};
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    QByteArray got;
    // A reply may arrive in pieces, so they are gathered up to 11 bytes: address, function, byte
    // count, six data bytes and two of CRC.
    QObject::connect(&port, &QSerialPort::readyRead, &loop, [&] {
        got += port.readAll();
        if (got.size() >= 11) loop.quit();
    });
    const auto once = [&] {
        got.clear();
        port.write(request, sizeof request);
        port.flush();
        guard.start(1000);
        loop.exec();
        guard.stop();
        // A timeout leaves fewer bytes and counts as a failed read, as does a surplus.
        return got.size() == 11;
    };
    return TimeReads(reads, warmup, once, gapMs);
}

} // namespace kpbench
