// The request/reply client over a network gateway: RTU over TCP and Modbus
// TCP against the simulated sensor behind kp7316-sim --tcp-listen, and the
// faults of a gateway (harness/faultygateway.h) in front of it: each a clear
// result, no hang, and the connection made again when the gateway is back.
#include "harness/faultygateway.h"
#include "harness/simtcp.h"
#include "harness/wait.h"
#include "link/client/client.h"
#include "link/client/tcptransport.h"
#include "link/monitor/linkmonitor.h"
#include "link/monitor/words.h"
#include "link/serial/portcheck.h"
#include "proto/modbus/frame.h"
#include "proto/modbus/reply.h"
#include "proto/sensor/model.h"
#include "proto/sensor/requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using kp::LinkResult;
using kptest::WaitUntil;

const kp::Frame kMeasure = kp::ReadFrame(1, kp::kFnReadHolding, kp::kRegIlluminance, kp::kQuantities);

struct Framing {
    const char* name;
    bool modbusTcp;
};
const Framing kFramings[] = {{"RTU over TCP", false}, {"Modbus TCP", true}};

// The client on the gateway in front of the simulator, with a short reply timeout.
struct Net {
    explicit Net(bool modbusTcp) : sim(modbusTcp), gateway(sim.Port(), modbusTcp) {
        client.SetReplyTimeoutMs(300);
    }
    bool Open() { return sim.ok() && gateway.ok() && !client.OpenNetwork(gateway.Url().toStdString()); }
    kp::Exchanged Read() { return client.Exchange(kMeasure); }
    kptest::SimTcp sim;
    kptest::FaultyGateway gateway;
    kp::Client client;
};

TEST(TcpTransport, BothFramingsReadTheSensorAsOnALine) {
    for (const Framing& f : kFramings) {
        SCOPED_TRACE(f.name);
        kptest::SimOptions o;
        o.lux = 1285;
        o.temp = -512;
        kptest::SimTcp sim(f.modbusTcp, o);
        ASSERT_TRUE(sim.ok());
        kp::Client client;
        ASSERT_FALSE(client.OpenPort(sim.Url().toStdString(), 9600));
        auto* net = qobject_cast<kp::TcpTransport*>(client.Line());
        ASSERT_TRUE(net);
        EXPECT_EQ(net->ModbusTcp(), f.modbusTcp);
        EXPECT_EQ(net->Name(), sim.Url().toStdString());
        for (int i = 1; i <= 3; ++i) {
            const kp::Exchanged e = client.Exchange(kMeasure);
            ASSERT_TRUE(e.Ok()) << kp::ResultText(*e.transaction);
            // The reply comes up as the RTU frame it stands for, CRC and all.
            EXPECT_EQ(e.transaction->reply.size(), 11u);
            const std::optional<kp::Reading> r =
                kp::DecodeReading(e.transaction->request, e.transaction->reply);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->lux, 1285);
            EXPECT_EQ(r->temperature, -5.12);
            EXPECT_EQ(net->LastTransaction(), f.modbusTcp ? i : 0) << "one transaction id a request";
        }
        // A write and the address query pass too.
        const kp::Exchanged w = client.Exchange(kp::WriteFrame(1, kp::kParams[0].writeRegister, 12500));
        EXPECT_TRUE(w.Ok());
        EXPECT_TRUE(WaitUntil([&] { return sim.Register(4) == 12500; }));
        const kp::Exchanged q = client.Exchange(kp::AddressQueryFrame());
        ASSERT_TRUE(q.Ok());
        EXPECT_EQ(kp::DecodeAddressQuery(q.transaction->request, q.transaction->reply), 1);
    }
}

TEST(TcpTransport, AGatewayThatRefusesSaysSoAndIsTakenUpWhenItListensAgain) {
    for (const Framing& f : kFramings) {
        SCOPED_TRACE(f.name);
        Net n(f.modbusTcp);
        ASSERT_TRUE(n.sim.ok() && n.gateway.ok());
        n.gateway.Refuse();
        const std::optional<kp::PortProblem> refused = n.client.OpenNetwork(n.gateway.Url().toStdString());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind, kp::PortProblem::Refused);
        const std::string where = "127.0.0.1:" + std::to_string(n.gateway.port());
        EXPECT_EQ(kp::ProblemText(*refused, "COM3"), "COM3：连接被拒绝（" + where + "）");
        EXPECT_EQ(kp::ProblemLine(*refused),
                  "cannot connect to " + n.gateway.Url().toStdString() + ": connection refused");

        ASSERT_TRUE(n.gateway.Listen());
        ASSERT_TRUE(n.Open());
        EXPECT_TRUE(n.Read().Ok());
        // Refused again while open: the request that finds the connection gone
        // says why, and the next one after the gateway is back gets its reply.
        n.gateway.Refuse();
        ASSERT_TRUE(
            WaitUntil([&] { return !qobject_cast<kp::TcpTransport*>(n.client.Line())->Connected(); }));
        const kp::Exchanged e = n.Read();
        EXPECT_EQ(e.status, kp::Exchanged::WriteFailed);
        EXPECT_EQ(e.why, "cannot connect to " + n.gateway.Url().toStdString() + ": connection refused");
        EXPECT_TRUE(n.client.IsOpen()) << "the transport stays open to connect again";
        ASSERT_TRUE(n.gateway.Listen());
        EXPECT_TRUE(n.Read().Ok());
    }
}

