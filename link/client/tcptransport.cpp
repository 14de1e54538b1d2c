/*
 * Carries RTU frames over a TCP connection to a gateway, as they are or wrapped in Modbus TCP, and
 * tries out addresses with a separate probe. Write() takes a frame down; what comes back passes
 * through Upward(), which turns it into RTU bytes again and sorts replies by transaction id. After
 * a break open_ stays true while live_ turns false, and the next Write() connects again. Requests
 * must go one at a time, since request_ and transaction_ describe the last one only.
 */
#include "link/client/tcptransport.h"

#include "proto/modbus/crc16.h"
#include "proto/modbus/reply.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

namespace kp {

namespace {

QByteArray Bytes(std::span<const uint8_t> b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

std::span<const uint8_t> Span(const QByteArray& b) {
    return {reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size())};
}

} // namespace

TcpTransport::TcpTransport(QObject* parent) : Transport(parent) {
    connect(&socket_, &QTcpSocket::readyRead, this, &TcpTransport::Readable);
    connect(&socket_, &QTcpSocket::disconnected, this, [this] { Broke(socket_.errorString()); });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A wait of our own that ran out is no fault of the connection; the
        // peer closing it is told by disconnected once its last bytes are read.
        if (error == QAbstractSocket::SocketTimeoutError || error == QAbstractSocket::RemoteHostClosedError)
            return;
        Broke(socket_.errorString());
    });
}

TcpTransport::~TcpTransport() {
    open_ = false;
    socket_.abort();
}

std::optional<PortProblem> TcpTransport::Open(const NetAddress& address) {
    Close();
    address_ = address;
    transaction_ = 0;
    sentAny_ = false;
    std::optional<PortProblem> problem = Connect();
    // A first connection that fails leaves the transport closed; a failed reconnect in Write()
    // leaves open_ set, so the next request tries again.
    open_ = !problem;
    return problem;
}

std::optional<PortProblem> TcpTransport::Connect() {
    // Keeps Broke() quiet while the old socket is dropped and the new one awaited: a failure is
    // returned to the caller, not signalled.
    connecting_ = true;
    socket_.abort();
    // Half a frame of the old connection would put the new stream out of step.
    splitter_.Clear();
    socket_.connectToHost(QString::fromStdString(address_.host), address_.port);
    const bool connected = socket_.waitForConnected(connectTimeoutMs_);
    connecting_ = false;
    if (connected) {
        KeepAlive();
        live_ = true;
        sentOnConnection_ = 0;
        return std::nullopt;
    }
    const PortProblem p =
        ConnectProblem(address_.Url(), socket_.error(), socket_.errorString(), connectTimeoutMs_);
    socket_.abort();
    return p;
}

PortProblem ConnectProblem(const std::string& url, QAbstractSocket::SocketError error, const QString& text,
                           int timeoutMs) {
    PortProblem p;
    p.device = url;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        p.kind = PortProblem::Refused;
        break;
    case QAbstractSocket::HostNotFoundError:
        p.kind = PortProblem::HostNotFound;
        break;
    case QAbstractSocket::SocketTimeoutError:
        p.kind = PortProblem::TimedOut;
        p.reason = "no answer within " + std::to_string(timeoutMs) + " ms";
        break;
    case QAbstractSocket::NetworkError: // no route to the host or to its network
        p.kind = PortProblem::Unreachable;
        p.reason = text.toStdString();
        break;
    default:
        p.kind = PortProblem::Other;
        p.reason = text.toStdString();
        break;
    }
    return p;
}

ConnectionProbe::ConnectionProbe(QObject* parent) : QObject(parent) {
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this,
            [this] { Done(ConnectProblem(url_, QAbstractSocket::SocketTimeoutError, {}, timeoutMs_)); });
    connect(&socket_, &QTcpSocket::connected, this, [this] { Done(std::nullopt); });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (running_) Done(ConnectProblem(url_, error, socket_.errorString(), timeoutMs_));
    });
}

