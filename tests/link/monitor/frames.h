#pragma once
// Measurement requests and replies as the line carries them, and the
// transactions the link monitor makes of them, for the tests of the
// monitor's readings and of the trend.
#include "link/monitor/transaction.h"
#include "proto/modbus/crc16.h"
#include "proto/sensor/model.h"

#include <cstdint>
#include <vector>

namespace trendtest {

using Bytes = std::vector<uint8_t>;

inline void Seal(Bytes& b) {
    const uint16_t crc = kp::Crc16(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
}

// Station 1, function 3, registers 0 to 2.
inline Bytes MeasureRequest() {
    Bytes b{1, 3, 0, 0, 0, 3};
    Seal(b);
    return b;
}

inline Bytes MeasureReply(unsigned lux, unsigned temp, unsigned humidity) {
    Bytes b{1, 3, 6};
    for (unsigned r : {lux, temp, humidity}) {
        b.push_back(static_cast<uint8_t>(r >> 8));
        b.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    Seal(b);
    return b;
}

// The reading of a reply with these registers.
inline kp::Reading ReadingFor(unsigned lux, unsigned temp, unsigned humidity) {
    return *kp::DecodeReading(MeasureRequest(), MeasureReply(lux, temp, humidity));
}

// A measurement that closed at atNs on the monitor's clock, 12.5 ms after its request.
inline kp::Transaction Measured(int64_t atNs, unsigned lux, unsigned temp, unsigned humidity) {
    kp::Transaction t;
    t.request = MeasureRequest();
    t.reply = MeasureReply(lux, temp, humidity);
    t.sentNs = atNs - 12'500'000;
    t.lastByteNs = atNs;
    t.result = kp::LinkResult::Ok;
    return t;
}

inline kp::Transaction Failed(int64_t atNs, kp::LinkResult result = kp::LinkResult::Timeout) {
    kp::Transaction t;
    t.request = MeasureRequest();
    t.sentNs = atNs - 50'000'000;
    t.lastByteNs = t.sentNs;
    t.result = result;
    return t;
}

} // namespace trendtest
