/*
 * Runs the polling service: each configured line gets a LineRunner that opens its port, polls its
 * sensors and tries again after a failure. A runner stores every result in its SensorMetrics,
 * which the HTTP routes read on request, and hands good readings to the MQTT publisher if there is
 * one. RunServe sets up the outputs first, then starts the lines and stays in an event loop until
 * it is told to stop. Runners, routes and the publisher's handlers all work in that one loop, so
 * they share their data without locks.
 */
#include "serve.h"

#include "metrics.h"
#include "mqtt.h"

#include "cli/records.h"
#include "link/bus/buspoller.h"
#include "link/client/client.h"
#include "link/serial/portname.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kpserve {

namespace {

constexpr int kReopenMs = 5000; // how often a line that would not open, or went away, is tried again

void Log(const std::string& line) {
    std::fprintf(stderr, "kp7316-cli serve: %s\n", line.c_str());
    std::fflush(stderr);
}

// One line and its sensors, polled round after round; reopened while it is not open.
class LineRunner : public QObject {
public:
    // Every configured address gets its entry at once, so the counters appear as zeros before the
    // first request. Nothing is opened until Start.
    LineRunner(const LineConfig& line, const ServeConfig& config, const std::string& programDir,
               MqttPublisher* mqtt)
        : line_(line), intervalMs_(config.intervalMs), programDir_(programDir), mqtt_(mqtt),
          poller_(client_) {
        // Gives "/dev/ttyUSB0" for a line from the command line and "line greenhouse
        // (/dev/ttyUSB0)" for a named section.
        name_ = line.name.empty() ? line.port : "line " + line.name + " (" + line.port + ")";
        for (int address : line.addresses) {
            SensorMetrics s;
            s.port = line.port;
            s.address = address;
            sensors_.push_back(s);
        }
        client_.SetReplyTimeoutMs(config.timeoutMs);
        connect(&poller_, &kp::BusPoller::Polled, this, &LineRunner::Polled);
        // The reason noted by the transport, when there is one, is preferred to the poller's own.
        connect(&poller_, &kp::BusPoller::Failed, this,
                [this](const QString& why) { Lost(lostWhy_.empty() ? why.toStdString() : lostWhy_); });
        reopen_.setSingleShot(true);
        connect(&reopen_, &QTimer::timeout, this, &LineRunner::Start);
    }

    // Opens the line and polls; when it does not open, tries again later.
    void Start() {
        // Also the slot of the reopen timer. That timer fires once, so each failed attempt has to
        // arm it again; after a success only Lost does.
        if (!Open()) {
            reopen_.start(kReopenMs);
            return;
        }
        poller_.Start(line_.addresses, intervalMs_);
    }

    bool Up() const { return client_.IsOpen(); }
    const std::string& Port() const { return line_.port; }
    const std::vector<SensorMetrics>& Sensors() const { return sensors_; }

private:
    bool Open() {
        // COMn is looked up at each opening: its entry may have changed meanwhile.
        const std::string device =
            line_.device.empty() ? kp::ResolvePort(line_.comPort, programDir_) : line_.device;
        if (device.empty()) {
            Tell(name_ + ": " + line_.port + " names no device; trying again every " + Seconds(kReopenMs));
            return false;
        }
        if (const std::optional<kp::PortProblem> problem = client_.OpenPort(device, line_.baud)) {
            Tell(name_ + ": " + kp::ProblemLine(*problem) + "; trying again every " + Seconds(kReopenMs));
            return false;
        }
        if (qobject_cast<kp::SerialTransport*>(client_.Line())) client_.Monitor().SetBaud(line_.baud);
        // Why the line went away, when it goes between two requests.
        lostWhy_.clear();
        const bool serial = qobject_cast<kp::SerialTransport*>(client_.Line()) != nullptr;
        // Only notes the reason. Closing and retrying are left to Lost, which runs when the poller
        // reports the failure.
        connect(client_.Line(), &kp::Transport::Lost, this, [this, serial](const QString& why) {
            lostWhy_ = (serial ? "the device went away: " : "") + why.toStdString();
        });
        Tell(name_ + ": open, polling " + std::to_string(line_.addresses.size()) + " sensor(s) every " +
             std::to_string(intervalMs_) + " ms");
        return true;
    }

