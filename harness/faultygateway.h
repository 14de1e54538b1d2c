#pragma once
// A gateway that fails, for the tests of a sensor behind one: a TCP proxy on
// 127.0.0.1 (at a port the system chose) in front of a peer, which does to
// the traffic what a network or a gateway does when it fails: it refuses
// connections, closes one mid-reply, answers with another transaction id, or
// stalls and comes back. It runs on a thread of its own, so that a test may
// wait for a process or for the window meanwhile; each call takes effect
// before it returns.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace kptest {

class FaultyGateway {
public:
    // In front of 127.0.0.1:targetPort; modbusTcp: the traffic is Modbus TCP.
    FaultyGateway(uint16_t targetPort, bool modbusTcp);
    ~FaultyGateway();
    FaultyGateway(const FaultyGateway&) = delete;
    FaultyGateway& operator=(const FaultyGateway&) = delete;

    bool ok() const;
    uint16_t port() const;
    // "tcp://127.0.0.1:PORT", "modbus-tcp://127.0.0.1:PORT".
    QString Url() const;

    // Nothing listens any more: a new connection is refused, those there are closed.
    void Refuse();
    // Listens again at the same port; false when the port cannot be had.
    bool Listen();
    // While on, every byte is held both ways, as by a network that stalls;
    // off lets what was held through, in order.
    void Stall(bool on);
    // The next reply: its first half goes through, then the connection closes.
    void CloseMidReply();
    // While on, each Modbus TCP reply carries its transaction id plus one.
    void WrongTransaction(bool on);
    // Connections taken so far.
    int Connections() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace kptest
