// kp7316-cli serve against the engines it feeds, each started by the test:
// a mosquitto broker subscribed to with mosquitto_sub, a Prometheus server
// scraping /metrics and asked through its HTTP API, and simulated buses on
// socat lines; then what goes wrong on the way (a broker that restarts or
// refuses the password, a port that goes away, a configuration that does
// not read).
#include "clirun.h"

#include "harness/engines.h"
#include "harness/simline.h"
#include "harness/wait.h"

#include <QJsonArray>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <set>

namespace {

using clitest::Cli;
using clitest::Result;

// A serve process: started with its arguments, stopped by SIGTERM.
class Serve {
public:
    explicit Serve(const QStringList& args, const QString& program = clitest::kCli,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(env);
        process_.start(program, QStringList{"serve"} + args);
        process_.waitForStarted(5000);
    }
    ~Serve() { Stop(); }
    // What it has written to standard error so far.
    QString Log() {
        log_ += QString::fromUtf8(process_.readAllStandardError());
        return log_;
    }
    bool Running() const { return process_.state() == QProcess::Running; }
    // SIGTERM, then the exit status (-1 when it did not end by itself).
    int Stop() {
        if (process_.state() == QProcess::NotRunning) return exit_;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
            return exit_ = -1;
        }
        Log();
        return exit_ = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
    QString log_;
    int exit_ = -1;
};

// The samples of a /metrics body: "name{labels}" to its value.
std::map<QString, double> Samples(const QByteArray& body) {
    std::map<QString, double> out;
    for (const QByteArray& line : body.split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype space = line.lastIndexOf(' ');
        out[QString::fromUtf8(line.left(space))] = line.mid(space + 1).toDouble();
    }
    return out;
}

QString MetricsUrl(int port) {
    return QString("http://127.0.0.1:%1/metrics").arg(port);
}

std::map<QString, double> Scrape(int port) {
    return Samples(kptest::HttpGet(MetricsUrl(port)).body);
}

QString Sample(const char* name, const QString& port, int address, const char* result = nullptr) {
    QString s = QString("%1{port=\"%2\",address=\"%3\"").arg(name, port).arg(address);
    if (result) s += QString(",result=\"%1\"").arg(result);
    return s + "}";
}

// A sample's value; -1 when there is none.
double Value(const std::map<QString, double>& samples, const QString& key) {
    const auto it = samples.find(key);
    return it == samples.end() ? -1 : it->second;
}

double OkCount(const std::map<QString, double>& samples, const QString& port, int address) {
    return Value(samples, Sample("kp7316_requests_total", port, address, "ok"));
}

// The k-th sensor of a fixed simulator (from 0) reads k x 100 lx, k x 0.50 degC and k x 1.00 %RH more.
double Lux(int k) {
    return 1234 + 100 * k;
}
double Celsius(int k) {
    return 23.5 + 0.5 * k;
}
double Percent(int k) {
    return 45.2 + k;
}

struct Bus {
    kptest::ProgramDir dir;
    std::unique_ptr<kptest::SimLine> sim;
    explicit Bus(const QString& addresses, int com = 3, const QString& programDir = {}) {
        kptest::SimOptions o;
        o.addresses = addresses;
        o.com = com;
        o.baud = 0; // no pacing: rounds come quickly, what is tested is what arrives
        sim = std::make_unique<kptest::SimLine>(programDir.isEmpty() ? dir.qpath() : programDir, o);
    }
    bool ok() const { return sim->ok(); }
    QString port() const { return sim->portPath(); }
};

// The messages of mosquitto_sub -v, by topic, in their order.
std::map<QString, QStringList> ByTopic(const QStringList& messages) {
    std::map<QString, QStringList> out;
    for (const QString& m : messages) {
        const qsizetype space = m.indexOf(' ');
        out[m.left(space)] << m.mid(space + 1);
    }
    return out;
}

// The topic level of a port: its bytes but letters, digits, '.', '-' and '_' as '_', none leading.
QString Level(const QString& port) {
    QString level;
    for (const char c : port.toUtf8())
        level += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    while (level.startsWith('_'))
        level.remove(0, 1);
    return level;
}

TEST(ServeMqtt, EveryReadingOfTheBusArrivesOnceAsJson) {
    kptest::Broker broker;
    ASSERT_TRUE(broker.ok());
    Bus bus("1-3");
    ASSERT_TRUE(bus.ok());
    kptest::Subscriber sub(broker.port(), "site/#");
    const int metrics = kptest::FreePort();
    Serve serve({"--port", bus.port(), "--address", "1-3", "--interval", "100", "--metrics",
                 QString("127.0.0.1:%1").arg(metrics), "--mqtt",
                 QString("mqtt://127.0.0.1:%1/site").arg(broker.port())});
    const QString topic = "site/" + Level(bus.port()) + "/%1/state";

    ASSERT_TRUE(kptest::WaitUntil(
        [&] {
            const auto t = ByTopic(sub.Messages());
            for (int a = 1; a <= 3; ++a)
                if (!t.count(topic.arg(a)) || t.at(topic.arg(a)).size() < 5) return false;
            return true;
        },
        20000))
        << serve.Log().toStdString();

    // The sensors fall silent: no reading is taken any more, and every one taken must have arrived, once.
    bus.sim->KillSimulator();
    std::map<QString, double> samples;
    ASSERT_TRUE(kptest::WaitUntil(
        [&] {
            samples = Scrape(metrics);
            return Value(samples, Sample("kp7316_requests_total", bus.port(), 3, "timeout")) >= 1;
        },
        10000));
    std::map<QString, QStringList> topics;
    ASSERT_TRUE(kptest::WaitUntil(
        [&] {
            topics = ByTopic(sub.Messages());
            for (int a = 1; a <= 3; ++a)
                if (topics[topic.arg(a)].size() < OkCount(samples, bus.port(), a)) return false;
            return true;
        },
        10000));
    for (int a = 1; a <= 3; ++a) {
        const QStringList& states = topics[topic.arg(a)];
        EXPECT_EQ(states.size(), OkCount(samples, bus.port(), a)) << "address " << a;
        std::set<QString> times;
        for (const QString& json : states) {
            QJsonParseError error{};
            const QJsonObject o = QJsonDocument::fromJson(json.toUtf8(), &error).object();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
            EXPECT_EQ(o.value("address").toInt(), a);
            EXPECT_EQ(o.value("port").toString(), bus.port());
            EXPECT_EQ(o.value("illuminance_lx").toDouble(), Lux(a - 1));
            EXPECT_DOUBLE_EQ(o.value("temperature_c").toDouble(), Celsius(a - 1));
            EXPECT_DOUBLE_EQ(o.value("humidity_rh").toDouble(), Percent(a - 1));
            EXPECT_TRUE(o.value("rtt_ms").isDouble());
            EXPECT_TRUE(times.insert(o.value("time").toString()).second) << "twice: " << json.toStdString();
        }
    }
    EXPECT_EQ(topics["site/status"].value(0), "online");

    // Going, it says so on its availability topic.
    EXPECT_EQ(serve.Stop(), 0);
    EXPECT_TRUE(
        kptest::WaitUntil([&] { return ByTopic(sub.Messages())["site/status"].endsWith("offline"); }));
}

TEST(ServeMqtt, ARefusedPasswordIsToldOnceAndABrokerRestartIsSurvived) {
    kptest::Broker broker("kp7316", "right one");
    ASSERT_TRUE(broker.ok());
    Bus bus("1");
    ASSERT_TRUE(bus.ok());
    const QString url = QString("mqtt://kp7316@127.0.0.1:%1/site").arg(broker.port());
    const int metrics = kptest::FreePort();
    const QStringList args{"--port", bus.port(), "--interval", "100",
                           "--mqtt", url,        "--metrics",  QString("127.0.0.1:%1").arg(metrics)};

    {
        // The wrong password: said once, and the line is polled on.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KP7316_MQTT_PASSWORD", "wrong one");
        Serve serve(args, clitest::kCli, env);
        const QString refused = "the broker refused the user name or password";
        ASSERT_TRUE(kptest::WaitUntil([&] { return serve.Log().contains(refused); }, 15000))
            << serve.Log().toStdString();
        // Its back-off tries again after a second; by then many rounds went by.
        ASSERT_TRUE(kptest::WaitUntil([&] { return OkCount(Scrape(metrics), bus.port(), 1) >= 30; }, 15000));
        EXPECT_EQ(serve.Log().count(refused), 1) << serve.Log().toStdString();
        EXPECT_EQ(serve.Stop(), 0);
    }

    // The right one, from a file; the broker restarts under it.
    QTemporaryDir dir;
    QFile file(dir.filePath("mqtt.pass"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("right one\n");
    file.close();
    kptest::Subscriber before(broker.port(), "site/#", "kp7316", "right one");
    Serve serve(args + QStringList{"--mqtt-password-file", file.fileName()});
    const QString topic = "site/" + Level(bus.port()) + "/1/state";
    ASSERT_TRUE(kptest::WaitUntil([&] { return ByTopic(before.Messages())[topic].size() >= 3; }, 15000))
        << serve.Log().toStdString();
    ASSERT_TRUE(broker.Restart());
    kptest::Subscriber after(broker.port(), "site/#", "kp7316", "right one");
    ASSERT_TRUE(kptest::WaitUntil([&] { return ByTopic(after.Messages())[topic].size() >= 3; }, 30000))
        << serve.Log().toStdString();
    EXPECT_TRUE(serve.Log().contains("the connection was lost")) << serve.Log().toStdString();
    EXPECT_EQ(serve.Log().count(": connected, topics site/"), 2);
    EXPECT_EQ(OkCount(Scrape(metrics), bus.port(), 1) >= 6, true) << "the counters go on";
    EXPECT_EQ(serve.Stop(), 0);
}

// The instant vector of a PromQL query: each series' labels and value.
struct Series {
    QJsonObject labels;
    double value = 0;
};
std::vector<Series> Query(kptest::Prometheus& prometheus, const QString& promql) {
    const QJsonObject o = QJsonDocument::fromJson(prometheus.Query(promql)).object();
    std::vector<Series> out;
    for (const QJsonValue& r : o.value("data").toObject().value("result").toArray())
        out.push_back({r.toObject().value("metric").toObject(),
                       r.toObject().value("value").toArray().at(1).toString().toDouble()});
    return out;
}

TEST(ServePrometheus, TheThreeReadingsOfThreeSensorsThroughTheQueryApiAndARestartIsOneReset) {
    Bus bus("1-3");
    ASSERT_TRUE(bus.ok());
    const int metrics = kptest::FreePort();
    const QStringList args{"--port",     bus.port(), "--address", "1-3",
                           "--interval", "200",      "--metrics", QString("127.0.0.1:%1").arg(metrics)};
    auto serve = std::make_unique<Serve>(args);
    kptest::Prometheus prometheus(metrics);
    ASSERT_TRUE(prometheus.ok());

    // The exposition as Prometheus's own linter reads it.
    ASSERT_TRUE(kptest::WaitUntil([&] { return OkCount(Scrape(metrics), bus.port(), 3) >= 1; }, 10000));
    QProcess promtool;
    promtool.start("promtool", {"check", "metrics"});
    promtool.write(kptest::HttpGet(MetricsUrl(metrics)).body);
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(10000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().toStdString();

    const struct {
        const char* name;
        double (*expected)(int);
    } readings[] = {{"kp7316_illuminance_lux", Lux},
                    {"kp7316_temperature_celsius", Celsius},
                    {"kp7316_humidity_percent", Percent}};
    for (const auto& r : readings) {
        std::vector<Series> series;
        ASSERT_TRUE(
            kptest::WaitUntil([&] { return (series = Query(prometheus, r.name)).size() == 3; }, 30000))
            << r.name;
        for (const Series& s : series) {
            const int address = s.labels.value("address").toString().toInt();
            EXPECT_EQ(s.labels.value("port").toString(), bus.port());
            EXPECT_DOUBLE_EQ(s.value, r.expected(address - 1)) << r.name << " of address " << address;
        }
    }
    const QString resets = "resets(kp7316_requests_total{result=\"ok\"}[5m])";
    std::vector<Series> counted = Query(prometheus, resets);
    ASSERT_EQ(counted.size(), 3u);
    for (const Series& s : counted)
        EXPECT_EQ(s.value, 0);

    // The exporter restarts: once reset each counter, and scraped again.
    serve.reset();
    serve = std::make_unique<Serve>(args);
    ASSERT_TRUE(kptest::WaitUntil(
        [&] {
            counted = Query(prometheus, resets);
            return counted.size() == 3 && counted[0].value == 1 && counted[1].value == 1 &&
                   counted[2].value == 1;
        },
        30000))
        << serve->Log().toStdString();
    EXPECT_EQ(Query(prometheus, "up{job=\"kp7316\"}").at(0).value, 1);
}

TEST(ServeLines, APortThatGoesAwayIsToldAndTheOtherLinesAreServedOn) {
    clitest::CopiedCli cli;
    auto a = std::make_unique<Bus>("1-2", 3, cli.dir.qpath());
    Bus b("1", 4, cli.dir.qpath());
    ASSERT_TRUE(a->ok() && b.ok());
    const int metrics = kptest::FreePort();
    QTemporaryDir dir;
    QFile conf(dir.filePath("site.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QString("interval = 100\ntimeout = 200\nmetrics = 127.0.0.1:%1\n\n"
                       "[line a]\nport = COM3\naddress = 1-2\n\n[line b]\nport = COM4\n")
                   .arg(metrics)
                   .toUtf8());
    conf.close();
    Serve serve({"--config", conf.fileName()}, cli.program);
    ASSERT_TRUE(kptest::WaitUntil(
        [&] {
            const auto s = Scrape(metrics);
            return OkCount(s, "COM3", 2) >= 1 && OkCount(s, "COM4", 1) >= 1;
        },
        10000))
        << serve.Log().toStdString();
    EXPECT_EQ(kptest::HttpGet(QString("http://127.0.0.1:%1/healthz").arg(metrics)).status, 200);

    // Line a's device disappears.
    a->sim->ClosePty();
    ASSERT_TRUE(kptest::WaitUntil(
        [&] { return Value(Scrape(metrics), "kp7316_line_up{port=\"COM3\"}") == 0; }, 10000))
        << serve.Log().toStdString();
    EXPECT_TRUE(kptest::WaitUntil([&] {
        return serve.Log().contains(QRegularExpression("line a \\(COM3\\): .*; trying again every 5 s"));
    })) << serve.Log().toStdString();
    const double bBefore = OkCount(Scrape(metrics), "COM4", 1);
    ASSERT_TRUE(
        kptest::WaitUntil([&] { return OkCount(Scrape(metrics), "COM4", 1) >= bBefore + 10; }, 10000));
    const std::map<QString, double> down = Scrape(metrics);
    EXPECT_EQ(down.count(Sample("kp7316_illuminance_lux", "COM3", 1)), 0u)
        << "no reading of a line not there";
    EXPECT_EQ(down.count(Sample("kp7316_illuminance_lux", "COM4", 1)), 1u);
    const kptest::HttpResponse health = kptest::HttpGet(QString("http://127.0.0.1:%1/healthz").arg(metrics));
    EXPECT_EQ(health.status, 503);
    EXPECT_TRUE(health.body.contains("COM3: not open")) << health.body.toStdString();

    // It comes back as COM3: the line is opened again and read on.
    a.reset();
    a = std::make_unique<Bus>("1-2", 3, cli.dir.qpath());
    ASSERT_TRUE(a->ok());
    const double aBefore = OkCount(down, "COM3", 1);
    ASSERT_TRUE(kptest::WaitUntil([&] { return OkCount(Scrape(metrics), "COM3", 1) > aBefore; }, 15000))
        << serve.Log().toStdString();
    EXPECT_EQ(serve.Log().count("line a (COM3): open"), 2);
    EXPECT_TRUE(serve.Running());
}

TEST(ServeConfig, MistakesAreToldWithTheirPlaceAndNothingStarts) {
    QTemporaryDir dir;
    const struct {
        const char* text;
        std::vector<const char*> errors;
    } cases[] = {
        {"metrics = 127.0.0.1:9\n[line a]\nport = /dev/null\nbaud = 9601\naddress = 1,0\n",
         {":4: baud: \"9601\" is not 4800, 9600, 14400 or 19200",
          ":5: address: 0 is not a device address (1 to 249)"}},
        {"interval = 10\ncolour = red\n[line]\nport = COM1\n[zone b]\n",
         {":1: interval: \"10\" is not a whole number from 50 to 60000", ":2: unknown key \"colour\"",
          ":3: the line has no name", ":5: \"[zone b]\" is not a section [line NAME]"}},
        {"metrics = localhost:9731\nmqtt = mqtt://user:secret@broker/site\n[line a]\nport = COM3\nport = "
         "COM4\n",
         {":1: metrics: \"localhost\" is not an IP address", ":2: mqtt: a password in the URL would be seen",
          ":5: port is given twice"}},
        {"metrics = 127.0.0.1:9731\n[line a]\nbaud = 9600\n", {": the line \"a\" has no port"}},
        {"metrics = 127.0.0.1:9731\n[line a]\nport = COM3\n[line b]\nport = com3\n",
         {"the line \"b\": com3 is polled by another line already"}},
        {"[line a]\nport = /dev/ttyUSB0\n", {"nowhere to send the readings"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        QFile f(dir.filePath(QString("bad%1.conf").arg(++n)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.text);
        f.close();
        const Result r = Cli({"serve", "--config", f.fileName()});
        EXPECT_EQ(r.exitCode, 2) << c.text;
        for (const char* e : c.errors)
            EXPECT_TRUE(r.err.contains(e)) << "missing \"" << e << "\" in:\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }

    // The command line's own.
    const struct {
        QStringList args;
        const char* error;
    } usage[] = {
        {{"--port", "/dev/null", "serve"}, "nowhere to send the readings"},
        {{"--port", "/dev/null", "--metrics", "9731", "serve"}, "--metrics: \"9731\" is not HOST:PORT"},
        {{"--port", "/dev/null", "--mqtt", "http://broker/site", "serve"},
         "--mqtt: \"http://broker/site\" is not"},
        {{"--port", "/dev/null", "--mqtt", "mqtt://broker", "serve"}, "names no topic prefix"},
        {{"--port", "/dev/null", "--metrics", ":9731", "--format", "json", "serve"},
         "serve takes no --retries"},
        {{"--port", "/dev/null", "--metrics", ":9731", "read"}, "are options of serve"},
        {{"--config", dir.filePath("none.conf"), "serve"}, "none.conf: cannot be read"},
        {{"--config", dir.filePath("none.conf"), "--address", "2", "serve"}, "go with --port"},
    };
    for (const auto& u : usage) {
        const Result r = Cli(u.args);
        EXPECT_EQ(r.exitCode, 2) << u.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(u.error)) << r.err.toStdString();
    }

    // A metrics address in use: said, and nothing is served.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const Result inUse =
        Cli({"--port", "/dev/null", "--metrics", QString("127.0.0.1:%1").arg(taken.serverPort()), "serve"});
    EXPECT_EQ(inUse.exitCode, 2);
    EXPECT_TRUE(inUse.err.contains("cannot listen on")) << inUse.err.toStdString();

    // serve is kp7316-serve's, run from beside kp7316-cli; it runs nothing else.
    kptest::ProgramDir alone;
    const QString cli = alone.qpath() + "/kp7316-cli";
    ASSERT_TRUE(QFile::copy(clitest::kCli, cli));
    QFile::setPermissions(cli, QFile::permissions(clitest::kCli));
    const Result missing = Cli({"--port", "/dev/null", "--metrics", ":9731", "serve"}, cli);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err.trimmed(),
              "kp7316-cli serve: cannot run " + alone.qpath() + "/kp7316-serve: No such file or directory");
    const Result other = Cli({"--port", "/dev/null", "read"}, KP_BIN_DIR "/kp7316-serve");
    EXPECT_EQ(other.exitCode, 2);
    EXPECT_TRUE(other.err.contains("the others are kp7316-cli's")) << other.err.toStdString();
}

} // namespace
