#pragma once
// A sensor behind a network gateway, named by a URL: "tcp://HOST:PORT" for
// RTU frames passed through unchanged (RTU over TCP), "modbus-tcp://HOST[:PORT]"
// for a gateway that speaks Modbus TCP (port 502 unless given).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

inline constexpr uint16_t kModbusTcpPort = 502;

struct NetAddress {
    enum class Framing { RtuOverTcp, ModbusTcp };
    Framing framing = Framing::RtuOverTcp;
    std::string host; // a name, an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 0;

    // "tcp://10.0.0.5:4001", "modbus-tcp://[fe80::1]:502": always with the port.
    std::string Url() const;
    // "10.0.0.5:4001", "[fe80::1]:502".
    std::string HostPort() const;
    bool operator==(const NetAddress&) const = default;
};

// Whether the text starts with one of the two schemes (in any case), whether
// or not the rest is well-formed: such a text means a gateway, never a device.
bool IsNetworkName(std::string_view text);

// The address a URL names; nothing, with why in English ("no port", "port 0
// is not 1 to 65535", ...), when it is not one.
std::optional<NetAddress> ParseNetAddress(std::string_view text, std::string* why = nullptr);

} // namespace kp
