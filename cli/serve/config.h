#pragma once
// What `serve` polls and where it sends the readings: from the command line,
// or from a configuration file checked whole at start, each mistake told
// with its line. A value is checked as the same option of the command line
// checks it.
//
//   # a comment
//   interval = 1000                  # ms between the rounds of a line
//   timeout = 500                    # ms a reply may take
//   metrics = 127.0.0.1:9731         # Prometheus's /metrics (and /healthz)
//   mqtt = mqtt://kp7316@broker/site # or mqtts://
//   mqtt-password-file = /etc/kp7316/mqtt.pass
//
//   [line greenhouse]
//   port = /dev/ttyUSB0              # a device, COMn, or a gateway's URL
//   baud = 9600
//   address = 1-8,12
#include "cli/failure.h"
#include "cli/options.h"

#include <optional>
#include <string>
#include <vector>

namespace kpserve {

struct LineConfig {
    std::string name;   // the section's name; "" for the command line's
    std::string port;   // as written: the label of its metrics and its topics
    std::string device; // a device path or a gateway's URL, or
    int comPort = 0;    // COMn, resolved at each opening
    int baud = 9600;
    std::vector<int> addresses{1};
};

struct ServeConfig {
    std::vector<LineConfig> lines;
    int intervalMs = 1000;
    int timeoutMs = 500;
    std::string metrics; // HOST:PORT, "" for none
    std::string mqtt;    // URL, "" for none
    std::string mqttPasswordFile;
};

// The broker of mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...
struct MqttTarget {
    bool tls = false;
    std::string user; // "" for none
    std::string host;
    int port = 1883;    // 8883 for mqtts
    std::string prefix; // the topics' first levels, no trailing slash
};

// The URL's broker; nothing, with the reason in *why, for anything else (a
// password in the URL among them: it would be seen in the process list).
std::optional<MqttTarget> ParseMqttUrl(const std::string& url, std::string* why);

// A topic level for a port: "/dev/ttyUSB0" gives "dev_ttyUSB0"; only ASCII
// letters, digits, '.', '-' and '_' are kept, any other byte becomes '_',
// and none leads.
std::string TopicLevel(const std::string& port);

// HOST:PORT to listen on, a port 1 to 65535; HOST an IP address, [IPv6], or
// empty for every interface.
bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string* why);

// The option checks of the outputs ("" passes: none asked for).
std::optional<kpcli::Failure> CheckMetricsAddress(const std::string& what, const std::string& text);
std::optional<kpcli::Failure> CheckMqttUrl(const std::string& what, const std::string& text);

// Reads the file into config; the errors, "FILE:LINE: what is wrong", each
// on a line of its own, in errors. False when there is any.
bool ReadServeConfig(const std::string& path, ServeConfig& config, std::vector<std::string>& errors);

// The configuration of the options: the file's, when --config names one,
// with the options given on the command line over its values and --port as
// one more line. The errors as ReadServeConfig gives them, and what is wrong
// with the whole (no line, no output, a port twice).
std::optional<ServeConfig> ServeConfigOf(const kpcli::Options& options, std::vector<std::string>& errors);

} // namespace kpserve