TEST(TcpTransport, AConnectionClosedMidReplyIsLostWithWhatCameAndMadeAgain) {
    for (const Framing& f : kFramings) {
        SCOPED_TRACE(f.name);
        Net n(f.modbusTcp);
        ASSERT_TRUE(n.Open());
        ASSERT_TRUE(n.Read().Ok());
        n.gateway.CloseMidReply();
        const kp::Exchanged e = n.Read();
        ASSERT_EQ(e.status, kp::Exchanged::Closed);
        EXPECT_EQ(e.transaction->result, LinkResult::ConnectionLost);
        // Half of the 11 bytes (RTU over TCP), or 7 of the 15-byte ADU: its header, the last byte of
        // which is the unit id, the station of the RTU frame.
        const size_t came = f.modbusTcp ? 1 : 5;
        EXPECT_EQ(e.transaction->reply.size(), came);
        EXPECT_EQ(kp::ResultText(*e.transaction), "连接中断：收到 " + std::to_string(came) + "/11 字节");
        EXPECT_LT(e.transaction->RoundTripNs(), 300'000'000) << "at once, not at the reply timeout";
        EXPECT_TRUE(n.Read().Ok());
        EXPECT_EQ(n.gateway.Connections(), 2);
        EXPECT_EQ(n.client.Stats().connectionLost, 1u);
    }
}

TEST(TcpTransport, AReplyWithAnotherTransactionIdIsAMismatch) {
    Net n(true);
    ASSERT_TRUE(n.Open());
    ASSERT_TRUE(n.Read().Ok());
    n.gateway.WrongTransaction(true);
    const kp::Exchanged e = n.Read();
    ASSERT_EQ(e.status, kp::Exchanged::Closed);
    EXPECT_EQ(e.transaction->result, LinkResult::WrongTransaction);
    EXPECT_EQ(e.transaction->replyTransactionId, 3);
    EXPECT_EQ(e.transaction->requestTransactionId, 2);
    EXPECT_EQ(kp::ResultText(*e.transaction), "事务号不符：3（应为 2）");
    EXPECT_EQ(n.client.Stats().wrongTransaction, 1u);
    n.gateway.WrongTransaction(false);
    EXPECT_TRUE(n.Read().Ok());
    EXPECT_EQ(n.gateway.Connections(), 1) << "no new connection for it";
}

// A network that stalls for as long as it likes: requests time out, the
// replies held back come late, and the requests after them are answered, on
// the same connection or, when the gateway dropped it meanwhile, a new one.
// Over Modbus TCP a reply held back is told late by its transaction id even
// when it comes while the next request waits, which then gets its own.
TEST(TcpTransport, AStallTimesOutAndTheLineComesBack) {
    for (const Framing& f : kFramings) {
        for (const bool dropped : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (dropped ? ", the gateway dropped the connection" : ""));
            Net n(f.modbusTcp);
            ASSERT_TRUE(n.Open());
            ASSERT_TRUE(n.Read().Ok());
            n.gateway.Stall(true);
            for (int i = 0; i < 2; ++i) {
                const kp::Exchanged e = n.Read();
                ASSERT_EQ(e.status, kp::Exchanged::Closed);
                EXPECT_EQ(e.transaction->result, LinkResult::Timeout);
            }
            if (dropped) {
                n.gateway.Refuse();
                ASSERT_TRUE(n.gateway.Listen());
                ASSERT_TRUE(WaitUntil(
                    [&] { return !qobject_cast<kp::TcpTransport*>(n.client.Line())->Connected(); }));
            }
            QObject seen;
            std::vector<std::string> late;
            QObject::connect(&n.client.Monitor(), &kp::LinkMonitor::TransactionClosed, &seen,
                             [&](const kp::Transaction& t) {
                                 if (t.result == LinkResult::Late) late.push_back(kp::ResultText(t));
                             });
            n.gateway.Stall(false);
            if (f.modbusTcp && !dropped) {
                // At once: the first held reply may come while this request waits.
                const kp::Exchanged back = n.Read();
                EXPECT_TRUE(back.Ok()) << (back.transaction ? kp::ResultText(*back.transaction) : back.why);
                EXPECT_TRUE(WaitUntil([&] { return n.client.Stats().staleBytes == 22; }));
                // Each named by its transaction id when it came while the request waited.
                for (const std::string& text : late) {
                    if (text.find("事务号") != std::string::npos) {
                        EXPECT_TRUE(text == "迟到应答：事务号 2" || text == "迟到应答：事务号 3") << text;
                    }
                }
            } else if (!dropped) {
                // RTU frames tell no request apart: the test waits for them to come between requests.
                EXPECT_TRUE(WaitUntil([&] { return n.client.Stats().staleBytes == 22; }));
            }
            for (int i = 0; i < 2; ++i) {
                const kp::Exchanged e = n.Read();
                EXPECT_TRUE(e.Ok()) << (e.transaction ? kp::ResultText(*e.transaction) : e.why);
            }
            EXPECT_EQ(n.gateway.Connections(), dropped ? 2 : 1);
        }
    }
}

