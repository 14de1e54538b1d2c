// kp7316-sim: the simulated sensors on a serial line. Reads requests, has
// each sensor on the line answer them through kpsim::Sensor (replies that
// two or more give at once overlap), paces the reply at the line rate and
// injects the faults asked for on the command line. With --tcp-listen it
// serves TCP connections as a gateway in front of the sensors would (ServeTcp).
#include "proto/modbus/frame.h"
#include "proto/modbus/mbap.h"
#include "proto/sensor/addresses.h"
#include "sim/framer.h"
#include "sim/gateway.h"
#include "sim/line.h"
#include "sim/options.h"
#include "sim/sensor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifndef KP_VERSION
#define KP_VERSION "unknown"
#endif

namespace {

using kpsim::Clock;
using std::chrono::nanoseconds;

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_swap = 0; // SIGUSR1: the next sensor of the tray
sigset_t g_stopSignals;                // blocked except while waiting, so a stop is never missed
sigset_t g_waitMask;

void OnStopSignal(int) {
    g_stop = 1;
}

void OnSwapSignal(int) {
    g_swap = 1;
}

void SetUpSignals() {
    sigemptyset(&g_stopSignals);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&g_stopSignals, s);
        sigaction(s, &sa, nullptr);
    }
    struct sigaction swap {};
    swap.sa_handler = OnSwapSignal;
    sigaddset(&g_stopSignals, SIGUSR1);
    sigaction(SIGUSR1, &swap, nullptr);
    sigprocmask(SIG_BLOCK, &g_stopSignals, &g_waitMask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigdelset(&g_waitMask, s);
}

timespec ToTimespec(Clock::time_point t) {
    // steady_clock is CLOCK_MONOTONIC.
    const auto ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Sleeps to an absolute deadline, so pacing does not add up the wake-up
// latency of every byte. A stop signal cuts it short.
void SleepUntil(Clock::time_point t) {
    // A deadline already past costs no system call (three with the signal mask).
    if (t <= Clock::now()) return;
    const timespec ts = ToTimespec(t);
    sigprocmask(SIG_SETMASK, &g_waitMask, nullptr);
    while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    sigprocmask(SIG_BLOCK, &g_stopSignals, nullptr);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes)
        s += (s.empty() ? "" : " ") + kp::FormatHex(b);
    return s;
}

bool WriteStateFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// What the line carries when several sensors send at once: where their bits
// differ, a 1 wins (the OR of their bytes), for as long as the longest.
std::vector<uint8_t> Overlapped(const std::vector<std::vector<uint8_t>>& replies) {
    std::vector<uint8_t> line;
    for (const std::vector<uint8_t>& r : replies) {
        if (r.size() > line.size()) line.resize(r.size(), 0);
        for (size_t i = 0; i < r.size(); ++i)
            line[i] |= r[i];
    }
    return line;
}

// The sensors, those on the line and those beside it, each with its readings.
struct Unit {
    kpsim::Sensor sensor;
    bool online = false;
};

class Simulator {
public:
    explicit Simulator(const kpsim::Options& o)
        : o_(o), framer_(kpsim::FrameGap(o.baud)),
          faultRng_(static_cast<std::mt19937::result_type>(o.faultSeed)) {
        for (int a : o.addresses)
            units_.push_back({kpsim::Sensor(static_cast<uint8_t>(a)), true});
        nextTray_ = units_.size();
        for (int a : o.tray)
            units_.push_back({kpsim::Sensor(static_cast<uint8_t>(a)), false});
    }
    ~Simulator() {
        WriteFaultLog();
        Close();
    }

    // Opens the line; on failure prints why and gives false.
    bool Open();
    // Serves until a stop signal (true) or until the device goes away (false).
    bool Serve();
    // --tcp-listen: serves every connection until a stop signal (true), or false
    // when listening fails.
    bool ServeTcp();
    const std::string& shownPath() const { return shown_; }
    void Close();

private:
    void OnFrame(const std::vector<uint8_t>& frame, Clock::time_point received);
    // The readings of the k-th sensor at that time.
    kpsim::Readings ReadingsOf(size_t k, Clock::time_point at) const;
    // SIGUSR1: the sensors on the line are taken off.
    void TakeOffLine();
    std::string StateText() const;
    std::string AddressesText() const; // "address 1", "addresses 1-8"
    void Send(const std::vector<uint8_t>& rtu, Clock::time_point notBefore);
    bool WriteAll(const uint8_t* p, size_t n);
    bool SaveState();