    // Ends a polling run and schedules the next opening. The request counts and round trips are
    // kept on purpose: they are exported as counters, and a drop to zero would look like a restart
    // to Prometheus.
    void Lost(const std::string& why) {
        client_.Close();
        // What is no longer measured is not shown as if it were.
        for (SensorMetrics& s : sensors_) {
            s.reading.reset();
            s.up = false;
        }
        Tell(name_ + ": " + why + "; trying again every " + Seconds(kReopenMs));
        reopen_.start(kReopenMs);
    }

    // Records one request. Failed requests count in stats too, but only a good reply adds a round
    // trip and is published.
    void Polled(int address, const kp::Exchanged& e, const std::optional<kp::Reading>& reading) {
        if (e.status != kp::Exchanged::Closed) return; // the line failed: Lost follows
        const auto it = std::find_if(sensors_.begin(), sensors_.end(),
                                     [address](const SensorMetrics& m) { return m.address == address; });
        if (it == sensors_.end()) return;
        SensorMetrics& s = *it;
        const kp::Transaction& t = *e.transaction;
        s.stats.Add(t);
        s.up = reading.has_value();
        // Without a good reply this empties the reading, so its gauges vanish from the next scrape
        // while sensor_up turns 0.
        s.reading = reading;
        if (!reading) return;
        // Nanoseconds to seconds: 25000000 becomes 0.025, which falls in the 0.05 bucket.
        s.roundTrips.Add(static_cast<double>(t.RoundTripNs()) / 1e9);
        if (!mqtt_) return;
        std::vector<kpcli::Field> fields = kpcli::Measurement(*reading, address, t.RoundTripNs()).fields;
        // The record is the one the command line builds for a measurement; the port is added
        // because a service may poll several lines.
        fields.push_back(kpcli::Field::Str("port", line_.port));
        mqtt_->PublishState(line_.port, address,
                            kpcli::JsonText(std::move(fields), QDateTime::currentDateTime()));
    }

    // Said once a change, not at every try.
    void Tell(const std::string& text) {
        // Compares with the last text only. A port that stays missing is logged once although it
        // is tried every 5 s; if it opens and then fails the same way, both are logged, since the
        // text changed in between.
        if (text == told_) return;
        told_ = text;
        Log(text);
    }

    // Whole seconds only: 5000 gives "5 s", and 1500 would give "1 s".
    static std::string Seconds(int ms) { return std::to_string(ms / 1000) + " s"; }

    LineConfig line_;
    int intervalMs_;
    std::string programDir_;
    // Not owned, and null when no broker is configured.
    MqttPublisher* mqtt_;
    std::string name_, told_, lostWhy_;
    std::vector<SensorMetrics> sensors_; // in the order of line_.addresses
    // Must stay declared before poller_, which is constructed from it and has to be destroyed
    // first.
    kp::Client client_;
    kp::BusPoller poller_;
    QTimer reopen_;
};

// The password of the broker: the first line of the file given, else
// KP7316_MQTT_PASSWORD, else the service's credential mqtt-password
// (systemd's LoadCredential=), else none.
bool MqttPassword(const ServeConfig& config, std::string& password) {
    // False means that a password file was chosen but gave no password, and serve should not
    // start. Having no password anywhere is no error: it returns true with an empty one.
    std::string path = config.mqttPasswordFile;
    if (path.empty()) {
        password = qEnvironmentVariable("KP7316_MQTT_PASSWORD").toStdString();
        const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
        // The variable wins over the service's credential, which is looked at only when the
        // variable is empty or unset.
        if (!password.empty() || credentials.isEmpty()) return true;
        path = credentials.toStdString() + "/mqtt-password";
        // A credential that does not exist counts as no password, whereas a missing file named in
        // the configuration is an error below.
        if (!QFileInfo::exists(QString::fromStdString(path))) return true;
    }
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        Log("MQTT password file " + path + ": " + std::strerror(errno));
        return false;
    }
    char buffer[4096];
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    password.assign(buffer, n);
    // Cuts at the first line end of either kind, so "abc\r\n" gives "abc". A file that starts with
    // an empty line therefore counts as empty.
    if (const size_t end = password.find_first_of("\r\n"); end != std::string::npos) password.erase(end);
    if (password.empty()) Log("MQTT password file " + path + " is empty");
    return !password.empty();
}

} // namespace