TEST(TcpTransport, ConnectingGivesUpAtItsTimeout) {
    // A listener whose queue is full takes no connection: its peer's SYN goes unanswered.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    const uint16_t port = ntohs(a.sin_port);
    kp::TcpTransport first, second;
    EXPECT_FALSE(first.Open({kp::NetAddress::Framing::RtuOverTcp, "127.0.0.1", port}));
    second.SetConnectTimeoutMs(200);
    const std::optional<kp::PortProblem> p =
        second.Open({kp::NetAddress::Framing::RtuOverTcp, "127.0.0.1", port});
    ::close(fd);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, kp::PortProblem::TimedOut);
    EXPECT_EQ(kp::ProblemText(*p, "COM3"), "COM3：连接超时（127.0.0.1:" + std::to_string(port) + "）");
    EXPECT_EQ(kp::ProblemLine(*p), "cannot connect to tcp://127.0.0.1:" + std::to_string(port) +
                                       ": timed out (no answer within 200 ms)");
    EXPECT_FALSE(second.IsOpen());
}

// The reasons a gateway does not take a connection, from the socket's error,
// in the window's words and the command line's.
TEST(TcpTransport, ReasonsOfAConnectionNotMadeInBothLanguages) {
    const std::string url = "modbus-tcp://10.0.0.9:502";
    const struct {
        QAbstractSocket::SocketError error;
        const char* text;
        kp::PortProblem::Kind kind;
        const char* window;
        const char* line;
    } cases[] = {
        {QAbstractSocket::ConnectionRefusedError, "", kp::PortProblem::Refused,
         "COM3：连接被拒绝（10.0.0.9:502）",
         "cannot connect to modbus-tcp://10.0.0.9:502: connection refused"},
        {QAbstractSocket::NetworkError, "Network unreachable", kp::PortProblem::Unreachable,
         "COM3：主机不可达（10.0.0.9:502）",
         "cannot connect to modbus-tcp://10.0.0.9:502: host unreachable (Network unreachable)"},
        {QAbstractSocket::SocketTimeoutError, "", kp::PortProblem::TimedOut, "COM3：连接超时（10.0.0.9:502）",
         "cannot connect to modbus-tcp://10.0.0.9:502: timed out (no answer within 3000 ms)"},
        {QAbstractSocket::HostNotFoundError, "", kp::PortProblem::HostNotFound,
         "COM3：找不到主机（10.0.0.9:502）", "cannot connect to modbus-tcp://10.0.0.9:502: host not found"},
        {QAbstractSocket::SocketAccessError, "Permission denied", kp::PortProblem::Other,
         "COM3：Permission denied", "cannot connect to modbus-tcp://10.0.0.9:502: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        const kp::PortProblem p = kp::ConnectProblem(url, c.error, c.text, kp::kConnectTimeoutMs);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(kp::ProblemText(p, "COM3"), c.window);
        EXPECT_EQ(kp::ProblemLine(p), c.line);
    }
    kp::PortProblem gone;
    gone.kind = kp::PortProblem::Gone;
    gone.device = url;
    EXPECT_EQ(kp::ProblemText(gone, "COM3"), "COM3：连接已断开（10.0.0.9:502）");
    kp::Client client;
    const std::optional<kp::PortProblem> bad = client.OpenPort("tcp://10.0.0.9", 9600);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->kind, kp::PortProblem::BadAddress);
    EXPECT_EQ(kp::ProblemText(*bad, "COM3"),
              "COM3：网关地址无效（tcp://10.0.0.9：no port (tcp://HOST:PORT)）");
}

} // namespace
