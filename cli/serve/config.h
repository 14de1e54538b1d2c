#pragma once
// What `serve` polls and where it sends the readings: from the command line,
// or from a configuration file checked whole at start, each mistake told
// with its line.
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
//   addresses = 1-8,12
#include <string>
#include <vector>

namespace kpserve {

struct LineConfig {
    std::string name; // the section's name; "" for the command line's
    std::string port;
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

// "1-8,12": each 1 to 249, no address twice; "" with the reason otherwise.
std::vector<int> ParseAddressList(const std::string& text, std::string* why);

// HOST:PORT with a port 1 to 65535 (HOST may be empty: every interface).
bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string* why);

// Reads the file; the errors, "FILE:LINE: what is wrong", each on a line of its own, in *errors.
bool ReadServeConfig(const std::string& path, ServeConfig& config, std::vector<std::string>* errors);

// What is wrong with a configuration taken together (no line, no output, a port twice); "" when nothing.
std::string CheckServeConfig(const ServeConfig& config);

} // namespace kpserve
