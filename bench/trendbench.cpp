/*
 * Measures what a trend window costs: the heap its store takes for a run of readings, and the time
 * of one painted redraw. MeasureTrends feeds the store with replies that Reply makes up and the
 * real decoder reads, then switches to the day span and takes the median of timed redraws. The
 * store must be full before the redraws, or they would have little to draw.
 */
#include "trendbench.h"

#include "report.h"

#include "link/monitor/linkmonitor.h"
#include "proto/modbus/crc16.h"
#include "proto/sensor/model.h"
#include "window/trend/trendwindow.h"

#include <QComboBox>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kpbench {

namespace {

// Register values go high byte first and the CRC low byte first: lux 1000 is sent as 03 E8.
std::vector<uint8_t> Reply(uint16_t lux, uint16_t temp, uint16_t humidity) {
    std::vector<uint8_t> r{0x01,
                           0x03,
                           0x06,
                           static_cast<uint8_t>(lux >> 8),
                           static_cast<uint8_t>(lux),
                           static_cast<uint8_t>(temp >> 8),
                           static_cast<uint8_t>(temp),
                           static_cast<uint8_t>(humidity >> 8),
                           static_cast<uint8_t>(humidity)};
    const uint16_t crc = kp::Crc16(r);
    r.push_back(static_cast<uint8_t>(crc & 0xFF));
    r.push_back(static_cast<uint8_t>(crc >> 8));
    return r;
}

} // namespace

TrendCost MeasureTrends(size_t readings) {
    TrendCost cost;
    cost.readings = readings;
    const std::vector<uint8_t> request{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};
    kp::LinkMonitor monitor;
    kp::TrendWindow window(monitor);
    window.resize(900, 700);
    window.show();
    // Taken once the window is built and shown, so that their heap stays out of the store's
    // figure.
    const size_t heap0 = mallinfo2().uordblks;
    const int64_t t0 = 1'767'000'000'000;
    for (size_t i = 0; i < readings; ++i) {
        // Slow drifts, as a day of a real sensor.
        const double x = static_cast<double>(i) / static_cast<double>(readings);
        const auto reply = Reply(static_cast<uint16_t>(1000 + 500 * std::sin(6.28 * x)),
                                 static_cast<uint16_t>(2300 + 200 * std::sin(12.6 * x)),
                                 static_cast<uint16_t>(4500 + 300 * std::cos(6.28 * x)));
        // Readings lie 50 ms apart, so a full day takes 1,728,000 of them.
        window.Store().Add(t0 + 50 * static_cast<int64_t>(i), *kp::DecodeReading(request, reply), 1, 1200);
    }
    cost.storeMiB = static_cast<double>(mallinfo2().uordblks - heap0) / (1024.0 * 1024.0);

    window.cboSpan->setCurrentIndex(kp::TrendWindow::kDay);
    // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so it is
    // emitted by hand.
    emit window.cboSpan->activated(kp::TrendWindow::kDay);
    std::vector<std::chrono::steady_clock::duration> times;
    for (int i = 0; i < 7; ++i) {
        const auto a = std::chrono::steady_clock::now();
        window.Redraw();
        window.plots->grab(); // painted, as the screen shows it
        times.push_back(std::chrono::steady_clock::now() - a);
    }
    cost.redrawMs = MedianMs(times);
    return cost;
}

} // namespace kpbench
