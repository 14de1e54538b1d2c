#include "link/serial/mscomm.h"

#include "link/client/tcptransport.h"
#include "link/serial/portcheck.h"
#include "link/serial/portname.h"

#include "proto/modbus/reply.h"

#include <algorithm>
#include <charconv>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace kp {

namespace {

bool ParseInt(std::string_view s, int& out) {
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

QSerialPort::Parity ToParity(char p) {
    switch (p) {
    case 'E':
        return QSerialPort::EvenParity;
    case 'O':
        return QSerialPort::OddParity;
    case 'M':
        return QSerialPort::MarkParity;
    case 'S':
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits ToStopBits(const std::string& s) {
    if (s == "2") return QSerialPort::TwoStop;
    if (s == "1.5") return QSerialPort::OneAndHalfStop;
    return QSerialPort::OneStop;
}

// One place that turns the port's errors into our event codes; 0 for the
// errors that only the refused call itself reports.
int16_t EventFor(QSerialPort::SerialPortError error) {
    switch (error) {
    // A tty that fails a read has hung up (a pseudo-terminal whose other end
    // closed reports it that way): the device is gone as with ResourceError.
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
        return kCommEventDeviceLost;
    case QSerialPort::WriteError:
        return kCommEventWriteError;
    default:
        return 0;
    }
}

} // namespace

std::string SettingsText(int16_t CommRate) {
    return std::to_string(CommRate) + ",N,8,1";
}

std::optional<LineSettings> ParseSettings(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (parts.size() != 4) return std::nullopt;
    LineSettings s;
    if (!ParseInt(parts[0], s.baud) || s.baud <= 0) return std::nullopt;
    if (parts[1].size() != 1) return std::nullopt;
    const char p = static_cast<char>(parts[1][0] & ~0x20); // upper case
    if (p != 'N' && p != 'E' && p != 'O' && p != 'M' && p != 'S') return std::nullopt;
    s.parity = p;
    if (!ParseInt(parts[2], s.dataBits) || s.dataBits < 5 || s.dataBits > 8) return std::nullopt;
    if (parts[3] != "1" && parts[3] != "1.5" && parts[3] != "2") return std::nullopt;
    s.stopBits = std::string(parts[3]);
    return s;
}

MSComm::MSComm(QObject* parent) : QObject(parent) {
    connect(&port_, &QSerialPort::readyRead, this, &MSComm::ReadArrived);
    connect(&port_, &QSerialPort::errorOccurred, this, &MSComm::Fault);
}

MSComm::~MSComm() = default;

bool MSComm::PortOpen() const {
    return port_.isOpen() || (net_ && net_->IsOpen());
}

std::optional<NetAddress::Framing> MSComm::Framing() const {
    if (!net_ || !net_->IsOpen()) return std::nullopt;
    return net_->Address().framing;
}

CommStatus MSComm::Refuse(CommStatus status, std::string why) {
    lastError_ = std::move(why);
    return status;
}

CommStatus MSComm::OpenFailed(const std::string& device, std::string why) {
    Refuse(CommStatus::OpenFailed, std::move(why));
    emit OpenRefused(QString::fromStdString(device));
    return CommStatus::OpenFailed;
}

CommStatus MSComm::SetCommPort(int16_t n) {
    if (PortOpen()) return Refuse(CommStatus::PortIsOpen, "the port is open");
    if (n < 1) return Refuse(CommStatus::BadPortNumber, "no port has the number " + std::to_string(n));
    commPort_ = n;
    return CommStatus::Ok;
}

CommStatus MSComm::SetSettings(std::string_view text) {
    const std::optional<LineSettings> s = ParseSettings(text);
    if (!s) return Refuse(CommStatus::BadSettings, "malformed settings \"" + std::string(text) + "\"");
    if (port_.isOpen()) {
        const bool applied = port_.setBaudRate(s->baud) && port_.setParity(ToParity(s->parity)) &&
                             port_.setDataBits(static_cast<QSerialPort::DataBits>(s->dataBits)) &&
                             port_.setStopBits(ToStopBits(s->stopBits));
        if (!applied) {
            port_.clearError();
            return Refuse(CommStatus::BadSettings, "the device refused \"" + std::string(text) + "\"");
        }
    }
    settings_ = std::string(text);
    return CommStatus::Ok;
}

std::string MSComm::DeviceName() const {
    if (!device_.empty()) return device_;
    return ResolvePort(commPort_, programDir_);
}

CommStatus MSComm::SetPortOpen(bool open) {
    if (!open) {
        if (port_.isOpen() || (net_ && net_->IsOpen())) {
            port_.close();
            if (net_) net_->Close();
            if (observer_) observer_->Closed();
        }
        inBuffer_.Clear();
        return CommStatus::Ok;
    }
    if (PortOpen()) return Refuse(CommStatus::PortIsOpen, "the port is open");
    // One lock and one holder per device, whatever name it was reached by.
    const std::string named = DeviceName();
    if (IsNetworkName(named)) return OpenNetwork(named);
    const std::string device = RealDevice(named);
    if (device.empty()) return OpenFailed(device, "COM" + std::to_string(commPort_) + " names no device");
    // No serial line can be behind anything but a character device, and
    // opening /dev/ptmx would make a new pseudo-terminal nobody listens to:
    // both are refused from the path alone, before Qt opens anything.
    const PortProblem path = CheckPortPath(device);
    if (path.kind == PortProblem::NotATerminal) return OpenFailed(device, ProblemLine(path));
    if (const PortProblem held = LockedElsewhere(named); held.kind != PortProblem::None)
        return OpenFailed(device, ProblemLine(held));
    const LineSettings s = *ParseSettings(settings_);
    port_.setPortName(QString::fromStdString(device));
    port_.setBaudRate(s.baud);
    port_.setParity(ToParity(s.parity));
    port_.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits));
    port_.setStopBits(ToStopBits(s.stopBits));
    port_.setFlowControl(QSerialPort::NoFlowControl);
    inBuffer_.Clear();
    if (!port_.open(QIODevice::ReadWrite)) {
        const std::string why = device + ": " + port_.errorString().toStdString();
        port_.clearError();
        return OpenFailed(device, why);
    }
    HoldExclusively(static_cast<int>(port_.handle()));
    gather_.Opened();
    opened_ = device;
    if (observer_) observer_->Opened();
    return CommStatus::Ok;
}

CommStatus MSComm::OpenNetwork(const std::string& url) {
    inBuffer_.Clear();
    netProblem_ = {};
    std::string why;
    const std::optional<NetAddress> address = ParseNetAddress(url, &why);
    if (!address) {
        netProblem_.kind = PortProblem::BadAddress;
        netProblem_.device = url;
        netProblem_.reason = why;
        return OpenFailed(url, ProblemLine(netProblem_));
    }
    // One transport for the control's life: it is never deleted in one of its own signals.
    if (!net_) {
        net_ = std::make_unique<TcpTransport>();
        connect(net_.get(), &Transport::Received, this, [this](const QByteArray& b) {
            Arrived({reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size())});
        });
        connect(net_.get(), &Transport::Dropped, this, &MSComm::NetworkDropped);
        connect(net_.get(), &Transport::TransactionMismatch, this, [this](quint16 got, quint16 sent) {
            if (observer_) observer_->Mismatched(got, sent);
        });
        connect(net_.get(), &Transport::LateReply, this, [this](quint16 transaction, const QByteArray& b) {
            if (observer_)
                observer_->LateReply(transaction, {reinterpret_cast<const uint8_t*>(b.constData()),
                                                   static_cast<size_t>(b.size())});
        });
    }
    if (const std::optional<PortProblem> problem = net_->Open(*address)) {
        netProblem_ = *problem;
        return OpenFailed(url, ProblemLine(*problem));
    }
    opened_ = url;
    if (observer_) observer_->Opened();
    return CommStatus::Ok;
}

