#pragma once
// Readings to an MQTT broker (libmosquitto): one retained message a sensor
// and reading, QoS 1, on PREFIX/<port>/<address>/state; PREFIX/status says
// "online", and the broker says "offline" for us (our last will) when we go.
// The connection is kept by libmosquitto's own thread, which reconnects with
// back-off (1 s doubling to 60 s); a refusal (a wrong password, say) is told
// once in words. TLS for mqtts://, checked against the system's CAs.
#include <QObject>
#include <QString>

#include <optional>
#include <string>

struct mosquitto;

namespace kpserve {

struct MqttTarget {
    bool tls = false;
    std::string user;   // "" for none
    std::string host;
    int port = 1883;    // 8883 for mqtts
    std::string prefix; // the topics' first levels, no trailing slash
};

// mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...; nothing, with the reason
// in *why, for anything else (a password in the URL among them: it would be
// seen in the process list).
std::optional<MqttTarget> ParseMqttUrl(const std::string& url, std::string* why);

// A topic level for a port: "/dev/ttyUSB0" gives "dev_ttyUSB0"; only letters,
// digits, '.', '-' and '_' are kept, anything else becomes '_'.
std::string TopicLevel(const std::string& port);

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    explicit MqttPublisher(QObject* parent = nullptr);
    ~MqttPublisher() override;

    // Starts connecting; false with the reason when it cannot even start.
    bool Start(const MqttTarget& target, const std::string& password, const std::string& clientId, std::string* why);
    // Publishes a sensor's state, retained, QoS 1 (kept by libmosquitto while the broker is away).
    void PublishState(const std::string& port, int address, const std::string& json);
    bool Connected() const { return connected_; }

signals:
    void ConnectedChanged(bool connected);
    // Something the log should say: a refusal, a lost connection.
    void Problem(const QString& text);

private:
    void OnConnect(int rc);
    void OnDisconnect(int rc);

    mosquitto* m_ = nullptr;
    MqttTarget target_;
    bool connected_ = false;
    int lastRefusal_ = 0;
};

} // namespace kpserve
