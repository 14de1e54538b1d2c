#include "link/client/client.h"

#include "link/client/tcptransport.h"
#include "link/serial/portcheck.h"
#include "proto/core/netaddress.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace kp {

namespace {

constexpr int kGraceMs = 2000;
// How long after its request a reply that missed its timeout may still come:
// twice the timeout, and at most this (a marker from long ago is ignored).
constexpr int64_t kLongestLateMs = 10'000;

// Where a program leaves word of a late reply for the next one on the
// device: the user's runtime directory ($XDG_RUNTIME_DIR), or a directory of
// the user's own in the temporary one, one file per real device; "" when
// neither is safe to use.
QString LateMarker(const std::string& device) {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
#ifdef Q_OS_UNIX
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        dir = QDir::tempPath() + "/kp7316-" + QString::number(::getuid());
        QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QFileInfo info(dir);
        // Another user's directory, or a link to one, is not ours to write in.
        if (!info.isDir() || info.isSymLink() || info.ownerId() != ::getuid() ||
            (info.permissions() & (QFile::WriteGroup | QFile::WriteOther)))
            return {};
    }
#else
    if (dir.isEmpty()) dir = QDir::tempPath(); // the user's own on Windows
#endif
    QString name = QString::fromStdString(RealDevice(device));
    name.replace('/', '_');
    return dir + "/kp7316-late" + name;
}

// Which device this is: a pseudo-terminal made anew, or an adapter plugged in
// again, gets the same name but not the same node, and no late reply of the one before.
QByteArray DeviceInstance(const std::string& device) {
    const QFileInfo info(QString::fromStdString(RealDevice(device)));
    return QByteArray::number(info.metadataChangeTime().toMSecsSinceEpoch());
}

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
    settle_.setSingleShot(true);
    connect(&settle_, &QTimer::timeout, this, [this] {
        monitor_.Waiting(); // hears what came within the silence: a revision finishes the request
        // Bytes came after the reply: it is revised once the line is quiet after them.
        if (busy_ && settling_ && !monitor_.Revising()) FinishClosed(*settling_);
    });
    connect(&monitor_, &LinkMonitor::TransactionClosed, this, &Client::Closed);
    monitor_.SetHeldReader([this](bool replyOver) {
        if (transport_) transport_->ReadHeld(replyOver);
    });
}

Client::~Client() {
    Close();
}

void Client::SetTransport(std::unique_ptr<Transport> transport) {
    Close();
    transport_ = std::move(transport);
    lostWhy_.clear();
    if (!transport_) return;
    connect(transport_.get(), &Transport::Received, this,
            [this](const QByteArray& b) { monitor_.Received(Bytes(b)); });
    connect(transport_.get(), &Transport::Lost, this, &Client::Lost);
    connect(transport_.get(), &Transport::Dropped, this, [this] { monitor_.Broken(); });
    connect(transport_.get(), &Transport::TransactionMismatch, this,
            [this](quint16 got, quint16 sent) { monitor_.Mismatched(got, sent); });
    connect(transport_.get(), &Transport::LateReply, this,
            [this](quint16 transaction, const QByteArray& b) { monitor_.LateReply(transaction, Bytes(b)); });
    monitor_.SetSilenceNs(transport_->SilenceNs());
    monitor_.SetGapLimitNs(transport_->GapLimitNs());
    if (transport_->IsOpen()) monitor_.Opened();
}

std::optional<PortProblem> Client::OpenSerial(const std::string& device, int baud) {
    auto serial = std::make_unique<SerialTransport>();
    std::optional<PortProblem> problem = serial->Open(device, baud);
    SetTransport(std::move(serial));
    if (!problem) WaitOutLateReplies();
    return problem;
}

std::optional<PortProblem> Client::OpenNetwork(const std::string& url) {
    auto net = std::make_unique<TcpTransport>();
    std::string why;
    const std::optional<NetAddress> address = ParseNetAddress(url, &why);
    std::optional<PortProblem> problem;
    if (address) {
        problem = net->Open(*address);
    } else {
        problem.emplace();
        problem->kind = PortProblem::BadAddress;
        problem->device = url;
        problem->reason = why;
    }
    SetTransport(std::move(net));
    return problem;
}

std::optional<PortProblem> Client::OpenPort(const std::string& device, int baud) {
    return IsNetworkName(device) ? OpenNetwork(device) : OpenSerial(device, baud);
}

void Client::WaitOutLateReplies() {
    const QString path = LateMarker(transport_->Name());
    if (path.isEmpty()) return;
    QFile marker(path);
    if (!marker.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> word = marker.readAll().trimmed().split(' ');
    marker.close();
    marker.remove();
    if (word.size() != 2 || word[1] != DeviceInstance(transport_->Name())) return;
    const int64_t until = word[0].toLongLong();
    const int64_t waitMs = until - QDateTime::currentMSecsSinceEpoch();
    if (waitMs <= 0 || waitMs > kLongestLateMs) return;
    // What comes meanwhile reaches the monitor as bytes nobody asked for.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(waitMs), &loop, &QEventLoop::quit);
    connect(transport_.get(), &Transport::Lost, &loop, &QEventLoop::quit);
    loop.exec();
}

void Client::LeaveWordOfLateReply() {
    // A new connection to a gateway brings no reply of an old one.
    if (lastAnswered_ || lastSentMs_ == 0 || IsNetworkName(transport_->Name())) return;
    const int64_t until = lastSentMs_ + std::min<int64_t>(2 * monitor_.ReplyTimeoutMs(), kLongestLateMs);
    if (until <= QDateTime::currentMSecsSinceEpoch()) return;
    const QString path = LateMarker(transport_->Name());
    if (path.isEmpty()) return;
    QFile marker(path);
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write(QByteArray::number(until) + ' ' + DeviceInstance(transport_->Name()) + '\n');
}

void Client::Close() {
    if (busy_) Cancel();
    if (transport_ && transport_->IsOpen()) {
        LeaveWordOfLateReply();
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
        e.status = lostWhy_.empty() ? Exchanged::NotOpen : Exchanged::Lost;
        e.why = lostWhy_;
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
    lastSentMs_ = QDateTime::currentMSecsSinceEpoch();
    lastAnswered_ = false;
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
    if (!busy_ || t.id != waitingFor_ || t.result == LinkResult::Late || t.result == LinkResult::Unsolicited)
        return;
    if (!t.updatesPrevious && monitor_.Open() && transport_ && transport_->SilenceNs() > 0) {
        settling_ = t;
        settle_.start(static_cast<int>((transport_->SilenceNs() + 999'999) / 1'000'000));
        return;
    }
    FinishClosed(t);
}

void Client::FinishClosed(const Transaction& t) {
    lastAnswered_ = t.result != LinkResult::Timeout && t.result != LinkResult::Incomplete &&
                    t.result != LinkResult::ConnectionLost;
    Exchanged e;
    e.status = Exchanged::Closed;
    e.transaction = t;
    Finish(std::move(e));
}

void Client::Lost(const QString& why) {
    monitor_.Closed();
    lostWhy_ = why.toStdString();
    if (!busy_) return;
    if (settling_) return FinishClosed(*settling_); // its reply had come whole
    Exchanged e;
    e.status = Exchanged::Lost;
    e.why = why.toStdString();
    Finish(std::move(e));
}

void Client::Finish(Exchanged e) {
    guard_.stop();
    settle_.stop();
    settling_.reset();
    busy_ = false;
    waitingFor_ = 0;
    emit Finished(e);
}

} // namespace kp
