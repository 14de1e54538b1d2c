#include "config.h"

#include "proto/sensor/model.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>

namespace kpserve {

namespace {

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool Whole(const std::string& text, int lo, int hi, int& out) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < lo || n > hi) return false;
    out = n;
    return true;
}

} // namespace

std::vector<int> ParseAddressList(const std::string& text, std::string* why) {
    std::vector<int> addresses;
    std::set<int> seen;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = Trim(text.substr(from, comma - from));
        const size_t dash = item.find('-');
        int first = 0, last = 0;
        const bool ok = dash == std::string::npos
                            ? Whole(item, kp::kFirstAddress, kp::kLastAddress, first) && (last = first, true)
                            : Whole(Trim(item.substr(0, dash)), kp::kFirstAddress, kp::kLastAddress, first) &&
                                  Whole(Trim(item.substr(dash + 1)), kp::kFirstAddress, kp::kLastAddress, last) &&
                                  first <= last;
        if (!ok) {
            if (why) *why = "\"" + item + "\" is not an address or a range FIRST-LAST within 1 to 249";
            return {};
        }
        for (int a = first; a <= last; ++a) {
            if (!seen.insert(a).second) {
                if (why) *why = "address " + std::to_string(a) + " is given twice";
                return {};
            }
            addresses.push_back(a);
        }
        from = comma + 1;
    }
    return addresses;
}

bool ParseListenAddress(const std::string& text, std::string& host, int& port, std::string* why) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || !Whole(text.substr(colon + 1), 1, 65535, port)) {
        if (why) *why = "\"" + text + "\" is not HOST:PORT with a port from 1 to 65535";
        return false;
    }
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return true;
}

bool ReadServeConfig(const std::string& path, ServeConfig& config, std::vector<std::string>* errors) {
    std::ifstream in(path);
    if (!in) {
        if (errors) errors->push_back(path + ": cannot be read");
        return false;
    }
    const size_t before = errors ? errors->size() : 0;
    const auto fail = [&](int line, const std::string& what) {
        if (errors) errors->push_back(path + ":" + std::to_string(line) + ": " + what);
    };
    LineConfig* section = nullptr;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        if (const size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        text = Trim(text);
        if (text.empty()) continue;
        if (text.front() == '[') {
            if (text.back() != ']' || text.rfind("[line", 0) != 0) {
                fail(n, "\"" + text + "\" is not a section [line NAME]");
                section = nullptr;
                continue;
            }
            LineConfig line;
            line.name = Trim(text.substr(5, text.size() - 6));
            if (line.name.empty()) fail(n, "the line has no name: [line NAME]");
            for (const LineConfig& other : config.lines)
                if (other.name == line.name) fail(n, "the line \"" + line.name + "\" is there twice");
            config.lines.push_back(line);
            section = &config.lines.back();
            continue;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos) {
            fail(n, "\"" + text + "\" is not KEY = VALUE");
            continue;
        }
        const std::string key = Trim(text.substr(0, eq)), value = Trim(text.substr(eq + 1));
        std::string why;
        if (section) {
            if (key == "port") {
                if (value.empty()) fail(n, "port: no device given");
                section->port = value;
            } else if (key == "baud") {
                if (!Whole(value, 1, 1'000'000, section->baud) ||
                    (section->baud != 4800 && section->baud != 9600 && section->baud != 14400 &&
                     section->baud != 19200))
                    fail(n, "baud: \"" + value + "\" is not 4800, 9600, 14400 or 19200");
            } else if (key == "addresses") {
                section->addresses = ParseAddressList(value, &why);
                if (section->addresses.empty()) fail(n, "addresses: " + why);
            } else {
                fail(n, "unknown key \"" + key + "\" in a line (port, baud, addresses)");
            }
            continue;
        }
        if (key == "interval") {
            if (!Whole(value, 50, 3'600'000, config.intervalMs))
                fail(n, "interval: \"" + value + "\" is not a whole number of ms from 50 to 3600000");
        } else if (key == "timeout") {
            if (!Whole(value, 1, 600'000, config.timeoutMs))
                fail(n, "timeout: \"" + value + "\" is not a whole number of ms from 1 to 600000");
        } else if (key == "metrics") {
            std::string host;
            int port = 0;
            if (!ParseListenAddress(value, host, port, &why)) fail(n, "metrics: " + why);
            config.metrics = value;
        } else if (key == "mqtt") {
            config.mqtt = value;
        } else if (key == "mqtt-password-file") {
            config.mqttPasswordFile = value;
        } else {
            fail(n, "unknown key \"" + key + "\" (interval, timeout, metrics, mqtt, mqtt-password-file)");
        }
    }
    return !errors || errors->size() == before;
}

std::string CheckServeConfig(const ServeConfig& config) {
    if (config.lines.empty()) return "no line to poll: give --port, or [line NAME] sections in the file";
    std::set<std::string> ports;
    for (const LineConfig& line : config.lines) {
        const std::string name = line.name.empty() ? "" : "line \"" + line.name + "\": ";
        if (line.port.empty()) return name + "no port";
        if (!ports.insert(line.port).second) return name + "the port " + line.port + " is polled twice";
    }
    if (config.metrics.empty() && config.mqtt.empty())
        return "nowhere to send the readings: give --metrics HOST:PORT, --mqtt URL, or both";
    return "";
}

} // namespace kpserve
