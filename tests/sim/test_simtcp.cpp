// kp7316-sim --tcp-listen: the simulated sensor behind a gateway, read by
// libmodbus's Modbus TCP client (an independent peer) and over a raw socket
// for RTU over TCP; the faults as a gateway passes them; and the gateway's
// rules alone.
#include "harness/simtcp.h"
#include "proto/modbus/crc16.h"
#include "proto/modbus/mbap.h"
#include "sim/gateway.h"
#include "sim/sensor.h"

#include <modbus.h>

#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// A gateway passes an intact reply under the request's transaction id, and
// answers exception 0Bh for one it cannot take.
TEST(SimGateway, IntactRepliesPassOthersAreExceptionZeroB) {
    const Bytes request = kp::AduOfRtu(kpsim::Sealed({0x07, 0x03, 0x00, 0x00, 0x00, 0x03}), 0x1234);
    EXPECT_EQ(kpsim::RtuOfRequestAdu(request), kpsim::Sealed({0x07, 0x03, 0x00, 0x00, 0x00, 0x03}));
    const Bytes reply = kpsim::Sealed({0x07, 0x03, 0x06, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xA8});
    EXPECT_EQ(kpsim::GatewayReply(reply, request), kp::AduOfRtu(reply, 0x1234));
    const Bytes refusal = kp::AduOfRtu(kpsim::Sealed({0x07, 0x83, 0x0B}), 0x1234);
    Bytes garbled = reply;
    garbled.back() ^= 0xFF;
    Bytes padded = reply;
    padded.insert(padded.end(), {0xEE, 0xEE});
    for (const Bytes& bad : {garbled, Bytes(reply.begin(), reply.begin() + 5), padded})
        EXPECT_EQ(kpsim::GatewayReply(bad, request), refusal);
}

struct ModbusTcpClient {
    explicit ModbusTcpClient(uint16_t port) : ctx(modbus_new_tcp("127.0.0.1", port)) {
        ok = ctx && modbus_connect(ctx) == 0;
        if (ok) modbus_set_response_timeout(ctx, 0, 300000);
    }
    ~ModbusTcpClient() {
        if (!ctx) return;
        modbus_close(ctx);
        modbus_free(ctx);
    }
    // Registers 0 to 2 of the unit, or the errno of the failure (negative).
    std::vector<int> Read(int unit = 1) {
        uint16_t regs[3] = {};
        modbus_set_slave(ctx, unit);
        if (modbus_read_registers(ctx, 0, 3, regs) != 3) return {-errno};
        return {regs[0], regs[1], regs[2]};
    }
    modbus_t* ctx;
    bool ok = false;
};

TEST(SimTcp, LibmodbusReadsTheSensorAndSeesTheFaultsAsAGatewayPassesThem) {
    kptest::SimOptions o;
    o.extraArgs = {"--bad-crc-every", "3", "--drop-every", "4"};
    kptest::SimTcp sim(true, o);
    ASSERT_TRUE(sim.ok());
    ModbusTcpClient client(sim.Port());
    ASSERT_TRUE(client.ok);
    const std::vector<int> good{1234, 2350, 4520};
    EXPECT_EQ(client.Read(), good);
    EXPECT_EQ(client.Read(), good);
    EXPECT_EQ(client.Read(), std::vector<int>{-EMBXGTAR}) << "a garbled reply: exception 0Bh";
    EXPECT_EQ(client.Read(), std::vector<int>{-ETIMEDOUT}) << "a dropped reply: none";
    modbus_flush(client.ctx);
    EXPECT_EQ(client.Read(), good);
    // Another unit is silent behind the gateway, as another address is on the line.
    EXPECT_EQ(client.Read(9), std::vector<int>{-ETIMEDOUT});
}

TEST(SimTcp, ConnectionsAreServedSideBySideAndAReplyInPiecesIsOneAdu) {
    kptest::SimOptions o;
    o.extraArgs = {"--split", "4:5"};
    kptest::SimTcp sim(true, o);
    ASSERT_TRUE(sim.ok());
    ModbusTcpClient first(sim.Port()), second(sim.Port());
    ASSERT_TRUE(first.ok && second.ok);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first.Read(), (std::vector<int>{1234, 2350, 4520}));
        EXPECT_EQ(second.Read(), (std::vector<int>{1234, 2350, 4520}));
    }
}

// RTU over TCP: the frame as on a line, whatever pieces it comes in; the reply
// as the sensor gives it, CRC and all.
TEST(SimTcp, RtuOverTcpFramesLikeALine) {
    kptest::SimTcp sim(false);
    ASSERT_TRUE(sim.ok());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(sim.Port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const Bytes request = kpsim::Sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x03});
    // In two writes: the framer takes the frame by its length, in one piece or two.
    ASSERT_EQ(::write(fd, request.data(), 3), 3);
    ASSERT_EQ(::write(fd, request.data() + 3, 5), 5);
    Bytes got;
    while (got.size() < 11) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) break;
        uint8_t buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    ::close(fd);
    EXPECT_EQ(got, kpsim::Sealed({0x01, 0x03, 0x06, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xA8}));
}

TEST(SimTcp, APortThatCannotBeHadExitsWith1NamingIt) {
    kptest::SimTcp first(false);
    ASSERT_TRUE(first.ok());
    QProcess second;
    second.start(KP_BIN_DIR "/kp7316-sim", {"--tcp-listen", "127.0.0.1:" + QString::number(first.Port())});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains(
        "cannot listen on 127.0.0.1:" + QByteArray::number(first.Port()) + ": Address already in use"));
}

} // namespace
