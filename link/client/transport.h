#pragma once
// What carries requests and replies: a serial line here, a network gateway
// beside it (link/client/tcptransport.h). A transport moves RTU frames and
// says when it is gone; pairing a request with its reply is the client's
// (link/client/client.h).
#include "link/monitor/transaction.h"
#include "link/serial/portcheck.h"
#include "link/serial/replygather.h"

#include <QObject>
#include <QSerialPort>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kp {

class Transport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Transport() override = default;

    // What the transport talks to: "/dev/ttyUSB0".
    virtual std::string Name() const = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    // Writes one request whole; "" or why it could not.
    virtual std::string Write(std::span<const uint8_t> frame) = 0;
    // Whatever the line holds now, taken without waiting.
    virtual std::vector<uint8_t> Drain() = 0;
    // The quiet time that ends a reply: 3.5 characters at the line rate, at least 2 ms.
    virtual int64_t SilenceNs() const = 0;
    // The longest silence within a reply (1.5 characters at the line rate); 0 checks none.
    virtual int64_t GapLimitNs() const { return 0; }
    // Hands what the driver holds back up as Received, at once; replyOver:
    // the reply's time is over, and each byte comes up as it arrives again.
    // Only a serial line's driver holds bytes back (link/serial/replygather.h).
    virtual void ReadHeld(bool replyOver) { (void)replyOver; }

signals:
    void Received(const QByteArray& bytes);
    // The line went away (the device was unplugged); the transport is closed.
    void Lost(const QString& why);
    // The network connection closed or broke; the transport stays open and
    // connects again at the next Write. Bytes that came before went up first.
    void Dropped(const QString& why);
    // The reply whose bytes come up next carries the transaction id got, not
    // that of the request written last, sent, nor that of one before it (Modbus TCP).
    void TransactionMismatch(quint16 got, quint16 sent);
    // A reply to an earlier request, told by its transaction id, while a later
    // one waits (Modbus TCP): late, and none of the waiting request's.
    void LateReply(quint16 transaction, const QByteArray& bytes);
};

// A serial line at 8 data bits, no parity, one stop bit.
class SerialTransport : public Transport {
    Q_OBJECT
public:
    explicit SerialTransport(QObject* parent = nullptr);
    ~SerialTransport() override;

    // Opens the device; nothing, or why it does not open (CheckPort's findings,
    // or the system's words when it finds nothing).
    std::optional<PortProblem> Open(const std::string& path, int baud);
    // Changes the rate of the open line; false when the device refuses it.
    bool SetBaud(int baud);
    int Baud() const { return baud_; }

    std::string Name() const override { return device_; }
    bool IsOpen() const override { return port_.isOpen(); }
    void Close() override;
    std::string Write(std::span<const uint8_t> frame) override;
    std::vector<uint8_t> Drain() override;
    int64_t SilenceNs() const override;
    int64_t GapLimitNs() const override { return GapLimitAt(baud_); }
    void ReadHeld(bool replyOver) override;

private:
    void Readable();
    // Bytes from the driver: counted against the awaited reply, then Received.
    void Deliver(const QByteArray& bytes);
    void Fault(QSerialPort::SerialPortError error);

    QSerialPort port_;
    ReplyGather gather_; // the reply of the last request, as the driver gathers it
    std::string device_;
    int baud_ = 9600;
};

} // namespace kp
