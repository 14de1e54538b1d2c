/*
 * Runs mosquitto, mosquitto_sub and prometheus as children of the test and reaches them over the
 * loopback. Broker and Prometheus each take a free port, write a configuration into their own
 * temporary folder, start the program and block until it answers or the wait runs out, leaving the
 * result in ok_. Subscriber gathers what its child prints, and HttpGet serves both the readiness
 * check and the queries. Each destructor ends its child through StopProcess.
 */
#include "harness/engines.h"

#include "harness/wait.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <pwd.h>
#include <unistd.h>

namespace kptest {

namespace {

bool Listening(int port) {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", static_cast<quint16>(port));
    return s.waitForConnected(200);
}

// Asks with SIGTERM, and kills only after five seconds without an exit; a process that is not
// running is left alone.
void StopProcess(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

// Port 0 makes the system choose. The port is released when server goes out of scope, so it stays
// free only until someone else takes it; use it soon.
int FreePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

Broker::Broker(const QString& user, const QString& password) {
    port_ = FreePort();
    QFile conf(dir_.filePath("mosquitto.conf"));
    conf.open(QIODevice::WriteOnly);
    // Started as root, mosquitto would become the user mosquitto, who cannot read our folder.
    const passwd* self = getpwuid(geteuid());
    conf.write(QString("listener %1 127.0.0.1\npersistence false\nuser %2\n")
                   .arg(port_)
                   .arg(self ? self->pw_name : "root")
                   .toUtf8());
    if (user.isEmpty()) {
        conf.write("allow_anonymous true\n");
    } else {
        QProcess passwd;
        passwd.start("mosquitto_passwd", {"-c", "-b", dir_.filePath("passwords"), user, password});
        passwd.waitForFinished(10000);
        conf.write(
            QString("allow_anonymous false\npassword_file %1\n").arg(dir_.filePath("passwords")).toUtf8());
    }
    // Closing writes the buffered text out; the broker must find the whole file when it starts.
    conf.close();
    ok_ = Start();
}

Broker::~Broker() {
    StopProcess(process_);
}

bool Broker::Start() {
    // Its log goes to a file: a pipe nobody reads would fill and stop it.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(dir_.filePath("log"), QIODevice::Append);
    process_.start("mosquitto", {"-c", dir_.filePath("mosquitto.conf")});
    if (!process_.waitForStarted(5000)) return false;
    // An early exit ends the wait at once instead of after ten seconds; the second test then tells
    // that exit from a broker that accepts connections.
    return WaitUntil([&] { return Listening(port_) || process_.state() == QProcess::NotRunning; }, 10000) &&
           process_.state() == QProcess::Running;
}

bool Broker::Restart() {
    StopProcess(process_);
    ok_ = Start();
    return ok_;
}

void Broker::Stop() {
    StopProcess(process_);
}

Subscriber::Subscriber(int port, const QString& filter, const QString& user, const QString& password) {
    QStringList args{"-h", "127.0.0.1", "-p", QString::number(port), "-t", filter, "-v", "-q", "1"};
    if (!user.isEmpty()) args << "-u" << user << "-P" << password;
    process_.start("mosquitto_sub", args);
    // Waits for the process only, not for the subscription to be made at the broker.
    process_.waitForStarted(5000);
}

Subscriber::~Subscriber() {
    StopProcess(process_);
}

QStringList Subscriber::Messages() {
    buffer_ += QString::fromUtf8(process_.readAllStandardOutput());
    while (true) {
        // Only whole lines are moved: of "a 1", a newline and "b", the message "a 1" is taken and
        // "b" stays in buffer_ for the next call.
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0) break;
        messages_ << buffer_.left(end);
        buffer_.remove(0, end + 1);
    }
    return messages_;
}

Prometheus::Prometheus(int targetPort) {
    port_ = FreePort();
    QFile conf(dir_.filePath("prometheus.yml"));
    conf.open(QIODevice::WriteOnly);
    conf.write(QString("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                       "scrape_configs:\n  - job_name: kp7316\n    static_configs:\n"
                       "      - targets: ['127.0.0.1:%1']\n")
                   .arg(targetPort)
                   .toUtf8());
    conf.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(dir_.filePath("log"));
    process_.start("prometheus", {"--config.file=" + dir_.filePath("prometheus.yml"),
                                  "--storage.tsdb.path=" + dir_.filePath("data"),
                                  QString("--web.listen-address=127.0.0.1:%1").arg(port_)});
    // Each probe may take 500 ms; a refused connection gives status 0, so the wait goes on until a
    // 200 or for thirty seconds.
    ok_ = process_.waitForStarted(5000) &&
          WaitUntil(
              [&] { return HttpGet(QString("http://127.0.0.1:%1/-/ready").arg(port_), 500).status == 200; },
              30000);
}

Prometheus::~Prometheus() {
    StopProcess(process_);
}

QByteArray Prometheus::Query(const QString& promql) {
    QUrl url(QString("http://127.0.0.1:%1/api/v1/query").arg(port_));
    QUrlQuery q;
    q.addQueryItem("query", promql);
    url.setQuery(q);
    const HttpResponse r = HttpGet(url.toString());
    return r.status == 200 ? r.body : QByteArray();
}

HttpResponse HttpGet(const QString& url, int timeoutMs) {
    QNetworkAccessManager net;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = net.get(request);
    // A local event loop makes the call synchronous. A timeout aborts the reply, which also emits
    // finished, so the loop ends either way.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResponse r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    reply->deleteLater();
    return r;
}

} // namespace kptest
