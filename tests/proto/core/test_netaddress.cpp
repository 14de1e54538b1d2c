/*
 * Checks how gateway URLs are split into framing, host and port, how they are written back in one
 * canonical form, and which message explains a malformed one. The first test runs good URLs
 * through parsing, printing and parsing again; the second pairs bad texts with the exact reason
 * expected.
 */
#include "proto/core/netaddress.h"

#include <gtest/gtest.h>

namespace {

using Framing = kp::NetAddress::Framing;

TEST(NetAddress, UrlsOfBothFramingsAndTheirCanonicalForm) {
    // The scheme is matched without regard to case and a slash after the port is dropped.
    // modbus-tcp falls back to port 502, which the canonical URL then spells out. The host is
    // stored without the brackets of an IPv6 address; Url() and HostPort() put them back, since
    // otherwise the port could not be told from the address.
    const struct {
        const char* text;
        Framing framing;
        const char* host;
        uint16_t port;
        const char* url;
        const char* hostPort;
    } cases[] = {
        {"tcp://10.0.0.5:4001", Framing::RtuOverTcp, "10.0.0.5", 4001, "tcp://10.0.0.5:4001",
         "10.0.0.5:4001"},
        {"modbus-tcp://gw.local", Framing::ModbusTcp, "gw.local", 502, "modbus-tcp://gw.local:502",
         "gw.local:502"},
        {"MODBUS-TCP://gw-1:1502/", Framing::ModbusTcp, "gw-1", 1502, "modbus-tcp://gw-1:1502", "gw-1:1502"},
        {"Tcp://[::1]:4001", Framing::RtuOverTcp, "::1", 4001, "tcp://[::1]:4001", "[::1]:4001"},
        {"modbus-tcp://[fe80::1%eth0]", Framing::ModbusTcp, "fe80::1%eth0", 502,
         "modbus-tcp://[fe80::1%eth0]:502", "[fe80::1%eth0]:502"},
        {"tcp://host:65535", Framing::RtuOverTcp, "host", 65535, "tcp://host:65535", "host:65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(kp::IsNetworkName(c.text));
        const std::optional<kp::NetAddress> a = kp::ParseNetAddress(c.text);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->framing, c.framing);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->Url(), c.url);
        EXPECT_EQ(a->HostPort(), c.hostPort);
        // Compares whole addresses, so parsing the canonical URL must give the same framing, host
        // and port again.
        EXPECT_EQ(kp::ParseNetAddress(a->Url()), a) << "the canonical form reads back";
    }
}

TEST(NetAddress, MalformedUrlsSayWhy) {
    const struct {
        const char* text;
        bool network; // starts with a scheme of a gateway
        const char* why;
    } cases[] = {
        {"tcp://host", true, "no port (tcp://HOST:PORT)"},
        {"tcp://host:", true, "no port after ':'"},
        {"tcp://:502", true, "no host"},
        {"modbus-tcp://", true, "no host"},
        {"tcp://host:0", true, "port 0 is not 1 to 65535"},
        {"tcp://host:65536", true, "port 65536 is not 1 to 65535"},
        {"tcp://host:50x", true, "port 50x is not 1 to 65535"},
        {"tcp://ho st:502", true, "\"ho st\" is not a host name or address"},
        {"tcp://host:1/path", true, "port 1/path is not 1 to 65535"},
        {"tcp://[::1:502", true, "an IPv6 address without its closing ']'"},
        {"tcp://[::1]x", true, "text after the host"},
        {"tcp://[zz::1]:502", true, "\"zz::1\" is not an IPv6 address"},
        {"/dev/ttyUSB0", false, "not tcp://HOST:PORT or modbus-tcp://HOST[:PORT]"},
        {"udp://host:502", false, "not tcp://HOST:PORT or modbus-tcp://HOST[:PORT]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The scheme alone decides this: a malformed tcp URL is still a network name, so it can be
        // reported as a bad address and not mistaken for a device such as /dev/ttyUSB0.
        EXPECT_EQ(kp::IsNetworkName(c.text), c.network);
        // Declared inside the loop so that a row cannot pass on the message of the row before.
        std::string why;
        EXPECT_FALSE(kp::ParseNetAddress(c.text, &why));
        EXPECT_EQ(why, c.why);
    }
}

} // namespace