void ConnectionProbe::Start(const std::string& url, int timeoutMs) {
    // Cleared before abort(), so that a signal of the attempt before is ignored; that attempt gets
    // no Finished.
    running_ = false;
    socket_.abort();
    url_ = url;
    timeoutMs_ = timeoutMs;
    std::string why;
    const std::optional<NetAddress> a = ParseNetAddress(url, &why);
    if (!a) {
        PortProblem p;
        p.kind = PortProblem::BadAddress;
        p.device = url;
        p.reason = why;
        // Told from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(
            this, [this, p] { emit Finished(p); }, Qt::QueuedConnection);
        return;
    }
    running_ = true;
    timeout_.start(timeoutMs);
    socket_.connectToHost(QString::fromStdString(a->host), a->port);
}

// The first of connected, error and timeout wins; the others find running_ false. The connection
// was only a test and is dropped even when it succeeded.
void ConnectionProbe::Done(std::optional<PortProblem> problem) {
    if (!running_) return;
    running_ = false;
    timeout_.stop();
    socket_.abort();
    emit Finished(problem);
}

void TcpTransport::KeepAlive() {
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1); // a request goes out whole at once
    socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    // The options belong to one socket descriptor, so they are set anew after each connect. The
    // keep-alive times are in seconds, the limit for unacknowledged data in milliseconds.
    const int fd = static_cast<int>(socket_.socketDescriptor());
    const auto set = [fd](int option, int value) {
        ::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
    };
    set(TCP_KEEPIDLE, kKeepAliveIdleS);
    set(TCP_KEEPINTVL, kKeepAliveIntervalS);
    set(TCP_KEEPCNT, kKeepAliveProbes);
    set(TCP_USER_TIMEOUT, kUnackedTimeoutMs);
#endif
}

void TcpTransport::Close() {
    open_ = false;
    live_ = false;
    socket_.abort();
    splitter_.Clear();
}

// Returns why it failed, or an empty string when the frame was handed over. It may block for the
// connect timeout when the connection has to be made again.
std::string TcpTransport::Write(std::span<const uint8_t> frame) {
    if (!open_) return "the connection is closed";
    if (!Connected())
        if (const std::optional<PortProblem> problem = Connect()) return ProblemLine(*problem);
    QByteArray out;
    if (ModbusTcp()) {
        // Only a frame whose CRC holds stands for a request; a line's sensor would ignore any other.
        if (frame.size() < static_cast<size_t>(kMinFrameLength) || !CrcOk(frame))
            return "not a Modbus RTU frame with its CRC, so not a Modbus TCP request";
        // Counted up after the check, so a rejected frame uses no id; the first request after
        // Open() has id 1.
        ++transaction_;
        out = Bytes(AduOfRtu(frame, transaction_));
    } else {
        out = Bytes(frame);
    }
    // Kept for Upward(), which hands it to RtuOfAdu() together with the reply.
    request_.assign(frame.begin(), frame.end());
    sentAny_ = true;
    ++sentOnConnection_;
    const qint64 n = socket_.write(out);
    if (n != out.size()) return socket_.errorString().toStdString();
    socket_.flush(); // to the network at once; does not block
    if (ModbusTcp()) emit AduSent(out);
    return "";
}

std::vector<uint8_t> TcpTransport::Drain() {
    std::vector<uint8_t> bytes;
    if (!Connected()) return bytes;
    QByteArray raw = socket_.readAll();
#ifdef Q_OS_UNIX
    // What the system holds and Qt has not read yet (non-blocking).
    char chunk[512];
    for (;;) {
        const ssize_t got =
            ::recv(static_cast<int>(socket_.socketDescriptor()), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0) break;
        raw.append(chunk, got);
    }
#endif
    // Between requests no transaction id can be the one waited for.
    const QByteArray rtu = Upward(raw, false);
    bytes.assign(rtu.begin(), rtu.end());
    return bytes;
}

