/*
 * Runs kp7316-cli serve as a child process against simulated lines and a broker, and measures it
 * from outside. MeasureServe starts the simulators, the broker and the subscriber first, writes a
 * config naming them, starts serve, and waits until enough good replies are counted. From that
 * baseline it scrapes /metrics at intervals, then takes CPU time and memory from /proc while the
 * process is still alive, and stops it last. A step that fails fills the error text and returns
 * early, stopping serve first if it was started.
 */
#include "servebench.h"

#include "harness/engines.h"
#include "harness/simline.h"
#include "harness/window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

namespace kpbench {
namespace {

// User and system time of a process so far, in seconds (/proc/PID/stat).
double CpuSecondsOf(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Searching from the end finds the parenthesis that closes the name even when the name holds
    // one itself. A process that is gone gives empty text and so 0.
    const size_t close = text.rfind(')'); // the name may hold spaces
    if (close == std::string::npos) return 0;
    // Skipping the parenthesis and the space after it leaves the state, field 3 of the line, as
    // the first word, hence the loop's start at 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // The fields are in clock ticks: at 100 ticks a second, 250 ticks make 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in kB, such as VmRSS.
long StatusKb(qint64 pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return 0;
}

// GET /metrics on a connection of its own, as a scraper does: the body, and
// the time from connecting to its last byte in *ms.
QByteArray Scrape(int port, double* ms) {
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(port));
    if (!socket.waitForConnected(5000)) return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The body ends where its Content-Length says (the server may keep the connection).
    QByteArray reply;
    // Stays -1 until the header has been read and gave a length; until then only a closed
    // connection or the 10 s limit ends the loop.
    qsizetype end = -1;
    while (clock.elapsed() < 10000 && (end < 0 || reply.size() < end)) {
        // A wait that times out on an open connection goes round again; only a failed wait on a
        // connection no longer open ends the loop.
        if (!socket.waitForReadyRead(1000) && socket.state() != QAbstractSocket::ConnectedState) break;
        reply += socket.readAll();
        const qsizetype head = reply.indexOf("\r\n\r\n");
        if (end < 0 && head >= 0) {
            static const QRegularExpression length("\r\ncontent-length: *(\\d+)",
                                                   QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch m = length.match(QString::fromLatin1(reply.left(head + 2)));
            // The 4 is the blank line's CRLF CRLF: with head at 100 and a length of 500, the reply
            // is complete at 604 bytes.
            if (m.hasMatch()) end = head + 4 + m.captured(1).toLongLong();
        }
    }
    if (ms) *ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const qsizetype body = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.1 200") || body < 0) return {};
    return reply.mid(body + 4);
}

// The sums of kp7316_requests_total over every sensor: good replies, and the rest.
void Requests(const QByteArray& metrics, long long& ok, long long& other) {
    ok = other = 0;
    // Multiline mode anchors the pattern to single lines, and result has to be the last label
    // before the brace. Rows with ok 40, ok 38 and timeout 2 give ok = 78 and other = 2.
    static const QRegularExpression row(R"re(^kp7316_requests_total\{[^}]*result="(\w+)"\} (\d+)$)re",
                                        QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(QString::fromUtf8(metrics)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        (m.captured(1) == "ok" ? ok : other) += m.captured(2).toLongLong();
    }
}

// Handles events for ms milliseconds.
void Pass(int ms) {
    QElapsedTimer clock;
    clock.start();
    // Used in place of a plain sleep so that this process's Qt objects keep getting their events
    // while time passes.
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace

ServeCost MeasureServe(int seconds) {
    ServeCost cost;
    kptest::ProgramDir dir;
    std::vector<std::unique_ptr<kptest::SimLine>> lines;
    // Four lines of eight addresses make the 32 in cost.sensors, which the start-up check relies
    // on; change these together.
    for (int i = 0; i < cost.lines; ++i) {
        kptest::SimOptions options;
        options.com = 3 + i;
        options.addresses = "1-8";
        options.fixed = false;
        lines.push_back(std::make_unique<kptest::SimLine>(dir.qpath(), options));
        if (!lines.back()->ok()) {
            cost.error = "a simulated line did not start";
            return cost;
        }
    }
    kptest::Broker broker;
    if (!broker.ok()) {
        cost.error = "mosquitto did not start";
        return cost;
    }
    // Subscribed before serve starts, so its first states are counted too. The topic begins with
    // the bench prefix given in the config's mqtt URL.
    kptest::Subscriber subscriber(broker.port(), "bench/+/+/state");

    const int metricsPort = kptest::FreePort();
    const QString config = dir.qpath() + "/serve.conf";
    {
        // The enclosing block closes the file, which flushes it, before serve is started to read
        // it.
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) {
            cost.error = "cannot write " + config.toStdString();
            return cost;
        }
        QByteArray text = "interval = 1000\nmetrics = 127.0.0.1:" + QByteArray::number(metricsPort) +
                          "\nmqtt = mqtt://127.0.0.1:" + QByteArray::number(broker.port()) + "/bench\n";
        for (int i = 0; i < cost.lines; ++i)
            text += "[line " + QByteArray::number(i + 1) + "]\nport = " + lines[i]->portPath().toUtf8() +
                    "\nbaud = 9600\naddress = 1-8\n";
        f.write(text);
    }
    QProcess serve;
    serve.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serve.start(QCoreApplication::applicationDirPath() + "/kp7316-cli", {"serve", "--config", config});
    if (!serve.waitForStarted(5000)) {
        cost.error = "kp7316-cli serve did not start";
        return cost;
    }
    // Asks serve to end, and kills it if it has not done so within 10 s; the second wait collects
    // the process after a kill. Each return after a successful start has to call this first.
    const auto stop = [&serve] {
        ::kill(static_cast<pid_t>(serve.processId()), SIGTERM);
        if (!serve.waitForFinished(10000)) serve.kill();
        serve.waitForFinished(5000);
    };
    // Every line open and a round of readings in before the clock starts.
    QElapsedTimer wait;
    wait.start();
    long long ok0 = 0, other0 = 0;
    while (wait.elapsed() < 20000) {
        Pass(200);
        if (kptest::HttpGet(QString("http://127.0.0.1:%1/healthz").arg(metricsPort), 2000).status != 200)
            continue;
        // A failed scrape gives an empty body and sets both sums to 0, so the loop just tries
        // again. The last sums become the baseline for the run.
        Requests(Scrape(metricsPort, nullptr), ok0, other0);
        if (ok0 >= cost.sensors) break;
    }
    if (ok0 < cost.sensors) {
        stop();
        cost.error = "serve did not read every sensor within 20 s";
        return cost;
    }

    const qint64 pid = serve.processId();
    const double cpu0 = CpuSecondsOf(pid);
    QElapsedTimer clock;
    clock.start();
    QByteArray last;
    // The time is checked only between passes of about 5 s, so a run asked for 12 s lasts 15 s or
    // a little more; cost.seconds therefore holds the measured time. It takes a positive value to
    // get at least one scrape into last.
    while (clock.elapsed() < seconds * 1000LL) {
        Pass(5000);
        double ms = 0;
        last = Scrape(metricsPort, &ms);
        if (last.isEmpty()) {
            stop();
            cost.error = "a scrape of /metrics failed";
            return cost;
        }
        cost.scrapeMs.push_back(ms);
    }
    cost.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // This and the two memory figures need the process alive, as its /proc entries go with it, so
    // they come before stop.
    cost.cpuSeconds = CpuSecondsOf(pid) - cpu0;
    cost.rssKb = StatusKb(pid, "VmRSS");
    cost.peakKb = StatusKb(pid, "VmHWM");
    long long ok = 0, other = 0;
    Requests(last, ok, other);
    // Counters run from serve's start, so the baseline is taken off: 32 before and 352 after make
    // 320 readings.
    cost.readings = ok - ok0;
    cost.failed = other - other0;
    cost.scrapeBytes = last.size();
    Pass(500); // the last states reach the subscriber
    cost.mqttMessages = static_cast<int>(subscriber.Messages().size());
    // Kept without taking off the baseline, to match the message count, which also covers the
    // start-up.
    cost.readingsAll = ok;
    stop();
    return cost;
}

} // namespace kpbench
