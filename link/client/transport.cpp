/*
 * Drives a Qt serial port as a line for requests and replies. Write tells gather_ which request's
 * reply is coming, then sends the frame. Bytes come back through readyRead or are fetched by
 * ReadHeld; both ways end in Deliver, which counts them while a reply is awaited and emits
 * Received. A read or resource error closes the port and emits Lost.
 */
#include "link/client/transport.h"

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace kp {

SerialTransport::SerialTransport(QObject* parent) : Transport(parent) {
    connect(&port_, &QSerialPort::readyRead, this, &SerialTransport::Readable);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialTransport::Fault);
}

SerialTransport::~SerialTransport() {
    port_.close();
}

std::optional<PortProblem> SerialTransport::Open(const std::string& path, int baud) {
    Close();
    // One lock and one holder per device, whatever name it was reached by.
    const std::string device = RealDevice(path);
    // Set before the checks, so Name() and Baud() tell of the device and rate last tried even when
    // Open fails.
    device_ = device;
    baud_ = baud;
    // Nothing but a character device can be a serial line; opening /dev/ptmx
    // would make a pseudo-terminal nobody listens to.
    const PortProblem what = CheckPortPath(device);
    if (what.kind != PortProblem::None) return what;
    if (PortProblem held = LockedElsewhere(path); held.kind != PortProblem::None) return held;
    port_.setPortName(QString::fromStdString(device));
    port_.setBaudRate(baud);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (port_.open(QIODevice::ReadWrite)) {
        HoldExclusively(static_cast<int>(port_.handle()));
        gather_.Opened();
        return std::nullopt;
    }
    // Taken before clearError, which resets the text.
    const std::string why = port_.errorString().toStdString();
    port_.clearError();
    PortProblem problem = CheckPort(device);
    if (problem.kind == PortProblem::None) {
        problem.kind = PortProblem::Other;
        problem.reason = why;
    }
    return problem;
}

bool SerialTransport::SetBaud(int baud) {
    // On a closed port only baud_ changes, and the next Open replaces it. A refused rate leaves
    // baud_ alone, so SilenceNs and GapLimitNs keep to the old one.
    if (port_.isOpen() && !port_.setBaudRate(baud)) {
        port_.clearError();
        return false;
    }
    baud_ = baud;
    return true;
}

void SerialTransport::Close() {
    if (port_.isOpen()) port_.close();
}

std::string SerialTransport::Write(std::span<const uint8_t> frame) {
    if (!port_.isOpen()) return "the port is closed";
    // Comes before the write, so that gather_ already awaits the reply when its first bytes reach
    // Deliver.
    gather_.Await(frame);
    gather_.AskDriver(static_cast<int>(port_.handle()), 0);
    const qint64 n =
        port_.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    if (n != static_cast<qint64>(frame.size())) return port_.errorString().toStdString();
    port_.flush(); // to the line at once; does not block
    return "";
}

std::vector<uint8_t> SerialTransport::Drain() {
    std::vector<uint8_t> bytes;
    if (!port_.isOpen()) return bytes;
    // Qt's buffer goes first: its bytes left the driver earlier, so the order of arrival is kept.
    const QByteArray buffered = port_.readAll();
    bytes.assign(buffered.begin(), buffered.end());
#ifdef Q_OS_UNIX
    // What the driver holds and Qt has not read yet (non-blocking).
    uint8_t chunk[256];
    // 600 held bytes take reads of 256, 256 and 88; the next read finds nothing and ends the loop.
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(port_.handle()), chunk, sizeof chunk);
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
#endif
    return bytes;
}

int64_t SerialTransport::SilenceNs() const {
    return SilenceAt(baud_);
}

void SerialTransport::Readable() {
    const QByteArray bytes = port_.readAll();
    if (!bytes.isEmpty()) Deliver(bytes);
}

void SerialTransport::Deliver(const QByteArray& bytes) {
    if (gather_.Awaiting()) {
        // Counted before the signal goes out, because a directly connected slot may call Write,
        // which sets gather_ up for the next reply.
        gather_.Took(
            {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())});
        gather_.AskDriver(static_cast<int>(port_.handle()), 0);
    }
    emit Received(bytes);
}

void SerialTransport::ReadHeld(bool replyOver) {
    if (!port_.isOpen()) return;
    const std::vector<uint8_t> held = Drain();
    // Held bytes are delivered before Over, so they still count towards the awaited reply.
    if (!held.empty())
        Deliver(QByteArray(reinterpret_cast<const char*>(held.data()), static_cast<qsizetype>(held.size())));
    if (replyOver && gather_.Awaiting()) {
        gather_.Over();
        gather_.AskDriver(static_cast<int>(port_.handle()), 0);
    }
}

void SerialTransport::Fault(QSerialPort::SerialPortError error) {
    // A tty that fails a read has hung up, as a pseudo-terminal whose other end closed does.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError) return;
    const QString why = port_.errorString();
    port_.clearError();
    if (!port_.isOpen()) return;
    // Closed before the signal, so a slot sees IsOpen() false, and a further error returns above
    // without a second Lost.
    port_.close();
    emit Lost(why);
}

} // namespace kp
