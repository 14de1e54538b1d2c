/*
 * Times the bus window while it polls eight simulated sensors and then one, and reduces each run
 * to a median round time and CPU time per reading. MeasureBus starts two simulated lines, since
 * the main window needs a port of its own beside the one the bus view polls, and runs Poll twice
 * on the same view. Poll waits while lambdas connected to the view's poller collect failures and
 * the end times of rounds. The figures are filled in when both runs finish; otherwise the cost
 * carries an error text instead.
 */
#include "busbench.h"

#include "report.h"
#include "window.h"

#include "harness/simline.h"
#include "harness/wait.h"
#include "link/bus/buspoller.h"
#include "window/bus/buswindow.h"
#include "window/diag/linkview.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>

#include <algorithm>

namespace kpbench {

namespace {

using Clock = std::chrono::steady_clock;

// The result of one run. ok stays false when polling does not start or the wait runs out, though
// took may then still hold some intervals.
struct Rounds {
    std::vector<Clock::duration> took;
    std::chrono::nanoseconds cpuPerReading{0};
    int failed = 0;
    bool ok = false;
};

// Polls the addresses for `rounds` rounds after a few to warm up.
Rounds Poll(kp::BusWindow& bus, const QString& addresses, int sensors, int rounds) {
    Rounds out;
    bus.txtAddresses->setText(addresses);
    bus.spnPeriod->setValue(50);
    int failed = 0;
    const QMetaObject::Connection polled = QObject::connect(
        &bus.Poller(), &kp::BusPoller::Polled,
        [&](int, const kp::Exchanged& e, const std::optional<kp::Reading>&) { failed += e.Ok() ? 0 : 1; });
    constexpr int kWarmup = 3;
    std::vector<Clock::time_point> ends;
    std::chrono::nanoseconds cpu0{0};
    const QMetaObject::Connection done =
        QObject::connect(&bus.Poller(), &kp::BusPoller::RoundDone, [&](uint64_t n) {
            // The round that ends the warm-up clears the failure count, takes the CPU reading and
            // leaves the first time stamp, so all the figures cover the same span.
            if (static_cast<int>(n) == kWarmup) {
                cpu0 = ProcessCpuTime();
                failed = 0;
            }
            if (static_cast<int>(n) >= kWarmup) ends.push_back(Clock::now());
        });
    // One stamp more than rounds is needed, as the intervals lie between stamps: 20 rounds take 21
    // stamps.
    if (bus.StartPolling())
        out.ok = kptest::WaitUntil([&] { return static_cast<int>(ends.size()) > rounds; }, 120000);
    // Read before polling is stopped, so the cost of stopping is not charged to the readings.
    const std::chrono::nanoseconds cpu = ProcessCpuTime() - cpu0;
    bus.StopPolling();
    // Both lambdas refer to locals of this call, so they must be disconnected before it returns.
    QObject::disconnect(polled);
    QObject::disconnect(done);
    for (size_t i = 1; i < ends.size(); ++i)
        out.took.push_back(ends[i] - ends[i - 1]);
    // 20 intervals with 8 sensors divide the CPU time by 160. Without an interval there is nothing
    // to divide by, and the figure stays 0.
    if (!out.took.empty()) out.cpuPerReading = cpu / (static_cast<long>(out.took.size()) * sensors);
    out.failed = failed;
    return out;
}

} // namespace

BusCost MeasureBus(int rounds) {
    BusCost cost;
    QTemporaryDir dir;
    kptest::SimOptions o;
    o.addresses = "1-8";
    kptest::SimLine bus(dir.path(), o); // 9600 baud, replies paced
    QTemporaryDir own;
    kptest::SimOptions single;
    single.baud = 0;
    kptest::SimLine windowLine(own.path(), single); // the main window's own port, elsewhere
    if (!bus.ok() || !windowLine.ok()) {
        cost.error = "the simulated sensors did not start";
        return cost;
    }
    BenchWindow w(windowLine.portPath(), 9600);
    if (!w.ok()) {
        cost.error = "window: " + w.error();
        return cost;
    }
    // The bus view is dereferenced right after this, so it has to be opened first.
    w.f().linkView->OpenBus();
    kp::BusWindow& view = *w.f().linkView->Bus();
    view.SetPorts({{0, bus.portPath().toStdString()}});
    view.spnTimeout->setValue(200);

    cost.lineMs = kp::RoundLineMs(cost.sensors, 9600);
    const Rounds eight = Poll(view, "1-8", cost.sensors, rounds);
    // One sensor, for half as many readings.
    const Rounds one = Poll(view, "1", 1, rounds * cost.sensors / 2);
    if (!eight.ok || !one.ok) {
        cost.error = "the bus view did not poll: " + view.lblStatus->text().toStdString();
        return cost;
    }
    cost.roundMs = MedianMs(eight.took);
    cost.rounds = static_cast<int>(eight.took.size());
    cost.cpuPerReading = eight.cpuPerReading;
    cost.cpuPerReadingOne = one.cpuPerReading;
    cost.failed = eight.failed + one.failed;
    return cost;
}

} // namespace kpbench
