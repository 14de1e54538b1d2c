/*
 * Builds the configuration of serve from an optional file and the command line, and checks it.
 * ServeConfigOf is the entry: it has ReadServeConfig parse the file, lays the given options over
 * the result, then checks the whole for lines, repeated ports and outputs. The parsers of MQTT
 * URLs and listen addresses give a reason on failure, which the two Check functions turn into
 * usage failures. Messages gather in the caller's errors list; the file reader goes on after a bad
 * line, while the checks of the whole stop at the first.
 */
#include "config.h"

#include <QHostAddress>
#include <QString>

#include <charconv>
#include <fstream>
#include <set>

namespace kpserve {

namespace {

std::string Trim(const std::string& s) {
    // The carriage return counts as blank, so a file with CRLF line ends reads the same.
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool PortNumber(const std::string& text, int& port) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The number must fill the whole text: "8883x", " 8883" and an empty text are refused. The
    // caller's port is written only on success, so a default already there survives a failure.
    if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > 65535) return false;
    port = n;
    return true;
}

// "[::1]" is the host "::1".
std::string Unbracketed(const std::string& host) {
    return host.size() >= 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2)
                                                                         : host;
}

} // namespace

// Takes the URL apart from the left: scheme, then the prefix after the first slash, then user,
// port and host from what stands before it. On failure why, unless null, receives the message.
std::optional<MqttTarget> ParseMqttUrl(const std::string& url, std::string* why) {
    const auto fail = [&](const std::string& text) -> std::optional<MqttTarget> {
        if (why) *why = text;
        return std::nullopt;
    };
    MqttTarget t;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        t.tls = true;
        // Set before the authority is read, so that a port in the URL replaces it.
        t.port = 8883;
    } else {
        return fail("\"" + url + "\" is not mqtt://[USER@]HOST[:PORT]/PREFIX (or mqtts://)");
    }
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash + 1 >= rest.size())
        return fail("\"" + url + "\" names no topic prefix: mqtt://HOST/PREFIX");
    t.prefix = rest.substr(slash + 1);
    // The prefix "plant/hall/" becomes "plant/hall"; slashes inside it stay.
    while (!t.prefix.empty() && t.prefix.back() == '/')
        t.prefix.pop_back();
    if (t.prefix.find_first_of("+#") != std::string::npos)
        return fail("the topic prefix \"" + t.prefix + "\" holds a wildcard (+ or #)");
    std::string authority = rest.substr(0, slash);
    // The last '@' divides user from host, so a user name may itself contain one.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        t.user = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (t.user.find(':') != std::string::npos)
            return fail("a password in the URL would be seen by every user; give it in a file "
                        "(--mqtt-password-file) or in KP7316_MQTT_PASSWORD");
        if (t.user.empty()) return fail("\"" + url + "\" has an empty user before '@'");
    }
    // The port follows the last colon, unless that colon is inside [IPv6].
    if (const size_t colon = authority.rfind(':');
        colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        // In "[::1]:1884" the last colon stands after the bracket and gives port 1884; in "[::1]"
        // a bracket follows it, so the text is all host and the default port stays.
        const std::string port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
        if (!PortNumber(port, t.port)) return fail("\"" + port + "\" is not a port from 1 to 65535");
    }
    t.host = Unbracketed(authority);
    if (t.host.empty()) return fail("\"" + url + "\" names no host");
    return t;
}

// Makes one topic level of a port's name: "/dev/ttyUSB0" becomes "_dev_ttyUSB0", then
// "dev_ttyUSB0". Slashes and the wildcards + and # are replaced too, since they have a meaning in
// MQTT topics.
std::string TopicLevel(const std::string& port) {
    std::string level;
    for (char c : port) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_';
        level += keep ? c : '_';
    }
    while (!level.empty() && level.front() == '_')
        level.erase(level.begin());
    // A name with nothing left, such as "/", still needs a level that is not empty.
    return level.empty() ? "line" : level;
}

