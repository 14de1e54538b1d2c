#include "link/client/client.h"

#include <QEventLoop>

namespace kp {

namespace {

constexpr int kGraceMs = 2000;

std::span<const uint8_t> Bytes(const QByteArray& b) {
    return {reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size())};
}

} // namespace

Client::Client(QObject* parent) : QObject(parent) {
    monitor_.SetLogPaused(true); // the client needs the verdicts; a view may turn the log on
    guard_.setSingleShot(true);
    connect(&guard_, &QTimer::timeout, this, [this] {
        // The monitor closes every transaction by its timeout; this is a stopped clock.
        Exchanged e;
        e.status = Exchanged::Lost;
        e.why = "no verdict within the reply timeout";
        Finish(std::move(e));
    });
    connect(&monitor_, &LinkMonitor::TransactionClosed, this, &Client::Closed);
}

Client::~Client() {
    Close();
}

void Client::SetTransport(std::unique_ptr<Transport> transport) {
    Close();
    transport_ = std::move(transport);
    if (!transport_) return;
    connect(transport_.get(), &Transport::Received, this,
            [this](const QByteArray& b) { monitor_.Received(Bytes(b)); });
    connect(transport_.get(), &Transport::Lost, this, &Client::Lost);
    monitor_.SetSilenceNs(transport_->SilenceNs());
    if (transport_->IsOpen()) monitor_.Opened();
}

std::optional<PortProblem> Client::OpenSerial(const std::string& device, int baud) {
    auto serial = std::make_unique<SerialTransport>();
    std::optional<PortProblem> problem = serial->Open(device, baud);
    SetTransport(std::move(serial));
    return problem;
}

void Client::Close() {
    if (busy_) Cancel();
    if (transport_ && transport_->IsOpen()) {
        transport_->Close();
        monitor_.Closed();
    }
}

void Client::SetReplyTimeoutMs(int ms) {
    monitor_.SetReplyTimeoutMs(ms);
}

bool Client::Send(std::span<const uint8_t> request) {
    if (busy_) return false;
    if (!IsOpen()) {
        Exchanged e;
        e.status = Exchanged::NotOpen;
        busy_ = true;
        Finish(std::move(e));
        return true;
    }
    // The line starts quiet: what it holds now belongs to an earlier request or to none.
    const std::vector<uint8_t> stale = transport_->Drain();
    if (!stale.empty()) monitor_.Received(stale);
    busy_ = true;
    if (const std::string why = transport_->Write(request); !why.empty()) {
        Exchanged e;
        e.status = Exchanged::WriteFailed;
        e.why = why;
        Finish(std::move(e));
        return true;
    }
    monitor_.Written(request);
    waitingFor_ = monitor_.LastRequestId();
    guard_.start(monitor_.ReplyTimeoutMs() + kGraceMs);
    return true;
}

Exchanged Client::Exchange(std::span<const uint8_t> request) {
    std::optional<Exchanged> result;
    QEventLoop loop;
    const QMetaObject::Connection c = connect(this, &Client::Finished, &loop, [&](const Exchanged& e) {
        result = e;
        loop.quit();
    });
    if (!Send(request)) {
        result.emplace();
        result->status = Exchanged::Cancelled;
        result->why = "another request is waiting";
    }
    if (!result) loop.exec();
    disconnect(c);
    return *result;
}

void Client::Cancel() {
    if (!busy_) return;
    Exchanged e;
    e.status = Exchanged::Cancelled;
    Finish(std::move(e));
}

void Client::Closed(const Transaction& t) {
    if (!busy_ || t.id != waitingFor_ || t.result == LinkResult::Late) return;
    Exchanged e;
    e.status = Exchanged::Closed;
    e.transaction = t;
    Finish(std::move(e));
}

void Client::Lost(const QString& why) {
    monitor_.Closed();
    if (!busy_) return;
    Exchanged e;
    e.status = Exchanged::Lost;
    e.why = why.toStdString();
    Finish(std::move(e));
}

void Client::Finish(Exchanged e) {
    guard_.stop();
    busy_ = false;
    waitingFor_ = 0;
    emit Finished(e);
}

} // namespace kp
