#pragma once
// 新传感器编址: new sensors, which all come with the same address, are given
// addresses of their own one at a time on the bus view's line (the
// Commissioner does the work): the installer connects one new sensor, the
// window shows it with its reading, 写入新地址 gives it the next free
// address, which is asked back and read there; then the next sensor. What
// stops it (two sensors answering, a sensor that is not new, an address in
// use, ...) is said in words and in a message box. The bus view's polling
// stops meanwhile, and each sensor addressed joins its list.
#include "link/bus/commission.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kp {

class BusWindow;

class CommissionWindow : public QWidget {
    Q_OBJECT
public:
    explicit CommissionWindow(BusWindow& bus);
    ~CommissionWindow() override;

    // Opens the bus view's line and waits for the first new sensor; false when the line does not open.
    bool Start();
    // 写入新地址: the go for the sensor found.
    void Go();
    void Stop();
    bool Running() const { return engine_.Running(); }
    bool AwaitingGo() const { return engine_.AwaitingGo(); }
    const std::vector<int>& Given() const { return given_; }
    Commissioner& Engine() { return engine_; }

    QSpinBox *spnFrom = nullptr, *spnNext = nullptr;
    QPushButton *cmdStart = nullptr, *cmdGo = nullptr, *cmdStop = nullptr;
    QLabel *lblLine = nullptr, *lblStatus = nullptr;
    QTableWidget* table = nullptr; // the sensors addressed: new address, reading

signals:
    void Addressed(int address);
    void Finished(const kp::CommissionEnd& end);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Waiting(int stillConnected);
    void NewSensor(int from, int to, const Reading& reading);
    void Confirmed(int address, const Reading& reading);
    void Ended(const CommissionEnd& end);
    void ShowStatus(const QString& text, bool good);
    void Lock(bool running);

    BusWindow& bus_;
    Commissioner engine_;
    std::vector<int> given_;
};

// Why commissioning stopped, in the window's words; "" for an end that needs none.
QString CommissionEndText(const CommissionEnd& end, int from);

} // namespace kp