// Splits at the last colon: "[::1]:9100" gives "::1" and 9100, and ":9100" an empty host. The port
// is already written when the host is refused, so the results count only if this returns true.
bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string* why) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || !PortNumber(text.substr(colon + 1), port)) {
        if (why) *why = "\"" + text + "\" is not HOST:PORT with a port from 1 to 65535";
        return false;
    }
    host = Unbracketed(text.substr(0, colon));
    // QHostAddress reads numeric addresses and looks up no names, so "localhost:9100" is refused.
    if (!host.empty() && QHostAddress(QString::fromStdString(host)).isNull()) {
        if (why) *why = "\"" + host + "\" is not an IP address to listen on (none: every interface)";
        return false;
    }
    return true;
}

std::optional<kpcli::Failure> CheckMetricsAddress(const std::string& what, const std::string& text) {
    std::string host, why;
    int port = 0;
    // An empty text means no such output and passes; the parsed host and port serve only the
    // check.
    if (text.empty() || ParseListenAddress(text, host, port, &why)) return std::nullopt;
    return kpcli::Usage(what + ": " + why);
}

std::optional<kpcli::Failure> CheckMqttUrl(const std::string& what, const std::string& text) {
    std::string why;
    if (text.empty() || ParseMqttUrl(text, &why)) return std::nullopt;
    return kpcli::Usage(what + ": " + why);
}

