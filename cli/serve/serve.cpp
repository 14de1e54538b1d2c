#include "serve.h"

#include "metrics.h"
#include "mqtt.h"

#include "link/client/client.h"
#include "link/serial/portname.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/requests.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>

namespace kpserve {

namespace {

constexpr int kReopenMs = 5000; // how often a line that would not open is tried again
const char* const kReadingKeys[kp::kQuantities] = {"illuminance_lx", "temperature_c", "humidity_rh"};

void Log(const std::string& line) {
    std::fprintf(stderr, "kp7316-cli serve: %s\n", line.c_str());
    std::fflush(stderr);
}

// The local time with milliseconds and the offset, as the command line writes it.
QString Now() {
    const QDateTime t = QDateTime::currentDateTime();
    const int offset = t.offsetFromUtc() / 60;
    return t.toString("yyyy-MM-ddTHH:mm:ss.zzz") +
           QString("%1%2:%3")
               .arg(offset < 0 ? '-' : '+')
               .arg(std::abs(offset) / 60, 2, 10, QChar('0'))
               .arg(std::abs(offset) % 60, 2, 10, QChar('0'));
}

// A reading as the command line's JSON object, with its line.
std::string ReadingJson(const std::string& port, int address, const kp::Reading& r, int64_t roundTripNs) {
    QJsonObject o;
    o.insert("time", Now());
    o.insert("port", QString::fromStdString(port));
    o.insert("address", address);
    QJsonArray invalid;
    for (int q = 0; q < kp::kQuantities; ++q) {
        const std::optional<double>& v = r.Value(static_cast<kp::Quantity>(q));
        o.insert(kReadingKeys[q], v ? QJsonValue(*v) : QJsonValue());
        if (!v) invalid.append(kReadingKeys[q]);
    }
    o.insert("rtt_ms", std::round(static_cast<double>(roundTripNs) / 1e5) / 10);
    if (!invalid.isEmpty()) o.insert("invalid", invalid);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// One line and its sensors, polled in rounds.
class LineRunner : public QObject {
public:
    LineRunner(const LineConfig& line, const ServeConfig& config, const std::string& programDir,
               std::map<std::pair<std::string, int>, SensorMetrics>& sensors, MqttPublisher* mqtt)
        : line_(line), config_(config), sensors_(sensors), mqtt_(mqtt) {
        name_ = line.name.empty() ? line.port : line.name + " (" + line.port + ")";
        // COMn as the desktop tool maps it.
        static const std::regex com("COM([0-9]{1,5})", std::regex::icase);
        std::smatch m;
        device_ = std::regex_match(line.port, m, com) ? kp::ResolvePort(std::stoi(m[1]), programDir) : line.port;
        for (int address : line.addresses) {
            SensorMetrics& s = sensors_[{line.port, address}];
            s.port = line.port;
            s.address = address;
        }
        client_.SetReplyTimeoutMs(config.timeoutMs);
        connect(&client_, &kp::Client::Finished, this, &LineRunner::Finished);
        round_.setSingleShot(true);
        connect(&round_, &QTimer::timeout, this, &LineRunner::Round);
    }

    void Start() { Round(); }
    bool Up() const { return client_.IsOpen(); }
    const std::string& Port() const { return line_.port; }

private:
    // Opens the line when it is not; said once a change.
    bool EnsureOpen() {
        if (client_.IsOpen()) return true;
        if (device_.empty()) {
            Tell("line " + name_ + ": " + line_.port + " names no device");
            return false;
        }
        if (const std::optional<kp::PortProblem> problem = client_.OpenPort(device_, line_.baud)) {
            Tell("line " + name_ + ": " + kp::ProblemLine(*problem) + "; trying again every " +
                 std::to_string(kReopenMs / 1000) + " s");
            return false;
        }
        if (qobject_cast<kp::SerialTransport*>(client_.Line())) client_.Monitor().SetBaud(line_.baud);
        Tell("line " + name_ + ": open, polling " + std::to_string(line_.addresses.size()) + " sensor(s)");
        return true;
    }

    void Tell(const std::string& text) {
        if (text == told_) return;
        told_ = text;
        Log(text);
    }

    void Round() {
        roundStart_ = QDateTime::currentMSecsSinceEpoch();
        if (!EnsureOpen()) {
            round_.start(kReopenMs);
            return;
        }
        next_ = 0;
        Ask();
    }

    void Ask() {
        if (next_ >= line_.addresses.size()) {
            // The next round starts an interval after this one started, at the earliest now.
            const int64_t wait = roundStart_ + config_.intervalMs - QDateTime::currentMSecsSinceEpoch();
            round_.start(static_cast<int>(std::max<int64_t>(0, wait)));
            return;
        }
        const int address = line_.addresses[next_];
        client_.Send(kp::ReadFrame(static_cast<uint8_t>(address), kp::kFnReadHolding, kp::kRegIlluminance,
                                   kp::kQuantities));
    }

    void Finished(const kp::Exchanged& e) {
        if (e.status != kp::Exchanged::Closed) {
            if (e.status == kp::Exchanged::Lost || e.status == kp::Exchanged::WriteFailed || !client_.IsOpen()) {
                Tell("line " + name_ + ": " + (e.why.empty() ? "the line went away" : e.why) + "; trying again every " +
                     std::to_string(kReopenMs / 1000) + " s");
                client_.Close();
                round_.start(kReopenMs);
                return;
            }
        } else {
            const kp::Transaction& t = *e.transaction;
            const int address = line_.addresses[next_];
            SensorMetrics& s = sensors_[{line_.port, address}];
            s.stats.Add(t);
            if (t.result == kp::LinkResult::Ok) {
                s.roundTrips.Add(static_cast<double>(t.RoundTripNs()) / 1e9);
                if (const std::optional<kp::Reading> r = kp::DecodeReading(t.request, t.reply)) {
                    s.reading = *r;
                    if (mqtt_) mqtt_->PublishState(line_.port, address, ReadingJson(line_.port, address, *r, t.RoundTripNs()));
                }
            }
        }
        ++next_;
        Ask();
    }

    LineConfig line_;
    const ServeConfig& config_;
    std::map<std::pair<std::string, int>, SensorMetrics>& sensors_;
    MqttPublisher* mqtt_;
    std::string name_, device_, told_;
    kp::Client client_;
    QTimer round_;
    size_t next_ = 0;
    int64_t roundStart_ = 0;
};

} // namespace

int RunServe(const ServeConfig& config, const std::string& programDir, const std::string& mqttPassword,
             kp::StopSignals& stop) {
    std::map<std::pair<std::string, int>, SensorMetrics> sensors;

    std::unique_ptr<MqttPublisher> mqtt;
    if (!config.mqtt.empty()) {
        std::string why;
        const std::optional<MqttTarget> target = ParseMqttUrl(config.mqtt, &why);
        if (!target) {
            Log("--mqtt: " + why);
            return 2;
        }
        if (!target->user.empty() && mqttPassword.empty())
            Log("MQTT user " + target->user + " without a password (--mqtt-password-file or KP7316_MQTT_PASSWORD)");
        mqtt = std::make_unique<MqttPublisher>();
        QObject::connect(mqtt.get(), &MqttPublisher::Problem, [](const QString& text) { Log(text.toStdString()); });
        QObject::connect(mqtt.get(), &MqttPublisher::ConnectedChanged, [t = *target](bool on) {
            if (on) Log("MQTT " + t.host + ":" + std::to_string(t.port) + ": connected, topics " + t.prefix + "/…");
        });
        if (!mqtt->Start(*target, mqttPassword, "kp7316-serve-" + std::to_string(QCoreApplication::applicationPid()),
                         &why)) {
            Log("--mqtt: " + why);
            return 2;
        }
    }

    std::vector<std::unique_ptr<LineRunner>> lines;
    for (const LineConfig& line : config.lines)
        lines.push_back(std::make_unique<LineRunner>(line, config, programDir, sensors, mqtt.get()));

    QHttpServer http;
    if (!config.metrics.empty()) {
        std::string host;
        int port = 0;
        std::string why;
        ParseListenAddress(config.metrics, host, port, &why);
        http.route("/metrics", [&] {
            std::vector<LineMetrics> lineMetrics;
            for (const auto& l : lines)
                lineMetrics.push_back({l->Port(), l->Up()});
            std::vector<SensorMetrics> sensorMetrics;
            for (const auto& [key, s] : sensors)
                sensorMetrics.push_back(s);
            QHttpServerResponse r("text/plain; version=0.0.4; charset=utf-8",
                                  QByteArray::fromStdString(PrometheusText(lineMetrics, sensorMetrics)));
            return r;
        });
        http.route("/healthz", [&] {
            bool any = false;
            for (const auto& l : lines)
                any = any || l->Up();
            return QHttpServerResponse("text/plain", any ? "ok\n" : "no line is open\n",
                                       any ? QHttpServerResponder::StatusCode::Ok
                                           : QHttpServerResponder::StatusCode::ServiceUnavailable);
        });
        const QHostAddress address = host.empty() ? QHostAddress::Any : QHostAddress(QString::fromStdString(host));
        if (address.isNull() && !host.empty()) {
            Log("--metrics: \"" + host + "\" is not an address to listen on (an IP address, or none for all)");
            return 2;
        }
        if (http.listen(address, static_cast<quint16>(port)) == 0) {
            Log("--metrics: cannot listen on " + config.metrics + " (in use, or not an address of this machine)");
            return 2;
        }
        Log("metrics on http://" + config.metrics + "/metrics");
    }

    for (const auto& l : lines)
        l->Start();
    QEventLoop loop;
    QObject::connect(&stop, &kp::StopSignals::Stop, &loop, &QEventLoop::quit);
    if (!stop.Raised()) loop.exec();
    Log("stopped");
    return 0;
}

} // namespace kpserve