void MSComm::NetworkDropped(const QString& why) {
    // As a device that went away: the port closes, and the event says so.
    lastError_ = why.toStdString();
    net_->Close();
    if (observer_) {
        observer_->Broken();
        observer_->Closed();
    }
    Raise(kCommEventDeviceLost);
}

CommStatus MSComm::SetInputMode(int mode) {
    if (mode != 0 && mode != 1) return Refuse(CommStatus::BadValue, "input mode " + std::to_string(mode));
    inputMode_ = mode;
    return CommStatus::Ok;
}

CommStatus MSComm::SetInputLen(int n) {
    if (n < 0) return Refuse(CommStatus::BadValue, "input length " + std::to_string(n));
    inputLen_ = n;
    return CommStatus::Ok;
}

CommStatus MSComm::SetInBufferCount(int n) {
    if (n != 0) return Refuse(CommStatus::BadValue, "the receive buffer can only be emptied");
    inBuffer_.Clear();
    if (port_.isOpen()) {
        TellObserverOfDriverBytes();
        port_.clear(QSerialPort::Input);
        AskDriver(); // the threshold is that much further now
    }
    if (net_ && net_->IsOpen()) {
        // What the network brought and was not read yet is heard, then goes.
        const std::vector<uint8_t> held = net_->Drain();
        if (observer_ && !held.empty()) observer_->Received(held);
    }
    return CommStatus::Ok;
}

