/*
 * Reads the name of a network link into framing, host and port, and writes it back as text.
 * ParseNetAddress takes the framing from the scheme, splits host from port, checks both and leaves
 * through Fail at the first error. The host is stored without brackets; HostPort restores them, so
 * the Url of a parsed address can be parsed again.
 */
#include "proto/core/netaddress.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kp {

namespace {

constexpr std::string_view kRtuScheme = "tcp://";
constexpr std::string_view kModbusScheme = "modbus-tcp://";

// Only text is lowered, so head must be in lower case already, or it would never match.
bool StartsWithNoCase(std::string_view text, std::string_view head) {
    return text.size() >= head.size() &&
           std::equal(head.begin(), head.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

// A host name or IPv4 address: letters, digits, dots, hyphens and underscores.
bool PlainHost(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// An IPv6 address as it stands between brackets: hex digits, colons, dots (an
// embedded IPv4 address) and a zone after '%'.
bool Ipv6Host(std::string_view host) {
    const size_t zone = host.find('%');
    // Without a zone the npos length takes the whole host. "fe80::1%eth0" splits into "fe80::1"
    // and "eth0"; an empty zone is refused by PlainHost.
    const std::string_view address = host.substr(0, zone);
    if (address.find(':') == std::string_view::npos) return false;
    const bool addressOk = std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    return addressOk && (zone == std::string_view::npos || PlainHost(host.substr(zone + 1)));
}

std::optional<NetAddress> Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return std::nullopt;
}

} // namespace

std::string NetAddress::HostPort() const {
    // PlainHost admits no colon, so in a parsed address a colon marks IPv6.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string NetAddress::Url() const {
    return std::string(framing == Framing::ModbusTcp ? kModbusScheme : kRtuScheme) + HostPort();
}

bool IsNetworkName(std::string_view text) {
    return StartsWithNoCase(text, kRtuScheme) || StartsWithNoCase(text, kModbusScheme);
}

std::optional<NetAddress> ParseNetAddress(std::string_view text, std::string* why) {
    NetAddress a;
    std::string_view rest;
    if (StartsWithNoCase(text, kModbusScheme)) {
        a.framing = NetAddress::Framing::ModbusTcp;
        rest = text.substr(kModbusScheme.size());
    } else if (StartsWithNoCase(text, kRtuScheme)) {
        a.framing = NetAddress::Framing::RtuOverTcp;
        rest = text.substr(kRtuScheme.size());
    } else {
        return Fail(why, "not tcp://HOST:PORT or modbus-tcp://HOST[:PORT]");
    }
    // One closing slash is tolerated; a second stays in the host or port and fails its check.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view host, port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return Fail(why, "an IPv6 address without its closing ']'");
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') return Fail(why, "text after the host");
        if (!after.empty()) port = after.substr(1);
        if (!Ipv6Host(host)) return Fail(why, "\"" + std::string(host) + "\" is not an IPv6 address");
        // An empty port later means the default, so "[::1]:" has to be told from "[::1]" here.
        if (!after.empty() && port.empty()) return Fail(why, "no port after ':'");
    } else {
        // An IPv6 address without brackets, such as "::1", splits into ":" and "1" and is then
        // refused by PlainHost.
        const size_t colon = rest.rfind(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) return Fail(why, "no port after ':'");
        }
        if (host.empty()) return Fail(why, "no host");
        if (!PlainHost(host)) return Fail(why, "\"" + std::string(host) + "\" is not a host name or address");
    }
    if (port.empty()) {
        // Only modbus-tcp has a default port to fall back on.
        if (a.framing == NetAddress::Framing::RtuOverTcp) return Fail(why, "no port (tcp://HOST:PORT)");
        a.port = kModbusTcpPort;
    } else {
        unsigned n = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
        // The number must use up the whole text, so "502x" fails. It is read wider than 16 bits,
        // so 70000 fails the range test instead of wrapping to 4464.
        if (ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535)
            return Fail(why, "port " + std::string(port) + " is not 1 to 65535");
        a.port = static_cast<uint16_t>(n);
    }
    a.host = std::string(host);
    return a;
}

} // namespace kp
