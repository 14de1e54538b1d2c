#include "soak.h"

#include "report.h"

#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "link/monitor/linkmonitor.h"
#include "window/ui/frmmain.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kpbench {

namespace {

// The simulator's fault log: the replies it sent, and per fault its count and reply numbers.
struct FaultLog {
    long replies = 0;
    std::map<std::string, std::set<long>> faulted;
    bool Read(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return false;
        std::istringstream in(f.readAll().toStdString());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind;
            long count = 0, n = 0;
            words >> kind >> count;
            if (kind == "replies") {
                replies = count;
                continue;
            }
            std::set<long>& numbers = faulted[kind];
            while (words >> n)
                numbers.insert(n);
            if (static_cast<long>(numbers.size()) != count) return false;
        }
        return replies > 0;
    }
    long Count(const std::string& kind) const {
        const auto it = faulted.find(kind);
        return it == faulted.end() ? 0 : static_cast<long>(it->second.size());
    }
    long Faults() const {
        long n = 0;
        for (const auto& [kind, numbers] : faulted)
            n += static_cast<long>(numbers.size());
        return n;
    }
    // The number of the reply whose illuminance is lux (its number mod 65536), the
    // replies coming in order: the first above the last one seen, or nothing when
    // that is half the range or more ahead (a reading out of order).
    static std::optional<long> ReplyNumber(long lux, long last) {
        long n = last - last % 65536 + lux;
        if (n <= last) n += 65536;
        if (n - last >= 32768) return std::nullopt;
        return n;
    }
    // A reply number whose reading was not sent intact (a reply cut short, from another station, with a
    // bad CRC, an exception instead) or not sent at all.
    bool Spoilt(long n) const {
        for (const char* kind : {"drop", "crc", "station", "short", "exception"})
            if (const auto it = faulted.find(kind); it != faulted.end() && it->second.count(n)) return true;
        return false;
    }
};

kptest::SimOptions FaultySim(int percent, const QString& log, int seed) {
    kptest::SimOptions o;
    o.baud = 9600;
    o.fixed = true;
    o.extraArgs = {"--faults", QString::number(percent), "--fault-seed", QString::number(seed), "--fault-log",
                   log};
    return o;
}

struct Counts {
    long ok = 0, timeout = 0, crc = 0, station = 0, incomplete = 0, extra = 0, exception = 0, other = 0;
    long wrongValues = 0, values = 0;
};

std::string Compare(const char* who, const Counts& c, const FaultLog& log, bool& ok) {
    const struct {
        const char* name;
        long got, injected;
    } rows[] = {
        {"timeouts (no reply)", c.timeout, log.Count("drop")},
        {"CRC errors", c.crc, log.Count("crc")},
        {"wrong address", c.station, log.Count("station")},
        {"incomplete", c.incomplete, log.Count("short")},
        {"extra bytes", c.extra, log.Count("extra")},
        {"exceptions", c.exception, log.Count("exception")},
        {"good replies", c.ok, log.replies - log.Faults()},
    };
    std::string text = std::string(who) + ": " + std::to_string(log.replies) + " replies, " +
                       std::to_string(log.Faults()) + " faulted\n";
    for (const auto& r : rows) {
        text += "  " + std::string(r.name) + ": " + std::to_string(r.got) + " counted, " +
                std::to_string(r.injected) + " injected\n";
        ok = ok && r.got == r.injected;
    }
    text += "  other results: " + std::to_string(c.other) + "; values checked " + std::to_string(c.values) +
            ", wrong " + std::to_string(c.wrongValues) + "\n";
    ok = ok && c.other == 0 && c.wrongValues == 0;
    return text;
}

} // namespace