void MSComm::TellObserverOfDriverBytes() {
#ifdef Q_OS_UNIX
    // Emptying the buffer also discards what the driver holds. Those bytes
    // came over the line all the same: they are read and handed to the
    // observer first, so that it hears every byte (the tail of a reply that
    // came after its receive event, say), and then go.
    const QByteArray held = ReadDriver();
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(held.constData()),
                                         static_cast<size_t>(held.size()));
    Took(bytes);
    if (observer_ && !bytes.empty()) observer_->Received(bytes);
#endif
}

QByteArray MSComm::ReadDriver() {
    // Qt's buffer first, then the descriptor itself: a read of a descriptor
    // that does not block takes what is there, whatever VMIN asks for.
    QByteArray held = port_.readAll();
#ifdef Q_OS_UNIX
    char chunk[256];
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(port_.handle()), chunk, sizeof chunk);
        if (got <= 0) break;
        held.append(chunk, got);
    }
#endif
    return held;
}

void MSComm::ReadHeld(bool replyOver) {
    if (!port_.isOpen()) return;
    const QByteArray held = ReadDriver();
    if (!held.isEmpty())
        Arrived({reinterpret_cast<const uint8_t*>(held.constData()), static_cast<size_t>(held.size())});
    if (replyOver && gather_.Awaiting()) {
        gather_.Over();
        AskDriver();
    }
}

void MSComm::AwaitReply(std::span<const uint8_t> request) {
    gather_.Await(request);
    AskDriver();
}

void MSComm::Took(std::span<const uint8_t> bytes) {
    if (!gather_.Awaiting() || bytes.empty()) return;
    gather_.Took(bytes);
    AskDriver();
}

void MSComm::AskDriver() {
    if (!port_.isOpen()) return;
    // Receive events are raised at the same counts: the driver never gathers
    // past the threshold.
    const int waiting = static_cast<int>(inBuffer_.Count());
    const int untilThreshold = rThreshold_ > 0 ? std::max(1, rThreshold_ - waiting) : 0;
    gather_.AskDriver(static_cast<int>(port_.handle()), untilThreshold);
}

int MSComm::OutBufferCount() const {
    return port_.isOpen() ? static_cast<int>(port_.bytesToWrite()) : 0;
}

CommStatus MSComm::SetOutBufferCount(int n) {
    if (n != 0) return Refuse(CommStatus::BadValue, "the transmit buffer can only be emptied");
    if (port_.isOpen()) port_.clear(QSerialPort::Output);
    return CommStatus::Ok;
}

CommStatus MSComm::SetSThreshold(int n) {
    if (n < 0) return Refuse(CommStatus::BadValue, "send threshold " + std::to_string(n));
    sThreshold_ = n; // send events are never raised; the only value used is 0
    return CommStatus::Ok;
}

CommStatus MSComm::SetRThreshold(int16_t n) {
    if (n < 0) return Refuse(CommStatus::BadValue, "receive threshold " + std::to_string(n));
    rThreshold_ = n;
    AskDriver();
    return CommStatus::Ok;
}

CommStatus MSComm::Output(std::span<const uint8_t> bytes) {
    if (net_ && net_->IsOpen()) {
        if (const std::string why = net_->Write(bytes); !why.empty())
            return Refuse(CommStatus::WriteFailed, why);
        if (observer_) observer_->Written(bytes);
        return CommStatus::Ok;
    }
    if (!port_.isOpen()) return Refuse(CommStatus::PortNotOpen, "the port is closed");
    ReadHeld(); // what the driver still holds came before this request
    AwaitReply(bytes);
    const auto written =
        port_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size()))
        return Refuse(CommStatus::WriteFailed, port_.errorString().toStdString());
    // To the line at once, before the event loop paints anything; flush() does not block.
    port_.flush();
    if (observer_) observer_->Written(bytes);
    return CommStatus::Ok;
}

std::vector<uint8_t> MSComm::Input() {
    return inBuffer_.Take(inputLen_);
}

void MSComm::ReadArrived() {
    const QByteArray data = port_.readAll();
    Arrived({reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size())});
}

void MSComm::Arrived(std::span<const uint8_t> bytes) {
    if (observer_ && !bytes.empty()) observer_->Received(bytes);
    const bool overflow = inBuffer_.Append(bytes) < bytes.size();
    Took(bytes);
    if (overflow) Raise(kCommEventRxOver);
    if (inBuffer_.Reaches(rThreshold_)) Raise(kCommEvReceive);
}

void MSComm::Fault(QSerialPort::SerialPortError error) {
    const int16_t event = EventFor(error);
    if (event == 0) return;
    lastError_ = port_.errorString().toStdString();
    port_.clearError();
    // A device that went away cannot come back on this handle.
    if (event == kCommEventDeviceLost && port_.isOpen()) {
        port_.close();
        if (observer_) observer_->Closed();
    }
    Raise(event);
}

void MSComm::Raise(int16_t event) {
    commEvent_ = event;
    emit OnComm();
}

} // namespace kp
