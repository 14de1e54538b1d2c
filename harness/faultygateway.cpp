/*
 * Relays bytes between each accepted client and a connection of its own to the target, spoiling
 * them on command. One thread runs Loop, which carries out queued commands, flushes what is held,
 * polls, then reads into the buffers that the next round flushes. The public calls that change the
 * behaviour pass a function to Run and wait for it, so while the thread runs it alone touches the
 * sockets and the fault flags. The destructor stops and joins the thread before it closes what is
 * left.
 */
#include "harness/faultygateway.h"

#include "proto/modbus/mbap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kptest {

namespace {

using Bytes = std::vector<uint8_t>;

int ListenAt(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // SO_REUSEADDR lets Listen take the same port again while closed connections still linger on
    // it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ConnectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Connects while the socket still blocks, so the result is known here; it is made non-blocking
    // only afterwards.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Writes all of it to a socket of the test's own end (small frames: they fit).
void SendAll(int fd, const Bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test.
        const ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            return;
        }
    }
}

} // namespace

struct FaultyGateway::State {
    struct Pair {
        int client = -1, server = -1;
        Bytes toServer, toClient; // held while stalled
        kp::AduSplitter replies;  // Modbus TCP: the server's stream, ADU by ADU
        bool closed = false;
    };

    uint16_t target = 0;
    bool modbus = false;
    uint16_t port = 0;
    int listener = -1;
    // Run writes to wake[1] to break Loop out of a poll that has no timeout; Loop polls and drains
    // wake[0].
    int wake[2] = {-1, -1};
    std::vector<Pair> pairs;
    std::atomic<int> connections{0};
    bool stall = false, closeMidReply = false, wrongTransaction = false;

    std::thread thread;
    std::mutex m;
    std::condition_variable done;
    std::deque<std::function<void()>> commands;
    uint64_t queued = 0, finished = 0;
    bool stop = false;

    // Runs f on the gateway's thread and waits until it ran.
    void Run(std::function<void()> f) {
        std::unique_lock<std::mutex> lock(m);
        commands.push_back(std::move(f));
        // Each call waits for its own number: commands run in order, so once finished reaches
        // mine, this one has run.
        const uint64_t mine = ++queued;
        const char c = 1;
        (void)!::write(wake[1], &c, 1);
        done.wait(lock, [&] { return finished >= mine; });
    }

    // A second call does nothing, as the descriptors are -1 by then; Loop relies on this when
    // Flush has already closed the pair. The pair is only marked here, and Loop erases it before
    // its next poll.
    void Close(Pair& p) {
        if (p.client >= 0) ::close(p.client);
        if (p.server >= 0) ::close(p.server);
        p.client = p.server = -1;
        p.closed = true;
    }

    // What the server sent, on its way to the client.
    void FromServer(Pair& p, const Bytes& bytes) {
        if (!modbus) {
            p.toClient.insert(p.toClient.end(), bytes.begin(), bytes.end());
            return;
        }
        // The transaction id is the first two bytes of an ADU, so the stream must be cut into ADUs
        // before it can be changed.
        std::vector<Bytes> adus;
        p.replies.Take(bytes, adus);
        for (Bytes& adu : adus) {
            if (wrongTransaction) {
                // High byte first: 0x00FF becomes 0x0100, and 0xFFFF wraps to 0x0000 through the
                // casts below.
                const unsigned id = (adu[0] << 8 | adu[1]) + 1;
                adu[0] = static_cast<uint8_t>(id >> 8);
                adu[1] = static_cast<uint8_t>(id & 0xFF);
            }
            p.toClient.insert(p.toClient.end(), adu.begin(), adu.end());
        }
    }

    void Flush(Pair& p) {
        if (stall || p.closed) return;
        if (!p.toServer.empty()) SendAll(p.server, p.toServer);
        p.toServer.clear();
        if (p.toClient.empty()) return;
        if (closeMidReply) {
            // Cleared at once so that only one reply is cut; of 9 held bytes, 4 go through.
            closeMidReply = false;
            SendAll(p.client, Bytes(p.toClient.begin(), p.toClient.begin() + p.toClient.size() / 2));
            Close(p);
            return;
        }
        SendAll(p.client, p.toClient);
        p.toClient.clear();
    }