// Reads the whole file and reports each problem with its line number, so config may be partly
// filled when this returns false.
bool ReadServeConfig(const std::string& path, ServeConfig& config, std::vector<std::string>& errors) {
    std::ifstream in(path);
    if (!in) {
        errors.push_back(path + ": cannot be read");
        return false;
    }
    // The list may already hold the caller's messages, so success means that none were added, not
    // that it is empty.
    const size_t before = errors.size();
    int n = 0;
    const auto fail = [&](const std::string& what) {
        errors.push_back(path + ":" + std::to_string(n) + ": " + what);
    };
    const auto check = [&](std::optional<kpcli::Failure> f) {
        if (f) fail(f->detail);
    };
    // Null while keys belong to the whole file; otherwise the last element of config.lines.
    LineConfig* section = nullptr;
    std::set<std::string> keysOfSection;
    std::string text;
    while (std::getline(in, text)) {
        ++n;
        // A comment starts at the first '#' wherever it stands, so no value can contain one.
        if (const size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        text = Trim(text);
        if (text.empty()) continue;
        if (text.front() == '[') {
            // Keys are unique per section: each line may have its own port, but not two.
            keysOfSection.clear();
            section = nullptr;
            // "[line]" passes this test, and the check for an empty name below reports it.
            if (text.back() != ']' || text.rfind("[line", 0) != 0 || (text.size() > 6 && text[5] != ' ')) {
                fail("\"" + text + "\" is not a section [line NAME]");
                continue;
            }
            LineConfig line;
            // For "[line office]", 13 characters long, this takes the 7 from position 5, "
            // office", and trims them.
            line.name = Trim(text.substr(5, text.size() - 6));
            // An empty port marks a line whose port has not been given, which the loop after the
            // file looks for.
            line.port.clear();
            if (line.name.empty()) fail("the line has no name: [line NAME]");
            for (const LineConfig& other : config.lines)
                if (other.name == line.name) fail("the line \"" + line.name + "\" is there twice");
            config.lines.push_back(line);
            // Taken anew after each push_back, since growing the vector may move its elements and
            // leave an older pointer dangling.
            section = &config.lines.back();
            continue;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos) {
            fail("\"" + text + "\" is not KEY = VALUE");
            continue;
        }
        const std::string key = Trim(text.substr(0, eq)), value = Trim(text.substr(eq + 1));
        // The first value stands and the repeated one is not looked at.
        if (!keysOfSection.insert(key).second) {
            fail(key + " is given twice");
            continue;
        }
        if (section) {
            if (key == "port") {
                // The text is kept even if the check refuses it, so that a mistyped port is not
                // reported as missing too.
                section->port = value;
                check(kpcli::CheckPort("port", value, section->device, section->comPort));
            } else if (key == "baud") {
                check(kpcli::CheckBaud("baud", value, section->baud));
            } else if (key == "address") {
                check(kpcli::CheckAddressList("address", value, section->addresses));
            } else {
                fail("unknown key \"" + key + "\" in a line (port, baud, address)");
            }
            continue;
        }
        if (key == "interval") {
            check(kpcli::CheckWhole("interval", value, kpcli::kMinIntervalMs, kpcli::kMaxIntervalMs,
                                    config.intervalMs));
        } else if (key == "timeout") {
            check(kpcli::CheckWhole("timeout", value, kpcli::kMinTimeoutMs, kpcli::kMaxTimeoutMs,
                                    config.timeoutMs));
        } else if (key == "metrics") {
            config.metrics = value;
            check(CheckMetricsAddress("metrics", value));
        } else if (key == "mqtt") {
            config.mqtt = value;
            check(CheckMqttUrl("mqtt", value));
        } else if (key == "mqtt-password-file") {
            config.mqttPasswordFile = value;
        } else {
            fail("unknown key \"" + key + "\" (interval, timeout, metrics, mqtt, mqtt-password-file; " +
                 "a line's keys go after [line NAME])");
        }
    }
    // Only now is it known that a section ended without a port; the message has no line number for
    // that reason.
    for (const LineConfig& line : config.lines)
        if (line.port.empty()) errors.push_back(path + ": the line \"" + line.name + "\" has no port");
    return errors.size() == before;
}

std::optional<ServeConfig> ServeConfigOf(const kpcli::Options& o, std::vector<std::string>& errors) {
    ServeConfig config;
    if (!o.configPath.empty() && !ReadServeConfig(o.configPath, config, errors)) return std::nullopt;
    // The options given on the command line win over the file's.
    if (o.configPath.empty() || o.intervalGiven) config.intervalMs = o.intervalMs;
    // Without a file the option's value is taken even when it is only the default; with one, only
    // a value that was typed replaces the file's.
    if (o.configPath.empty() || o.timeoutGiven) config.timeoutMs = o.timeoutMs;
    if (!o.metrics.empty()) config.metrics = o.metrics;
    if (!o.mqtt.empty()) config.mqtt = o.mqtt;
    if (!o.mqttPasswordFile.empty()) config.mqttPasswordFile = o.mqttPasswordFile;
    // With a file, --port adds a line to those of its sections and does not replace them.
    if (o.configPath.empty() || o.portGiven) {
        LineConfig line;
        line.port = o.device.empty() ? "COM" + std::to_string(o.comPort) : o.device;
        line.device = o.device;
        line.comPort = o.comPort;
        line.baud = o.baud;
        line.addresses = o.addresses;
        config.lines.push_back(line);
    }

    const auto fail = [&](const std::string& what) {
        errors.push_back(what);
        return std::nullopt;
    };
    if (config.lines.empty())
        return fail("no line to poll: give --port, or [line NAME] sections in the file");
    std::set<std::string> ports;
    for (const LineConfig& line : config.lines) {
        // Only the line made from the options has no name, as the reader refuses a section without
        // one.
        const std::string where = line.name.empty() ? "--port" : "the line \"" + line.name + "\"";
        // Ports are compared by device path, or as COMn when there is none: COM3 in the file and
        // again as --port is refused, because two lines would share one port.
        if (!ports.insert(line.device.empty() ? "COM" + std::to_string(line.comPort) : line.device).second)
            return fail(where + ": " + line.port + " is polled by another line already");
    }
    if (config.metrics.empty() && config.mqtt.empty())
        return fail("nowhere to send the readings: give --metrics HOST:PORT, --mqtt URL, or both");
    return config;
}

} // namespace kpserve