SoakResult Soak(int polls, int percent) {
    SoakResult result;
    QTemporaryDir dir;
    const QString cliLog = dir.filePath("cli-faults"), windowLog = dir.filePath("window-faults");
    kptest::ProgramDir cliDir, windowDir;
    auto cliSim = std::make_unique<kptest::SimLine>(cliDir.qpath(), FaultySim(percent, cliLog, 11));
    kptest::SimOptions windowOptions = FaultySim(percent, windowLog, 12);
    auto windowSim = std::make_unique<kptest::SimLine>(windowDir.qpath(), windowOptions);
    if (!cliSim->ok() || !windowSim->ok()) throw std::runtime_error("the simulated sensors did not start");

    // The command line polls on its line...
    QProcess cli;
    cli.start(KP_BIN_DIR "/kp7316-cli", {"--port", cliSim->portPath(), "--timeout", "200", "--format", "json",
                                         "poll", "--interval", "50", "--count", QString::number(polls)});
    // ...while the window polls on its own, every value it shows checked as it is painted.
    windowDir.WriteCommSet("3,9600\r\n");
    kptest::Window w(windowDir.path());
    kp::FrmMain& f = *w.f;
    f.monitor.SetReplyTimeoutMs(200);
    Counts shown;
    long lastShown = 0;
    FaultLog windowFaults; // read at the end; the values are kept until then
    std::vector<long> shownValues;
    QObject::connect(&f.MSComm1, &kp::MSComm::OnComm, [&] {
        if (f.txtValue(0)->ForeColor() != QColor(Qt::black)) return; // not renewed
        const long lux = std::stol(f.txtValue(0)->Text());
        if (lux == lastShown) return;
        lastShown = lux;
        shownValues.push_back(lux);
        if (f.txtValue(1)->Text() != "23.5" || f.txtValue(2)->Text() != "45.2") ++shown.wrongValues;
    });
    f.txtTimerSet->SetText("50");
    f.cmdOneM->click();
    int64_t doneAt = -1;
    kptest::WaitUntil(
        [&] {
            if (f.monitor.Stats().requests >= static_cast<uint64_t>(polls) && f.Timer2->Enabled()) {
                f.cmdStopOnce->click();
            }
            if (!f.Timer2->Enabled() && !f.monitor.Waiting() && doneAt < 0) doneAt = 0;
            // A line that went away ends the soak at once: the checks below say so.
            if (!f.MSComm1.PortOpen() || !windowSim->SimulatorRunning() || !cliSim->SimulatorRunning())
                return true;
            return doneAt == 0 && cli.state() == QProcess::NotRunning;
        },
        polls * 400);
    if (cli.state() != QProcess::NotRunning) {
        cli.kill();
        cli.waitForFinished(5000);
    }
    if (!f.MSComm1.PortOpen() || !windowSim->SimulatorRunning() || !cliSim->SimulatorRunning())
        throw std::runtime_error("a simulated sensor or its line went away during the soak");
    // The sensors write their logs as they stop.
    cliSim.reset();
    windowSim.reset();
    FaultLog cliFaults;
    if (!cliFaults.Read(cliLog) || !windowFaults.Read(windowLog)) throw std::runtime_error("no fault log");

    Counts printed;
    long lastPrinted = 0;
    for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString error = o.value("error").toString();
        if (error.isEmpty()) {
            ++printed.ok;
            ++printed.values;
            const long lux = o.value("illuminance_lx").toInt();
            // Each good reading is its own reply, sent intact, and later than the one before.
            const std::optional<long> n = FaultLog::ReplyNumber(lux, lastPrinted);
            if (!n || cliFaults.Spoilt(*n) || cliFaults.faulted["extra"].count(*n) ||
                o.value("temperature_c").toDouble() != 23.5 || o.value("humidity_rh").toDouble() != 45.2)
                ++printed.wrongValues;
            if (n) lastPrinted = *n;
        } else if (error == "timeout") {
            ++printed.timeout;
        } else if (error == "crc") {
            ++printed.crc;
        } else if (error == "wrong_address") {
            ++printed.station;
        } else if (error == "incomplete") {
            ++printed.incomplete;
        } else if (error == "extra_bytes") {
            ++printed.extra;
        } else if (error == "exception") {
            ++printed.exception;
        } else {
            ++printed.other;
        }
    }
    const kp::LinkStats& s = f.monitor.Stats();
    Counts window{static_cast<long>(s.ok),
                  static_cast<long>(s.timeout),
                  static_cast<long>(s.crcError),
                  static_cast<long>(s.wrongAddress),
                  static_cast<long>(s.incomplete),
                  static_cast<long>(s.extraBytes),
                  static_cast<long>(s.exception),
                  static_cast<long>(s.wrongFunction + s.wrongByteCount),
                  shown.wrongValues,
                  static_cast<long>(shownValues.size())};
    long previous = 0;
    for (long lux : shownValues) {
        // A value the window shows came in a reply sent intact (one with extra bytes after it too).
        const std::optional<long> n = FaultLog::ReplyNumber(lux, previous);
        if (!n || windowFaults.Spoilt(*n)) ++window.wrongValues;
        if (n) previous = *n;
    }
    bool ok = true;
    result.report = Compare("kp7316-cli poll", printed, cliFaults, ok) +
                    Compare("the window", window, windowFaults, ok) +
                    "  window ticks skipped while a request waited: " + std::to_string(s.skipped) +
                    "; replies with late bytes: " + std::to_string(s.late) +
                    "; stale bytes: " + std::to_string(s.staleBytes) +
                    "; replies with a gap over 1.5 characters: " + std::to_string(s.gapExceeded) + "\n";
    result.ok = ok;
    return result;
}

} // namespace kpbench
