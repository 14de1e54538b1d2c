#pragma once
// The engines that `serve` feeds, started for a test as child processes on
// free ports of the loopback, in a folder of their own, and stopped by their
// pid: a mosquitto broker (optionally with a password file), and a Prometheus
// server scraping one target every second. The Debian packages mosquitto,
// mosquitto-clients and prometheus provide them.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kptest {

// A port of the loopback that nothing listens on now.
int FreePort();

class Broker {
public:
    // user and password: "" for a broker that takes anyone.
    explicit Broker(const QString& user = {}, const QString& password = {});
    ~Broker();
    bool ok() const { return ok_; }
    int port() const { return port_; }
    // Stops it (SIGTERM) and starts it again on the same port; retained messages are forgotten.
    bool Restart();
    void Stop();

private:
    bool Start();
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    bool ok_ = false;
};

// mosquitto_sub on a topic filter: every message with its topic, as it comes.
class Subscriber {
public:
    Subscriber(int port, const QString& filter, const QString& user = {}, const QString& password = {});
    ~Subscriber();
    // Lines "TOPIC PAYLOAD" received so far.
    QStringList Messages();

private:
    QProcess process_;
    QString buffer_;
    QStringList messages_;
};

class Prometheus {
public:
    // Scrapes http://127.0.0.1:targetPort/metrics every second.
    explicit Prometheus(int targetPort);
    ~Prometheus();
    bool ok() const { return ok_; }
    // The instant vector of a PromQL query, as JSON text ("" when it failed).
    QByteArray Query(const QString& promql);

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    bool ok_ = false;
};

// An HTTP GET of a local URL: the status and the body; status 0 when nothing answered.
struct HttpResponse {
    int status = 0;
    QByteArray body;
};
HttpResponse HttpGet(const QString& url, int timeoutMs = 5000);

} // namespace kptest
