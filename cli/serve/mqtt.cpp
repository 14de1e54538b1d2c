/*
 * Keeps a broker informed through libmosquitto, whose own thread does the connecting and the
 * network traffic. Its callbacks only post work to the thread this object lives in, so the
 * connection state, the waiting messages and the last refusal are touched by one thread and need
 * no lock. That thread must therefore run an event loop, or the publisher never learns that it is
 * connected. Until then PublishState stores messages, and the handler for a successful connection
 * sends them.
 */
#include "mqtt.h"

#include <QMetaObject>

#include <charconv>

#include <mosquitto.h>

namespace kpserve {

namespace {

constexpr const char* kCaFile = "/etc/ssl/certs/ca-certificates.crt";

// Pairs the library's global set-up with its clean-up.
struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

// The codes are those of MQTT 3.1.1's connection reply. 4 (bad credentials) and 5 (not authorised)
// share one text; others fall back to the library's.
std::string ConnackWords(int rc) {
    switch (rc) {
    case 1:
        return "the broker refused the protocol version";
    case 2:
        return "the broker refused the client id";
    case 3:
        return "the broker is unavailable";
    case 4:
    case 5:
        return "the broker refused the user name or password";
    default:
        return mosquitto_connack_string(rc);
    }
}

} // namespace

// The static is built with the first publisher, before any client is made, and lives until the
// process exits, so further publishers share one initialisation.
MqttPublisher::MqttPublisher(QObject* parent) : QObject(parent) {
    static Library library;
}

// An orderly disconnect makes the broker discard the last will, so "offline" has to be published
// here.
MqttPublisher::~MqttPublisher() {
    if (!m_) return;
    // Said before we go, as the last will would after the broker's timeout.
    if (connected_) {
        const std::string status = target_.prefix + "/status";
        mosquitto_publish(m_, nullptr, status.c_str(), 7, "offline", 1, true);
    }
    mosquitto_disconnect(m_);
    // Without force this waits for the thread to finish, which it does only after the disconnect
    // above. The client can be destroyed only once that thread no longer uses it.
    mosquitto_loop_stop(m_, false);
    mosquitto_destroy(m_);
}

// Everything is set before connecting, since the will and the credentials travel in the connection
// request. After a failure m_ stays set and the destructor frees it. True means only that the
// thread runs, not that the broker has answered.
bool MqttPublisher::Start(const MqttTarget& target, const std::string& password, const std::string& clientId,
                          std::string* why) {
    target_ = target;
    m_ = mosquitto_new(clientId.c_str(), true, this);
    if (!m_) {
        if (why) *why = "cannot make an MQTT client";
        return false;
    }
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(
        m_, [](mosquitto*, void* self, int rc) { static_cast<MqttPublisher*>(self)->OnConnect(rc); });
    mosquitto_disconnect_callback_set(
        m_, [](mosquitto*, void* self, int rc) { static_cast<MqttPublisher*>(self)->OnDisconnect(rc); });
    // A user without a password is sent as such, with a null pointer; without a user the password
    // is not used.
    if (!target.user.empty() &&
        mosquitto_username_pw_set(m_, target.user.c_str(), password.empty() ? nullptr : password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        if (why) *why = "the user name or password is not valid UTF-8";
        return false;
    }
    const std::string status = target.prefix + "/status";
    mosquitto_will_set(m_, status.c_str(), 7, "offline", 1, true);
    if (target.tls) {
        const int rc = mosquitto_tls_set(m_, kCaFile, nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            if (why) *why = std::string("TLS: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    mosquitto_reconnect_delay_set(m_, 1, 60, true);
    // Connecting goes on in the loop's thread; a broker that is away now is tried again there.
    mosquitto_connect_async(m_, target.host.c_str(), target.port, 30);
    if (const int rc = mosquitto_loop_start(m_); rc != MOSQ_ERR_SUCCESS) {
        if (why) *why = std::string("cannot start the MQTT client: ") + mosquitto_strerror(rc);
        return false;
    }
    return true;
}

void MqttPublisher::PublishState(const std::string& port, int address, const std::string& json) {
    if (!m_) return;
    // With prefix "site", port "/dev/ttyUSB0" and address 3 the topic is site/dev_ttyUSB0/3/state.
    const std::string topic =
        target_.prefix + "/" + TopicLevel(port) + "/" + std::to_string(address) + "/state";
    // While the broker is away only each sensor's latest state waits, not every reading since.
    if (!connected_) {
        pending_[topic] = json;
        return;
    }
    mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(json.size()), json.data(), 1, true);
}

void MqttPublisher::OnConnect(int rc) {
    // libmosquitto's thread: the rest happens on ours.
    QMetaObject::invokeMethod(this, [this, rc] {
        // With a wrong password each retry brings the same code and only the first is told. A
        // different code is told again, and so is the same one after a successful connection has
        // reset lastRefusal_.
        if (rc != 0) {
            // A refusal is told once, not at every retry.
            if (rc != lastRefusal_)
                emit Problem(QString::fromStdString("MQTT " + target_.host + ": " + ConnackWords(rc)));
            lastRefusal_ = rc;
            return;
        }
        lastRefusal_ = 0;
        const std::string status = target_.prefix + "/status";
        // Replaces the retained "offline" that the will or an earlier exit may have left.
        mosquitto_publish(m_, nullptr, status.c_str(), 6, "online", 1, true);
        connected_ = true;
        for (const auto& [topic, json] : pending_)
            mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(json.size()), json.data(), 1,
                              true);
        pending_.clear();
        emit ConnectedChanged(true);
    });
}

void MqttPublisher::OnDisconnect(int rc) {
    QMetaObject::invokeMethod(this, [this, rc] {
        // A refused attempt never set connected_, so its disconnect ends here and OnConnect alone
        // reports it.
        if (!connected_) return;
        connected_ = false;
        emit ConnectedChanged(false);
        // Zero means that we asked for the disconnect, which is no problem to report.
        if (rc != 0)
            emit Problem(
                QString::fromStdString("MQTT " + target_.host + ": the connection was lost; trying again"));
    });
}

} // namespace kpserve
