#pragma once
// Shared by the simulator tests: a raw serial end, a libmodbus RTU client,
// and frames with their CRC.
#include "proto/modbus/crc16.h"

#include <modbus.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The bytes with their CRC-16/MODBUS, low byte first.
inline Bytes WithCrc(Bytes b) {
    const uint16_t crc = kp::Crc16(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

// Reads from fd until n bytes have come or timeoutMs has passed; `last`
// gets the time the last byte arrived.
inline Bytes ReadBytes(int fd, size_t n, int timeoutMs, Clock::time_point* last = nullptr) {
    Bytes got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        uint8_t buf[256];
        const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) continue;
        got.insert(got.end(), buf, buf + r);
        if (last) *last = Clock::now();
    }
    return got;
}

// One end of a line, opened raw.
class RawPort {
public:
    explicit RawPort(const QString& path) {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~RawPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool Write(const Bytes& b) const {
        return ::write(fd_, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    }
    Bytes Read(size_t n, int timeoutMs, Clock::time_point* last = nullptr) const {
        return ReadBytes(fd_, n, timeoutMs, last);
    }

private:
    int fd_ = -1;
};

// A libmodbus RTU client on a serial end: the independent peer.
class ModbusClient {
public:
    ModbusClient(const QString& path, int baud, int slave) {
        ctx_ = modbus_new_rtu(path.toLocal8Bit().constData(), baud, 'N', 8, 1);
        if (!ctx_) return;
        modbus_set_slave(ctx_, slave);
        SetTimeoutMs(1000);
        connected_ = modbus_connect(ctx_) == 0;
    }
    ~ModbusClient() {
        if (!ctx_) return;
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;
    bool ok() const { return connected_; }
    modbus_t* get() const { return ctx_; }
    operator modbus_t*() const { return ctx_; }
    void SetTimeoutMs(int ms) const { modbus_set_response_timeout(ctx_, ms / 1000, (ms % 1000) * 1000); }
    int fd() const { return modbus_get_socket(ctx_); }

private:
    modbus_t* ctx_ = nullptr;
    bool connected_ = false;
};

} // namespace simtest