    kpsim::Options o_;
    int peerFd_ = -1; // the client's end, whose rate decides whether we hear it
    std::vector<Unit> units_;
    size_t nextTray_ = 0;   // the next sensor of the tray
    bool plugNext_ = false; // it goes on the line after a request found the line empty
    kpsim::Framer framer_;
    int fd_ = -1;
    int holdFd_ = -1; // our own pty slave descriptor: the master never sees a hang-up
    std::string slave_, shown_, savedState_;
    bool linked_ = false;
    long replies_ = 0;
    Clock::time_point start_ = Clock::now();
    // --faults: the generator and what it did.
    std::mt19937 faultRng_{1};
    std::map<std::string, std::vector<long>> faulted_; // the numbers of the replies of each kind
    long faultReplies_ = 0;
    bool Fault(std::vector<uint8_t>& reply); // false: no reply at all
    void WriteFaultLog() const;

    // --tcp-listen: the listening socket and the connections, each framed on its own.
    struct TcpPeer {
        int fd = -1;
        kpsim::Framer framer; // RTU over TCP: by length and silence, as on a line
        kp::AduSplitter adus; // Modbus TCP: by the MBAP length
        bool closed = false;
    };
    bool Listen();
    void ServePeer(TcpPeer& peer, std::span<const uint8_t> bytes, Clock::time_point now);
    int listenFd_ = -1;
    std::vector<TcpPeer> peers_;
    std::vector<uint8_t> gatewayRequest_; // Modbus TCP: the request ADU being answered
};

