#pragma once
// Readings to an MQTT broker (libmosquitto): one retained message a sensor
// and reading, QoS 1, on PREFIX/<port>/<address>/state (while the broker is
// away, each sensor's latest waits and goes out on the reconnection); PREFIX/status says
// "online", and the broker says "offline" for us (our last will) when we go.
// The connection is kept by libmosquitto's own thread, which reconnects with
// back-off (1 s doubling to 60 s); a refusal (a wrong password, say) is told
// once in words. TLS for mqtts://, checked against the system's CAs.
#include "config.h"

#include <QObject>
#include <QString>

#include <map>
#include <string>

struct mosquitto;

namespace kpserve {

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    explicit MqttPublisher(QObject* parent = nullptr);
    ~MqttPublisher() override;

    // Starts connecting; false with the reason when it cannot even start.
    bool Start(const MqttTarget& target, const std::string& password, const std::string& clientId,
               std::string* why);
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
    std::map<std::string, std::string> pending_; // topic: the latest state while not connected
    int lastRefusal_ = 0;
};

} // namespace kpserve