    void Loop() {
        std::vector<pollfd> fds;
        Bytes buf(4096);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m);
                while (!commands.empty()) {
                    // Runs with m held, so a command must not call Run, which would lock it again.
                    commands.front()();
                    commands.pop_front();
                    ++finished;
                }
                // Told before the stop check, or the destructor's Run would wait forever.
                done.notify_all();
                if (stop) return;
            }
            for (Pair& p : pairs)
                Flush(p);
            // Closed pairs go before the poll set is built, so that pair i has its client at fds[2
            // + 2 * i] and its server right after.
            std::erase_if(pairs, [](const Pair& p) { return p.closed; });
            fds.assign(1, {wake[0], POLLIN, 0});
            // poll skips a negative descriptor, so this slot stays at index 1 even while nothing
            // listens.
            fds.push_back({listener, static_cast<short>(listener >= 0 ? POLLIN : 0), 0});
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                char c[64];
                (void)!::read(wake[0], c, sizeof c);
            }
            for (size_t i = 0; i < pairs.size(); ++i) {
                Pair& p = pairs[i];
                for (int side = 0; side < 2 && !p.closed; ++side) {
                    if (!(fds[2 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const int fd = side == 0 ? p.client : p.server;
                    const ssize_t n = ::read(fd, buf.data(), buf.size());
                    if (n < 0 && errno == EAGAIN) continue;
                    if (n <= 0) {
                        // Either end gone: the other goes too, as through a gateway.
                        Flush(p);
                        Close(p);
                        continue;
                    }
                    const Bytes got(buf.begin(), buf.begin() + n);
                    if (side == 0)
                        p.toServer.insert(p.toServer.end(), got.begin(), got.end());
                    else
                        FromServer(p, got);
                }
            }
            // Accepted last: pairs must not grow while fds is matched to it by index.
            if (listener >= 0 && (fds[1].revents & POLLIN)) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (client >= 0) {
                    // Counted before the target is tried, so a client turned away because the
                    // target is down counts too.
                    ++connections;
                    Pair p;
                    p.client = client;
                    p.server = ConnectTo(target);
                    if (p.server < 0)
                        ::close(client);
                    else
                        pairs.push_back(std::move(p));
                }
            }
        }
    }
};

FaultyGateway::FaultyGateway(uint16_t targetPort, bool modbusTcp) : s_(std::make_unique<State>()) {
    s_->target = targetPort;
    s_->modbus = modbusTcp;
    // A failure leaves the thread unstarted, which is what ok() reports; the calls that go through
    // Run need it running.
    if (::pipe2(s_->wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    s_->listener = ListenAt(0);
    if (s_->listener < 0) return;
    // The system chose the port, so it is read back here for Url and for listening there again.
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(s_->listener, reinterpret_cast<sockaddr*>(&a), &length);
    s_->port = ntohs(a.sin_port);
    s_->thread = std::thread([this] { s_->Loop(); });
}

FaultyGateway::~FaultyGateway() {
    if (s_->thread.joinable()) {
        s_->Run([this] { s_->stop = true; });
        s_->thread.join();
    }
    for (State::Pair& p : s_->pairs)
        s_->Close(p);
    if (s_->listener >= 0) ::close(s_->listener);
    for (int fd : s_->wake)
        if (fd >= 0) ::close(fd);
}

bool FaultyGateway::ok() const {
    return s_->thread.joinable();
}

uint16_t FaultyGateway::port() const {
    return s_->port;
}

QString FaultyGateway::Url() const {
    return QString("%1://127.0.0.1:%2").arg(s_->modbus ? "modbus-tcp" : "tcp").arg(s_->port);
}

void FaultyGateway::Refuse() {
    s_->Run([this] {
        if (s_->listener >= 0) ::close(s_->listener);
        s_->listener = -1;
        for (State::Pair& p : s_->pairs)
            s_->Close(p);
        s_->pairs.clear();
    });
}

bool FaultyGateway::Listen() {
    bool listening = false;
    s_->Run([this, &listening] {
        // When it listens already, nothing is opened and the answer is true.
        if (s_->listener < 0) s_->listener = ListenAt(s_->port);
        listening = s_->listener >= 0;
    });
    return listening;
}

void FaultyGateway::Stall(bool on) {
    s_->Run([this, on] { s_->stall = on; });
}

void FaultyGateway::CloseMidReply() {
    s_->Run([this] { s_->closeMidReply = true; });
}

void FaultyGateway::WrongTransaction(bool on) {
    s_->Run([this, on] { s_->wrongTransaction = on; });
}

int FaultyGateway::Connections() const {
    // Read without Run, as the counter is atomic.
    return s_->connections;
}

} // namespace kptest
