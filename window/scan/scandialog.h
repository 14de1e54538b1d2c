#pragma once
// 查找设备: searches the ports that exist and the chosen baud rates for the
// sensor, shows what it finds as it comes, and applies a result to the
// window. The window's port is taken for the search and given back as it
// was: polling pauses meanwhile and goes on at its period afterwards, and the
// dialog's choices are locked while it searches.
#include "link/scan/scanner.h"
#include "window/ui/portloan.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kp {

class FrmMain;

class ScanDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScanDialog(FrmMain& f);
    ~ScanDialog() override;

    // The plan the dialog's choices make (the ports checked, the rates, the sweep).
    ScanPlan Plan() const;
    void SetPorts(const std::vector<ScanPort>& ports); // the ports offered, all checked
    void SetRates(const std::vector<int>& bauds);      // the rates checked
    void SetSweep(bool on);
    void SetReplyTimeoutMs(int ms);

    void StartSearch();
    void CancelSearch();
    bool Searching() const { return scanner_.Running(); }
    const std::vector<ScanHit>& Hits() const { return hits_; }
    // 使用此设备 for hit i: its port and rate selected, txtStationID set, the save action run.
    void UseHit(size_t i);
    // 监视全部: the bus view on the port and rate of hit i with every sensor
    // found there, polling; the search closes.
    void MonitorAll(size_t i);

    Scanner& Engine() { return scanner_; }

signals:
    void SearchFinished(bool cancelled);

private:
    void Found(const ScanHit& hit);
    void Finished(bool cancelled);
    void ShowEstimate();
    void LockChoices(bool locked);

    FrmMain& f_;
    Scanner scanner_;
    std::vector<ScanPort> ports_;
    std::vector<QCheckBox*> portBoxes_;
    std::vector<QCheckBox*> rateBoxes_;
    QCheckBox* sweep_;
    QSpinBox* timeout_;
    QLabel* estimate_;
    QLabel* left_;
    QProgressBar* progress_;
    QPushButton* start_;
    QPushButton* cancel_;
    QPushButton* use_;
    QPushButton* monitor_;
    QTableWidget* results_;
    QWidget* portPanel_;
    std::vector<ScanHit> hits_;
    PortLoan loan_; // the window's port while the search runs
};

} // namespace kp
