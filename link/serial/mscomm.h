#pragma once
// The serial communications control: the operations the handlers use, over
// QSerialPort. Received bytes collect in a buffer of our own (InBuffer); a
// receive event (OnComm with CommEvent 2) is raised once RThreshold or more
// bytes wait. Events are delivered on the window's thread. A COMn that names
// a gateway (tcp://, modbus-tcp://) runs over a TcpTransport instead, with
// the same operations and events: the rate does not apply there, and the
// connection closing is the device going away.
#include "link/serial/inbuffer.h"
#include "link/serial/portcheck.h"
#include "link/serial/replygather.h"
#include "proto/core/netaddress.h"

#include <QObject>
#include <QSerialPort>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

class TcpTransport;

// What an operation reports; anything but Ok means it was refused.
enum class CommStatus {
    Ok,
    PortIsOpen,
    PortNotOpen,
    BadPortNumber,
    BadSettings,
    BadValue,
    OpenFailed,
    WriteFailed
};

// Event codes read from CommEvent.
inline constexpr int16_t kCommEvReceive = 2;
inline constexpr int16_t kCommEventRxOver = 1008;     // receive buffer full, bytes dropped
inline constexpr int16_t kCommEventWriteError = 1102; // the device failed a write
inline constexpr int16_t kCommEventDeviceLost = 1103; // the device went away; the port is closed

// "9600,N,8,1": baud, parity (N, E, O, M, S), data bits (5 to 8), stop bits (1, 1.5, 2).
struct LineSettings {
    int baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    std::string stopBits = "1";
};
std::optional<LineSettings> ParseSettings(std::string_view text);

// The settings text for a rate: 9600 gives "9600,N,8,1".
std::string SettingsText(int16_t CommRate);

// Sees what passes the serial control without changing it: every frame
// written, every chunk of bytes received, and the port opening and closing.
class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void Opened() {}
    virtual void Closed() {}
    virtual void Written(std::span<const uint8_t> bytes) = 0;
    virtual void Received(std::span<const uint8_t> bytes) = 0;
    // A gateway's connection broke (before Closed), and a Modbus TCP reply
    // with another transaction id than its request's is what comes next.
    virtual void Broken() {}
    virtual void Mismatched(uint16_t, uint16_t) {}
    // A Modbus TCP reply to an earlier request (its transaction id), while a
    // later one waits: heard, and none of the waiting request's.
    virtual void LateReply(uint16_t, std::span<const uint8_t>) {}
};

class MSComm : public QObject {
    Q_OBJECT
public:
    explicit MSComm(QObject* parent = nullptr);
    ~MSComm() override;

    // Where COMn entries that override the fixed device rule are looked for.
    void SetProgramDir(const std::string& dir) { programDir_ = dir; }
    // A device path that stands in for CommPort's COMn (the command line's --port).
    void SetDevice(const std::string& path) { device_ = path; }
    // At most one observer; nullptr removes it.
    void SetObserver(LineObserver* observer) { observer_ = observer; }

    CommStatus SetCommPort(int16_t n); // refused while open and for n < 1
    int16_t CommPort() const { return commPort_; }
    CommStatus SetSettings(std::string_view text); // a malformed text is refused
    std::string Settings() const { return settings_; }
    CommStatus SetPortOpen(bool open);
    bool PortOpen() const;
    CommStatus SetInputMode(int mode); // 1 binary; 0 text is taken as binary too
    int InputMode() const { return inputMode_; }
    CommStatus SetInputLen(int n); // 0: one Input takes every waiting byte
    int InputLen() const { return inputLen_; }
    CommStatus SetInBufferCount(int n); // 0 empties the receive buffer
    int InBufferCount() const { return static_cast<int>(inBuffer_.Count()); }
    CommStatus SetOutBufferCount(int n); // 0 empties the transmit buffer
    int OutBufferCount() const;
    CommStatus SetSThreshold(int n);
    int SThreshold() const { return sThreshold_; }
    CommStatus SetRThreshold(int16_t n); // 0: no receive event
    int16_t RThreshold() const { return rThreshold_; }
    CommStatus Output(std::span<const uint8_t> bytes);
    std::vector<uint8_t> Input();
    // Reads at once what the driver holds back for want of the bytes it was
    // asked to gather (a reply cut short, say); they go the way of every
    // read. The link monitor calls it before it decides on a transaction;
    // replyOver: the reply's time has passed, and from now on bytes are read
    // as they come, until the next request.
    void ReadHeld(bool replyOver = false);
    int16_t CommEvent() const { return commEvent_; }

    // The device that CommPort names now, and the reason of the last refusal.
    std::string DeviceName() const;
    // The real device last opened ("" before any): what a device that went away was.
    const std::string& OpenedDevice() const { return opened_; }
    std::string LastError() const { return lastError_; }
    // Over a gateway: how the open port frames its requests; nothing on a serial line.
    std::optional<NetAddress::Framing> Framing() const;
    // Why the last open of a gateway failed (the device is its URL).
    const PortProblem& NetProblem() const { return netProblem_; }

signals:
    void OnComm();
    // An open failed; device is what CommPort named ("" for nothing).
    void OpenRefused(const QString& device);

private:
    void TellObserverOfDriverBytes();
    QByteArray ReadDriver();
    void ReadArrived();
    void Arrived(std::span<const uint8_t> bytes);
    CommStatus OpenNetwork(const std::string& url);
    void NetworkDropped(const QString& why);
    // The reply awaited since the last request: what the driver is to gather.
    void AwaitReply(std::span<const uint8_t> request);
    void Took(std::span<const uint8_t> bytes);
    void AskDriver();
    void Fault(QSerialPort::SerialPortError error);
    void Raise(int16_t event);
    CommStatus Refuse(CommStatus status, std::string why);
    CommStatus OpenFailed(const std::string& device, std::string why);

    QSerialPort port_;
    std::string programDir_;
    std::string device_;
    LineObserver* observer_ = nullptr;
    int16_t commPort_ = 1;
    std::string settings_ = "9600,N,8,1";
    int inputMode_ = 0;
    int inputLen_ = 0;
    int sThreshold_ = 0;
    int16_t rThreshold_ = 0;
    int16_t commEvent_ = 0;
    InBuffer inBuffer_;
    // The reply of the last request as the driver is asked to gather it.
    ReplyGather gather_;
    std::string lastError_;
    std::string opened_;
    std::unique_ptr<TcpTransport> net_; // the open gateway, if the port is one
    PortProblem netProblem_;
};

} // namespace kp
