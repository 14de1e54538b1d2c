#pragma once
// A sensor behind a network gateway: RTU over TCP, the frames as they stand
// on the line (framed by silence, no pacing by a rate), or Modbus TCP, each
// request in an MBAP header with a transaction id of its own and the station
// as unit id, without the CRC (proto/modbus/mbap.h). Above it everything
// speaks RTU: a reply comes up as the RTU frame it stands for, with a CRC
// added, so that the client and the link monitor take it as they take a
// reply from a line. A reply with the transaction id of an earlier request
// on the connection (one that timed out while the network stalled) comes up
// apart as late (LateReply); one with any other id is announced first
// (TransactionMismatch). The connection is made on Open, kept alive with TCP
// keepalive, and made again at the next request once it was lost (Dropped).
// A reply ends as SilenceOver (link/monitor/transaction.h) says.
#include "link/client/transport.h"
#include "proto/core/netaddress.h"
#include "proto/modbus/mbap.h"

#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kp {

// How long making a connection may take, on opening and before a request
// after the connection was lost.
inline constexpr int kConnectTimeoutMs = 3000;
// TCP keepalive on an idle connection: the first probe after this many
// seconds, then one every kKeepAliveIntervalS, the connection given up after
// kKeepAliveProbes unanswered; and a request the peer has not acknowledged
// within kUnackedTimeoutMs ends the connection too (Linux).
inline constexpr int kKeepAliveIdleS = 10;
inline constexpr int kKeepAliveIntervalS = 5;
inline constexpr int kKeepAliveProbes = 3;
inline constexpr int kUnackedTimeoutMs = 20000;

class TcpTransport : public Transport {
    Q_OBJECT
public:
    explicit TcpTransport(QObject* parent = nullptr);
    ~TcpTransport() override;

    // Connects within the connect timeout; nothing, or why not (Refused,
    // Unreachable, TimedOut, HostNotFound, or Other with the system's words).
    std::optional<PortProblem> Open(const NetAddress& address);
    void SetConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }
    const NetAddress& Address() const { return address_; }
    bool ModbusTcp() const { return address_.framing == NetAddress::Framing::ModbusTcp; }
    bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    // The transaction id of the last request written (Modbus TCP).
    uint16_t LastTransaction() const { return transaction_; }

    std::string Name() const override { return address_.Url(); }
    // Opened and not closed since; the connection itself may be down meanwhile.
    bool IsOpen() const override { return open_; }
    void Close() override;
    // Connects again first when the connection was lost; why when that or the write fails.
    std::string Write(std::span<const uint8_t> frame) override;
    std::vector<uint8_t> Drain() override;
    int64_t SilenceNs() const override;

signals:
    // Modbus TCP: each ADU as it went out or came in, header and all.
    void AduSent(const QByteArray& adu);
    void AduReceived(const QByteArray& adu);

private:
    std::optional<PortProblem> Connect();
    void KeepAlive();
    void Readable();
    // The RTU bytes that the received bytes stand for; Modbus TCP also checks
    // each ADU's transaction id against the last request's when `announce`.
    QByteArray Upward(const QByteArray& bytes, bool announce);
    void Broke(const QString& why);

    QTcpSocket socket_;
    NetAddress address_;
    bool open_ = false;
    bool connecting_ = false;
    bool live_ = false; // connected, and not yet told to have broken
    int connectTimeoutMs_ = kConnectTimeoutMs;
    uint16_t transaction_ = 0;
    bool sentAny_ = false;
    int sentOnConnection_ = 0;     // requests written since the connection was made
    std::vector<uint8_t> request_; // the last request, as the RTU frame it was handed as
    AduSplitter splitter_;
};

// Whether a gateway takes a connection, tried beside the event loop (for the
// window, which must not wait for it): Finished comes once, with nothing
// when it took one (closed again at once) or why not, in the words of Open.
class ConnectionProbe : public QObject {
    Q_OBJECT
public:
    explicit ConnectionProbe(QObject* parent = nullptr);
    // Starts a try; one that still runs is given up first.
    void Start(const std::string& url, int timeoutMs = kConnectTimeoutMs);
    bool Running() const { return running_; }

signals:
    void Finished(const std::optional<kp::PortProblem>& problem);

private:
    void Done(std::optional<PortProblem> problem);

    QTcpSocket socket_;
    QTimer timeout_;
    std::string url_;
    int timeoutMs_ = kConnectTimeoutMs;
    bool running_ = false;
};

// Why a connection to url was not made, from the socket's error.
PortProblem ConnectProblem(const std::string& url, QAbstractSocket::SocketError error, const QString& text,
                           int timeoutMs);

// Whether a Modbus TCP gateway failed the address query (function 25h, the
// sensor's own and not standard Modbus, which gateways often drop or refuse):
// no reply, or an exception 01 (illegal function), 0Ah or 0Bh for it.
bool GatewayFailedAddressQuery(const Transaction& t);

} // namespace kp