bool Simulator::Open() {
    if (o_.Tcp()) return Listen();
    if (!o_.peer.empty()) {
        peerFd_ = ::open(o_.peer.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (peerFd_ < 0) {
            std::fprintf(stderr, "kp7316-sim: cannot open %s: %s\n", o_.peer.c_str(), std::strerror(errno));
            return false;
        }
    }
    if (!o_.device.empty()) {
        fd_ = ::open(o_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) {
            std::fprintf(stderr, "kp7316-sim: cannot open %s: %s\n", o_.device.c_str(), std::strerror(errno));
            return false;
        }
        if (!kpsim::ConfigureRawLine(fd_, o_.baud)) {
            std::fprintf(stderr, "kp7316-sim: cannot set up %s as a serial line at %ld baud: %s\n",
                         o_.device.c_str(), o_.baud, std::strerror(errno));
            return false;
        }
        shown_ = o_.device;
        return true;
    }
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0 || !ptsname(fd_)) {
        std::fprintf(stderr, "kp7316-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    slave_ = ptsname(fd_);
    holdFd_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    if (holdFd_ < 0 || !kpsim::ConfigureRawLine(holdFd_, o_.baud)) {
        std::fprintf(stderr, "kp7316-sim: cannot set up %s: %s\n", slave_.c_str(), std::strerror(errno));
        return false;
    }
    shown_ = slave_;
    if (o_.link.empty()) return true;
    // A link left behind by a run that was killed is replaced; anything else is kept.
    struct stat st {};
    if (lstat(o_.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(o_.link.c_str());
    if (::symlink(slave_.c_str(), o_.link.c_str()) != 0) {
        std::fprintf(stderr, "kp7316-sim: cannot link %s to %s: %s\n", o_.link.c_str(), slave_.c_str(),
                     std::strerror(errno));
        return false;
    }
    linked_ = true;
    shown_ = o_.link;
    return true;
}

void Simulator::Close() {
    if (linked_) {
        // Removed only while it is still ours.
        char target[4096];
        const ssize_t n = ::readlink(o_.link.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<size_t>(n)) == slave_) ::unlink(o_.link.c_str());
        linked_ = false;
    }
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
    for (TcpPeer& p : peers_)
        ::close(p.fd);
    peers_.clear();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    if (holdFd_ >= 0) ::close(holdFd_);
    if (fd_ >= 0) ::close(fd_);
    holdFd_ = fd_ = -1;
}

bool Simulator::SaveState() {
    if (o_.state.empty()) return true;
    const std::string text = StateText();
    if (text == savedState_) return true;
    if (!WriteStateFile(o_.state, text)) {
        std::fprintf(stderr, "kp7316-sim: cannot write %s: %s\n", o_.state.c_str(), std::strerror(errno));
        return false;
    }
    savedState_ = text;
    return true;
}

std::string Simulator::StateText() const {
    std::string text = units_.empty() ? std::string() : units_.front().sensor.StateText();
    std::string addresses, online;
    for (size_t k = 0; k < units_.size(); ++k) {
        addresses += " " + std::to_string(units_[k].sensor.address());
        if (units_[k].online) online += " " + std::to_string(k);
    }
    return text + "sensors" + addresses + "\nonline" + online + "\n";
}

std::string Simulator::AddressesText() const {
    return o_.addresses.size() == 1 ? "address " + std::to_string(o_.addresses.front())
                                    : "addresses " + kp::AddressListText(o_.addresses);
}

void Simulator::TakeOffLine() {
    for (Unit& u : units_)
        u.online = false;
    plugNext_ = true;
    SaveState();
    if (o_.verbose) std::fprintf(stderr, "kp7316-sim: the sensors are taken off the line\n");
}

bool Simulator::Serve() {
    if (!SaveState()) return false;
    std::printf("kp7316-sim: serving %s at %ld baud, %s\n", shown_.c_str(), o_.baud, AddressesText().c_str());
    std::fflush(stdout);

    std::vector<uint8_t> buf(4096);
    while (!g_stop) {
        if (g_swap) {
            g_swap = 0;
            TakeOffLine();
        }
        pollfd p{fd_, POLLIN, 0};
        // While a frame is under way, wake at the end of the gap to drop it.
        timespec timeout{};
        timespec* wait = nullptr;
        if (framer_.partial()) {
            const auto left = std::max(nanoseconds(0), framer_.deadline() - Clock::now());
            timeout = {static_cast<time_t>(left.count() / 1'000'000'000),
                       static_cast<long>(left.count() % 1'000'000'000)};
            wait = &timeout;
        }
        const int r = ppoll(&p, 1, wait, &g_waitMask);
        if (r < 0 && errno == EINTR) continue; // a stop, or a swap

        if (r == 0) {
            framer_.Expire(Clock::now());
            continue;
        }
        // A hang-up comes with POLLIN while bytes are left; then read gives 0 or EIO.
        const ssize_t n = r > 0 && (p.revents & POLLIN) ? ::read(fd_, buf.data(), buf.size()) : 0;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            std::fprintf(stderr, "kp7316-sim: %s went away (%s)\n", shown_.c_str(),
                         n == 0 ? "hang-up" : std::strerror(errno));
            return false;
        }
        const auto now = Clock::now();
        for (const auto& frame : framer_.Take(std::span(buf.data(), static_cast<size_t>(n)), now))
            OnFrame(frame, now);
    }
    return true;
}

kpsim::Readings Simulator::ReadingsOf(size_t k, Clock::time_point at) const {
    if (o_.report65535) return {0xFFFF, -1, 0xFFFF};
    // Each further sensor reads a little more, and drifts ahead of the one before.
    const long n = static_cast<long>(k);
    kpsim::Readings r = o_.readings;
    r.lux = static_cast<uint16_t>(std::clamp<long>(r.lux + 100 * n, 0, 65535));
    r.temperature = static_cast<int16_t>(std::clamp<long>(r.temperature + 50 * n, -32768, 32767));
    r.humidity = static_cast<uint16_t>(std::clamp<long>(r.humidity + 100 * n, 0, 65535));
    if (o_.drift) r = kpsim::Drifted(r, std::chrono::duration<double>(at - start_).count() + 15.0 * n);
    if (o_.faultPercent > 0) r.lux = static_cast<uint16_t>(replies_ + 1); // each reply tells itself apart
    return r;
}

void Simulator::OnFrame(const std::vector<uint8_t>& frame, Clock::time_point received) {
    // A frame sent at another rate arrives as noise on a real line.
    if (peerFd_ >= 0 && o_.baud > 0 && kpsim::LineRate(peerFd_) != o_.baud) {
        if (o_.verbose)
            std::fprintf(stderr, "kp7316-sim: <- %s at another rate, not heard\n", Hex(frame).c_str());
        return;
    }
    // Every sensor on the line hears the frame; those that answer send at once.
    std::vector<std::vector<uint8_t>> replies;
    bool anyOnline = false;
    for (size_t k = 0; k < units_.size(); ++k) {
        Unit& u = units_[k];
        if (!u.online) continue;
        anyOnline = true;
        u.sensor.SetReadings(ReadingsOf(k, received));
        if (std::vector<uint8_t> r = u.sensor.Handle(frame); !r.empty()) replies.push_back(std::move(r));
    }
    if (o_.verbose) std::fprintf(stderr, "kp7316-sim: <- %s\n", Hex(frame).c_str());
    // The tool has seen the line empty: the installer connects the next sensor.
    if (!anyOnline && plugNext_ && nextTray_ < units_.size()) {
        units_[nextTray_++].online = true;
        plugNext_ = false;
        if (o_.verbose) std::fprintf(stderr, "kp7316-sim: the next sensor is put on the line\n");
    }
    SaveState();
    if (replies.empty()) return;
    std::vector<uint8_t> reply = replies.size() == 1 ? std::move(replies.front()) : Overlapped(replies);

    ++replies_;
    if (o_.faultPercent > 0 && !Fault(reply)) return;
    if (o_.dropEvery && replies_ % o_.dropEvery == 0) {
        if (o_.verbose) std::fprintf(stderr, "kp7316-sim: reply %ld dropped\n", replies_);
        return;
    }
    if (o_.badCrcEvery && replies_ % o_.badCrcEvery == 0) reply.back() ^= 0xFF;
    reply.insert(reply.end(), static_cast<size_t>(o_.extraBytes), 0xEE);
    if (o_.verbose) std::fprintf(stderr, "kp7316-sim: -> %s\n", Hex(reply).c_str());
    Send(reply, received + std::chrono::milliseconds(o_.delayMs));
}

bool Simulator::Fault(std::vector<uint8_t>& reply) {
    ++faultReplies_;
    if (std::uniform_int_distribution<int>(0, 99)(faultRng_) >= o_.faultPercent) return true;
    static const char* const kinds[] = {"drop", "crc", "station", "short", "extra", "exception"};
    const int kind = std::uniform_int_distribution<int>(0, 5)(faultRng_);
    faulted_[kinds[kind]].push_back(replies_);
    switch (kind) {
    case 0:
        return false;
    case 1:
        reply.back() ^= 0xFF;
        break;
    case 2: {
        std::vector<uint8_t> other(reply.begin(), reply.end() - 2);
        other[0] = static_cast<uint8_t>(other[0] + 1);
        reply = kpsim::Sealed(std::move(other));
        break;
    }
    case 3:
        reply.resize(std::min<size_t>(reply.size(), 5));
        break;
    case 4:
        reply.push_back(0xEE);
        reply.push_back(0xEE);
        break;
    default:
        reply = kpsim::Sealed({reply[0], static_cast<uint8_t>(reply[1] | 0x80), 0x04});
        break;
    }
    return true;
}

void Simulator::WriteFaultLog() const {
    if (o_.faultLog.empty()) return;
    // "replies N", then a line a kind: its count, then the numbers of its replies.
    std::string text = "replies " + std::to_string(faultReplies_) + "\n";
    for (const char* kind : {"drop", "crc", "station", "short", "extra", "exception"}) {
        const auto it = faulted_.find(kind);
        const std::vector<long> none;
        const std::vector<long>& numbers = it == faulted_.end() ? none : it->second;
        text += std::string(kind) + " " + std::to_string(numbers.size());
        for (long n : numbers)
            text += " " + std::to_string(n);
        text += "\n";
    }
    if (!WriteStateFile(o_.faultLog, text))
        std::fprintf(stderr, "kp7316-sim: cannot write %s: %s\n", o_.faultLog.c_str(), std::strerror(errno));
}

void Simulator::Send(const std::vector<uint8_t>& rtu, Clock::time_point notBefore) {
    // Behind a Modbus TCP gateway the reply goes out as the gateway makes it.
    const std::vector<uint8_t> reply =
        gatewayRequest_.empty() ? rtu : kpsim::GatewayReply(rtu, gatewayRequest_);
    const auto t0 = std::max(notBefore, Clock::now());
    SleepUntil(t0);
    const size_t piece = o_.splitBytes > 0 ? static_cast<size_t>(o_.splitBytes) : reply.size();
    const nanoseconds gap = std::chrono::milliseconds(o_.splitGapMs);
    for (size_t at = 0; at < reply.size() && !g_stop; at += piece) {
        const size_t end = std::min(reply.size(), at + piece);
        const auto pieceStart = t0 + static_cast<long>(at / piece) * gap;
        if (!o_.pacing) {
            SleepUntil(pieceStart);
            if (!WriteAll(&reply[at], end - at)) return;
            continue;
        }
        // Byte i is complete on the line 10 bits after byte i-1.
        for (size_t i = at; i < end && !g_stop; ++i) {
            SleepUntil(pieceStart + nanoseconds(static_cast<long long>(i + 1) * 10'000'000'000LL / o_.baud));
            if (!WriteAll(&reply[i], 1)) return;
        }
    }
}

bool Simulator::WriteAll(const uint8_t* p, size_t n) {
    while (n > 0 && !g_stop) {
        const ssize_t w = ::write(fd_, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The far end is not reading: wait until there is room (or a stop).
        pollfd q{fd_, POLLOUT, 0};
        ppoll(&q, 1, nullptr, &g_waitMask);
    }
    return n == 0;
}

bool Simulator::Listen() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = o_.listenHost + ":" + std::to_string(o_.listenPort);
    if (const int e =
            getaddrinfo(o_.listenHost.c_str(), std::to_string(o_.listenPort).c_str(), &hints, &found)) {
        std::fprintf(stderr, "kp7316-sim: cannot listen on %s: %s\n", where.c_str(), gai_strerror(e));
        return false;
    }
    int error = 0;
    for (const addrinfo* a = found; a && listenFd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
            listenFd_ = fd;
            break;
        }
        error = errno;
        ::close(fd);
    }
    freeaddrinfo(found);
    if (listenFd_ < 0) {
        std::fprintf(stderr, "kp7316-sim: cannot listen on %s: %s\n", where.c_str(), std::strerror(error));
        return false;
    }
    // The port the system chose for port 0.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
    const unsigned port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    const bool v6 = o_.listenHost.find(':') != std::string::npos;
    shown_ = std::string(o_.modbusTcp ? "modbus-tcp://" : "tcp://") +
             (v6 ? "[" + o_.listenHost + "]" : o_.listenHost) + ":" + std::to_string(port);
    return true;
}

bool Simulator::ServeTcp() {
    if (!SaveState()) return false;
    std::signal(SIGPIPE, SIG_IGN); // a peer that went away fails the write, not the simulator
    std::printf("kp7316-sim: serving %s (%s), %s\n", shown_.c_str(),
                o_.modbusTcp ? "Modbus TCP" : "RTU over TCP", AddressesText().c_str());
    std::fflush(stdout);

    std::vector<uint8_t> buf(4096);
    std::vector<pollfd> fds;
    while (!g_stop) {
        if (g_swap) {
            g_swap = 0;
            TakeOffLine();
        }
        fds.assign(1, {listenFd_, POLLIN, 0});
        std::optional<Clock::time_point> due; // the first end of a frame under way
        for (const TcpPeer& p : peers_) {
            fds.push_back({p.fd, POLLIN, 0});
            if (p.framer.partial()) due = due ? std::min(*due, p.framer.deadline()) : p.framer.deadline();
        }
        timespec timeout{};
        if (due) {
            const auto left = std::max(nanoseconds(0), *due - Clock::now());
            timeout = {static_cast<time_t>(left.count() / 1'000'000'000),
                       static_cast<long>(left.count() % 1'000'000'000)};
        }
        const int r = ppoll(fds.data(), fds.size(), due ? &timeout : nullptr, &g_waitMask);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            std::fprintf(stderr, "kp7316-sim: %s: %s\n", shown_.c_str(), std::strerror(errno));
            return false;
        }
        const auto now = Clock::now();
        for (size_t i = 0; i < peers_.size(); ++i) {
            TcpPeer& p = peers_[i];
            p.framer.Expire(now);
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(p.fd, buf.data(), buf.size());
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                p.closed = true;
                continue;
            }
            ServePeer(p, std::span(buf.data(), static_cast<size_t>(n)), now);
        }
        for (TcpPeer& p : peers_)
            if (p.closed) {
                if (o_.verbose) std::fprintf(stderr, "kp7316-sim: a connection closed\n");
                ::close(p.fd);
            }
        std::erase_if(peers_, [](const TcpPeer& p) { return p.closed; });
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                peers_.push_back({fd, kpsim::Framer(kpsim::FrameGap(o_.baud)), {}, false});
                if (o_.verbose) std::fprintf(stderr, "kp7316-sim: a connection came\n");
            }
        }
    }
    return true;
}

void Simulator::ServePeer(TcpPeer& peer, std::span<const uint8_t> bytes, Clock::time_point now) {
    // The reply goes back on the connection that brought the request.
    fd_ = peer.fd;
    if (o_.modbusTcp) {
        std::vector<std::vector<uint8_t>> adus;
        // A stream out of step cannot be followed: the connection ends, as a server ends it.
        if (!peer.adus.Take(bytes, adus)) peer.closed = true;
        for (const std::vector<uint8_t>& adu : adus) {
            gatewayRequest_ = adu;
            OnFrame(kpsim::RtuOfRequestAdu(adu), now);
        }
        gatewayRequest_.clear();
    } else {
        for (const auto& frame : peer.framer.Take(bytes, now))
            OnFrame(frame, now);
    }
    fd_ = -1;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = kpsim::ParseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "kp7316-sim: %s\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(kpsim::HelpText().c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::puts("kp7316-sim " KP_VERSION);
        return 0;
    }
    SetUpSignals();
    Simulator sim(*options);
    if (!sim.Open()) return 1;
    return (options->Tcp() ? sim.ServeTcp() : sim.Serve()) ? 0 : 1;
}
