#pragma once
// The floor: the cheapest Qt Widgets program that shows per reading what the
// window shows. It writes the measurement request with QSerialPort, reads
// the 11-byte reply, sets three QLineEdit texts, replaces the hex line of a
// QPlainTextEdit, updates a counter QLabel and brings a lamp to the front,
// and lets Qt paint; the next request a frame later, or on a fixed period.
// With vmin the driver is asked for the whole reply at once (termios VMIN
// 11), which the window cannot do, not knowing a reply's length beforehand.
#include "window.h"

#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kpbench {

class Floor : public QWidget {
public:
    Floor(const QString& device, bool vmin);
    ~Floor() override;
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // As BenchWindow::Query: a frame after the last paint, from just before
    // the request is written until the values and the reply are painted.
    std::optional<Clock::duration> Query(int timeoutMs = 1000);
    // Requests every periodMs until `polls` went out; the readings shown.
    int Poll(int periodMs, int polls);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Request();
    void ReadyRead();

    QSerialPort port_;
    QLineEdit* values_[3] = {};
    QPlainTextEdit* reply_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* lampOn_ = nullptr;
    QLabel* lampOff_ = nullptr;
    std::string error_;

    QByteArray got_;
    bool awaiting_ = false;
    int readings_ = 0;
    bool waitingPaint_ = false;
    unsigned paintedMask_ = 0;
    std::vector<QWidget*> watched_;
    Clock::time_point painted_{}, lastPaint_{};
    QEventLoop loop_;
    QTimer guard_;
};

} // namespace kpbench