// Returns 2 when an output cannot be set up and 0 after a requested stop. The order of the locals
// matters: they are destroyed in reverse, so the HTTP server goes before the runners its routes
// refer to, and the runners go before the publisher they point to.
int RunServe(const ServeConfig& config, const std::string& programDir, kp::StopSignals& stop) {
    std::unique_ptr<MqttPublisher> mqtt;
    if (!config.mqtt.empty()) {
        std::string why, password;
        const std::optional<MqttTarget> target = ParseMqttUrl(config.mqtt, &why);
        if (!target) {
            Log("mqtt: " + why);
            return 2;
        }
        if (!MqttPassword(config, password)) return 2;
        // Only a warning: a broker may accept a user without a password, so the start goes on.
        if (!target->user.empty() && password.empty())
            Log("MQTT user " + target->user +
                " without a password (mqtt-password-file or KP7316_MQTT_PASSWORD)");
        mqtt = std::make_unique<MqttPublisher>();
        QObject::connect(mqtt.get(), &MqttPublisher::Problem,
                         [](const QString& text) { Log(text.toStdString()); });
        // The target is copied into the handler because the local one is gone by the time the
        // event loop delivers the signal.
        QObject::connect(mqtt.get(), &MqttPublisher::ConnectedChanged, [t = *target](bool on) {
            if (on)
                Log("MQTT " + t.host + ":" + std::to_string(t.port) + ": connected, topics " + t.prefix +
                    "/...");
        });
        // A broker drops an existing client when another connects with the same id; the process id
        // keeps two instances on one machine apart.
        const std::string clientId = "kp7316-serve-" + std::to_string(QCoreApplication::applicationPid());
        if (!mqtt->Start(*target, password, clientId, &why)) {
            Log("mqtt: " + why);
            return 2;
        }
    }

    std::vector<std::unique_ptr<LineRunner>> lines;
    for (const LineConfig& line : config.lines)
        lines.push_back(std::make_unique<LineRunner>(line, config, programDir, mqtt.get()));

    QHttpServer http;
    if (!config.metrics.empty()) {
        std::string host, why;
        int port = 0;
        ParseListenAddress(config.metrics, host, port, &why);
        http.route("/metrics", [&lines] {
            std::vector<LineMetrics> lineMetrics;
            std::vector<SensorMetrics> sensorMetrics;
            // Lines and sensors are copied into flat lists in configuration order, each sensor
            // carrying its own port label.
            for (const auto& l : lines) {
                lineMetrics.push_back({l->Port(), l->Up()});
                sensorMetrics.insert(sensorMetrics.end(), l->Sensors().begin(), l->Sensors().end());
            }
            return QHttpServerResponse("text/plain; version=0.0.4; charset=utf-8",
                                       QByteArray::fromStdString(PrometheusText(lineMetrics, sensorMetrics)));
        });
        // 200 while every line is open, 503 otherwise; the body says which.
        http.route("/healthz", [&lines] {
            std::string body;
            bool all = true;
            for (const auto& l : lines) {
                body += l->Port() + (l->Up() ? ": open\n" : ": not open\n");
                // No early exit at the first closed line, so that the body lists them all.
                all = all && l->Up();
            }
            return QHttpServerResponse("text/plain; charset=utf-8", QByteArray::fromStdString(body),
                                       all ? QHttpServerResponder::StatusCode::Ok
                                           : QHttpServerResponder::StatusCode::ServiceUnavailable);
        });
        // An empty host, as in ":9731", listens on every interface.
        const QHostAddress address =
            host.empty() ? QHostAddress::Any : QHostAddress(QString::fromStdString(host));
        // listen gives the port it bound, or 0 on failure.
        if (http.listen(address, static_cast<quint16>(port)) == 0) {
            Log("metrics: cannot listen on " + config.metrics +
                " (in use, or not an address of this machine)");
            return 2;
        }
        Log("metrics on http://" + config.metrics + "/metrics");
    }

    // Lines start only after the outputs are ready, so a metrics address that cannot be used ends
    // the program before any device is opened.
    for (const auto& l : lines)
        l->Start();
    QEventLoop loop;
    QObject::connect(&stop, &kp::StopSignals::Stop, &loop, &QEventLoop::quit);
    // A stop that came before the connection above would have emitted its signal to nobody, and
    // the loop would never quit; Raised() catches that case.
    if (!stop.Raised()) loop.exec();
    Log("stopped");
    return 0;
}

} // namespace kpserve
