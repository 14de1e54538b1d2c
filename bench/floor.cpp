/*
 * Sends a fixed measurement request over a serial port, shows the reply in a few plain widgets and
 * times the way from the request to the paint. Request starts an exchange, ReadyRead gathers the
 * reply and sets the texts, and eventFilter notes the paint that follows. Query waits for that
 * paint, while Poll sends on a timer and counts the readings shown. The flags awaiting_ and
 * waitingPaint_ tie these steps together, all of them driven by the event loop.
 */
#include "floor.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPixmap>
#include <QPlainTextEdit>

#include <termios.h>

namespace kpbench {

namespace {

const char kRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, static_cast<char>(0xCB)};
constexpr int kReplyLength = 11;
constexpr int kFrameMs = 16;

QPixmap Lamp(const QColor& colour) {
    QPixmap p(16, 16);
    p.fill(colour);
    return p;
}

// Joins two bytes, high byte first: 0x09 and 0x2E give 0x092E, which is 2350. The casts to uint8_t
// keep a byte above 0x7F from being sign-extended.
unsigned Word(const QByteArray& b, int at) {
    return static_cast<unsigned>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}

} // namespace

Floor::Floor(const QString& device, bool vmin) {
    setWindowTitle("floor");
    resize(420, 160);
    for (int i = 0; i < 3; ++i) {
        values_[i] = new QLineEdit(this);
        values_[i]->setGeometry(10 + 130 * i, 10, 120, 24);
        values_[i]->setAlignment(Qt::AlignCenter);
    }
    reply_ = new QPlainTextEdit(this);
    reply_->setGeometry(10, 44, 400, 44);
    counter_ = new QLabel("0", this);
    counter_->setGeometry(10, 100, 120, 20);
    lampOff_ = new QLabel(this);
    lampOff_->setPixmap(Lamp(Qt::red));
    lampOff_->setGeometry(150, 100, 16, 16);
    lampOn_ = new QLabel(this);
    lampOn_->setPixmap(Lamp(Qt::green));
    lampOn_->setGeometry(150, 100, 16, 16);
    // Both lamps lie at the same place, so the one raised last is the one seen; the first reply
    // brings up the other.
    lampOff_->raise();

    port_.setPortName(device);
    port_.setBaudRate(9600);
    if (!port_.open(QIODevice::ReadWrite)) {
        error_ = device.toStdString() + ": " + port_.errorString().toStdString();
        return;
    }
    // Set after the port is open, because the settings are changed through its descriptor. With
    // VTIME 0 no timer between bytes cuts the wait for the 11 bytes short.
    if (vmin) {
        termios tio;
        const int fd = static_cast<int>(port_.handle());
        if (::tcgetattr(fd, &tio) != 0) {
            error_ = "tcgetattr failed";
            return;
        }
        tio.c_cc[VMIN] = kReplyLength;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    connect(&port_, &QSerialPort::readyRead, this, &Floor::ReadyRead);
    // Done when the reply box is painted: setPlainText repaints it every
    // time, and the value boxes, whose texts rarely change, are painted in
    // the same pass when they do.
    watched_ = {reply_->viewport()};
    for (QWidget* w : watched_)
        w->installEventFilter(this);
    guard_.setSingleShot(true);
    connect(&guard_, &QTimer::timeout, &loop_, &QEventLoop::quit);
    show();
    // Query spaces its request from lastPaint_, so the window must have been painted once before
    // the first query.
    while (lastPaint_ == Clock::time_point{})
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    // An untimed first exchange, which also turns a silent line into an error here rather than in
    // the measurement.
    if (!Query(2000)) error_ = "no reply to the first query";
}

Floor::~Floor() = default;

// Drops what is left of an earlier reply, so that the offsets in ReadyRead count from the start of
// the new one.
void Floor::Request() {
    got_.clear();
    awaiting_ = true;
    port_.write(kRequest, sizeof kRequest);
    port_.flush();
}

void Floor::ReadyRead() {
    got_ += port_.readAll();
    // Returns until the reply is complete; bytes that come with no request pending are kept only
    // until the next Request clears them.
    if (!awaiting_ || got_.size() < kReplyLength) return;
    awaiting_ = false;
    // The data starts at byte 3, after address, function and byte count. The second and third
    // values come in hundredths: 2350 is shown as 23.50.
    values_[0]->setText(QString::number(Word(got_, 3)));
    values_[1]->setText(QString::number(Word(got_, 5) / 100.0, 'f', 2));
    values_[2]->setText(QString::number(Word(got_, 7) / 100.0, 'f', 2));
    reply_->setPlainText(got_.toHex(' ').toUpper());
    counter_->setNum(++readings_);
    lampOn_->raise();
}

// Sees a paint event before the widget handles it, so the time taken is that of the paint's start.
// It returns false throughout, as true would swallow the event and leave the box unpainted.
bool Floor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint) return false;
    lastPaint_ = Clock::now();
    // A paint that comes before the reply shows old text and must not end the query.
    if (!waitingPaint_ || awaiting_) return false;
    for (size_t i = 0; i < watched_.size(); ++i)
        if (watched_[i] == watched) paintedMask_ |= 1u << i;
    // Each watched widget has one bit; with the single one watched here the full mask is (1 << 1)
    // - 1 = 1.
    if (paintedMask_ == (1u << watched_.size()) - 1) {
        painted_ = lastPaint_;
        waitingPaint_ = false;
        loop_.quit();
    }
    return false;
}

// Waits until 17 ms have passed since the last paint, so that the next one is not held back by it:
// after 5 ms it idles for 12 more. The clock starts after that wait.
std::optional<Clock::duration> Floor::Query(int timeoutMs) {
    const auto sincePaint = Clock::now() - lastPaint_;
    if (sincePaint < std::chrono::milliseconds(kFrameMs + 1))
        BenchWindow::Idle(static_cast<int>(
            kFrameMs + 1 - std::chrono::duration_cast<std::chrono::milliseconds>(sincePaint).count()));
    waitingPaint_ = true;
    paintedMask_ = 0;
    guard_.start(timeoutMs);
    const Clock::time_point sent = Clock::now();
    Request();
    // Entered only if the paint is still to come, because a quit() called before exec() would have
    // no effect.
    if (waitingPaint_) loop_.exec();
    guard_.stop();
    if (waitingPaint_) {
        // Cleared after a timeout, so that a late paint is not taken for the end of this query.
        waitingPaint_ = false;
        return std::nullopt;
    }
    return painted_ - sent;
}

int Floor::Poll(int periodMs, int polls) {
    const int before = readings_;
    QEventLoop loop;
    QTimer tick, quiet;
    tick.setInterval(periodMs);
    quiet.setSingleShot(true);
    int sent = 0;
    connect(&tick, &QTimer::timeout, &loop, [&] {
        // Checked before awaiting_, so the tick after the last request starts the 300 ms of quiet
        // even with its reply still on the way. That time lets the last reading be counted.
        if (sent == polls) {
            tick.stop();
            quiet.start(300);
            return;
        }
        if (awaiting_) return; // one request at a time, as the window's polling
        ++sent;
        Request();
    });
    connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start();
    loop.exec();
    return readings_ - before;
}

} // namespace kpbench