int64_t TcpTransport::SilenceNs() const {
    return SilenceOver(address_.framing);
}

void TcpTransport::Readable() {
    const QByteArray rtu = Upward(socket_.readAll(), true);
    if (!rtu.isEmpty()) emit Received(rtu);
}

// announce is true for bytes that may hold a reply: ids are then compared, and late or foreign
// ones signalled. Plain framing carries no id, so its bytes pass unchanged.
QByteArray TcpTransport::Upward(const QByteArray& bytes, bool announce) {
    if (!ModbusTcp() || bytes.isEmpty()) return bytes;
    std::vector<std::vector<uint8_t>> adus;
    const bool inStep = splitter_.Take(Span(bytes), adus);
    QByteArray rtu;
    for (const std::vector<uint8_t>& adu : adus) {
        emit AduReceived(Bytes(adu));
        const Mbap header = ReadMbap(adu);
        if (!announce || !sentAny_ || header.transaction == transaction_) {
            rtu += Bytes(RtuOfAdu(adu, request_));
            continue;
        }
        // What came so far goes first: what follows is told apart.
        if (!rtu.isEmpty()) emit Received(rtu);
        rtu.clear();
        // The 16-bit difference holds across the wrap: at id 2, a header with 65535 is 3 requests
        // back. The reply is late if that request went out on this connection: at id 7 with 3
        // sent, ids 5 and 6 are late, 4 is not.
        const int before = static_cast<uint16_t>(transaction_ - header.transaction);
        if (before < sentOnConnection_) {
            emit LateReply(header.transaction, Bytes(RtuOfAdu(adu)));
            continue;
        }
        // An id not sent on this connection is signalled first, then its bytes go up like those of
        // a reply.
        emit TransactionMismatch(header.transaction, transaction_);
        rtu += Bytes(RtuOfAdu(adu, request_));
    }
    if (!inStep) {
        // Not Modbus TCP: what came is shown as it is, and the stream cannot be followed further.
        rtu += Bytes(splitter_.Pending());
        // Emptied before Broke(), which could otherwise pass the same bytes on again. Nothing is
        // returned, as all of it was signalled here.
        splitter_.Clear();
        if (!rtu.isEmpty()) emit Received(rtu);
        Broke("the peer sent bytes that are not Modbus TCP");
        return {};
    }
    return rtu;
}

void TcpTransport::Broke(const QString& why) {
    if (connecting_ || !open_ || !live_) return;
    // Cleared first: Upward() and abort() below can lead back here, and the guard above then
    // returns.
    live_ = false;
    // The last bytes before the end, and of a Modbus TCP reply cut short what came of its PDU.
    QByteArray rest = Upward(socket_.readAll(), true);
    socket_.abort();
    // The header's last byte is the unit id, which stands where an RTU frame has its address: of
    // 10 pending bytes with the 7-byte header, the last 4 go up.
    if (ModbusTcp() && splitter_.Pending().size() >= kMbapLength)
        rest += Bytes(std::span(splitter_.Pending()).subspan(kMbapLength - 1));
    splitter_.Clear();
    if (!rest.isEmpty()) emit Received(rest);
    emit Dropped(why.isEmpty() ? QString("the connection closed") : why);
}

// Tells whether an address query failed in a way a gateway can cause: silence, or the exceptions
// for an illegal function (0x01), no path (0x0A) or a target that did not respond (0x0B). Another
// exception, or a request too short to hold a function code, gives false.
bool GatewayFailedAddressQuery(const Transaction& t) {
    if (t.request.size() < 2 || t.request[1] != kFnAddressQuery) return false;
    if (t.result == LinkResult::Timeout) return true;
    return t.result == LinkResult::Exception &&
           (t.exceptionCode == 0x01 || t.exceptionCode == 0x0A || t.exceptionCode == 0x0B);
}

} // namespace kp
