#pragma once
// 总线监视: the sensors of one line (a bus) in a table, polled round-robin
// at a period on a request/reply client of the view's own, on the port and
// rate picked here. A port that the main window holds is lent to the view
// while it polls (PortLoan: the window's polling pauses and its port is
// closed, and both are given back as they were when polling stops or this
// window closes). Beside the table: the recording of every sensor's readings
// into one CSV file (with the address column) and the trend, which shows one
// sensor or overlays several, both through the trend window on this view's
// link monitor; and the commissioning of new sensors (新传感器编址).
#include "link/bus/buspoller.h"
#include "link/client/client.h"
#include "link/scan/scanner.h"
#include "window/ui/portloan.h"

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kp {

class CommissionWindow;
class FrmMain;
class TrendWindow;

class BusWindow : public QWidget {
    Q_OBJECT
public:
    // The table's columns.
    enum Column { kAddress, kLux, kTemperature, kHumidity, kResult, kRoundTrip, kAnswered, kColumns };

    // A window of its own that belongs to the main window.
    explicit BusWindow(FrmMain& f);
    ~BusWindow() override;

    // The ports offered: those that exist (COM1 to COM16 and the COMn entries).
    void SetPorts(const std::vector<ScanPort>& ports);
    // The line and its sensors, as the search found them: the port (added to
    // the list when it is not in it), the rate and the addresses.
    void SetLine(const ScanPort& port, int baud, const std::vector<int>& addresses);
    void SetAddresses(const std::vector<int>& addresses);
    // The addresses typed, each once in their order; nothing when the text is no list.
    std::optional<std::vector<int>> TypedAddresses() const;

    // Opens the chosen port (lent by the main window when it holds it) at the
    // chosen rate; false with the reason shown (lblStatus and a message box).
    bool OpenLine();
    // Closes the line and gives a lent port back.
    void CloseLine();
    bool LineOpen() const { return client_.IsOpen(); }
    // The name of the chosen port ("COM3") and its device.
    std::string PortName() const;
    std::string PortDevice() const;
    int Baud() const;

    // Polls the typed addresses on the chosen line; false when it cannot.
    bool StartPolling();
    void StopPolling();
    bool Polling() const { return poller_.Running(); }

    // Every sensor's readings into one CSV (the trend window's recording).
    bool StartRecording(const QString& path);
    void StopRecording();
    bool Recording() const;
    uint64_t RowsWritten() const;

    TrendWindow* Trends() const { return trend_; }
    void OpenTrends();
    CommissionWindow* Commissioning() const { return commission_; }
    void OpenCommissioning();

    Client& LineClient() { return client_; }
    BusPoller& Poller() { return poller_; }
    // The row of an address in the table, -1 when it has none.
    int RowOf(int address) const;
    // Shows a text in lblStatus, green for good news and red otherwise.
    void ShowStatus(const QString& text, bool good);
    // A message box through the main window's boxes, after the handler that found it.
    void Tell(const QString& text);

    // The controls.
    QComboBox *cboPort = nullptr, *cboBaud = nullptr;
    QLineEdit* txtAddresses = nullptr;
    QSpinBox *spnPeriod = nullptr, *spnTimeout = nullptr;
    QPushButton *cmdStart = nullptr, *cmdStop = nullptr;
    QPushButton *cmdStartRecord = nullptr, *cmdStopRecord = nullptr;
    QPushButton *cmdTrend = nullptr, *cmdCommission = nullptr;
    QLabel *lblStatus = nullptr, *lblFile = nullptr, *lblRows = nullptr;
    QTableWidget* table = nullptr;

signals:
    void PollingChanged(bool polling);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void Polled(int address, const Exchanged& e, const std::optional<Reading>& reading);
    void FillRows(const std::vector<int>& addresses);
    void SetCell(int row, int column, const QString& text);
    void LockLine(bool locked);
    void ShowRecording();
    void ChooseRecordFile();
    TrendWindow& EnsureTrends();

    FrmMain& f_;
    Client client_;
    BusPoller poller_;
    PortLoan loan_;
    std::vector<ScanPort> ports_;
    std::map<int, int> rows_; // address -> table row
    TrendWindow* trend_ = nullptr;
    CommissionWindow* commission_ = nullptr;
};

} // namespace kp
