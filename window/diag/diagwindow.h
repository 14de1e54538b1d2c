#pragma once
// The diagnostics window (通讯诊断): the link statistics, the reply timeout,
// and the traffic log of the link monitor. A window of its own, not modal;
// it reads the line only through the monitor.
#include "window/diag/logmodel.h"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;

namespace kp {

class LinkMonitor;

class DiagWindow : public QWidget {
    Q_OBJECT
public:
    explicit DiagWindow(LinkMonitor& monitor, QWidget* parent = nullptr);
    ~DiagWindow() override;

    // 统计: counts since the port opened or the last reset.
    QLabel *lblRequests, *lblOk, *lblTimeout, *lblIncomplete, *lblCrcError, *lblException;
    QLabel *lblWrongAddress, *lblWrongFunction, *lblExtraBytes, *lblLate, *lblUnsolicited;
    QLabel *lblWrongByteCount, *lblGapExceeded, *lblStaleBytes, *lblSkipped;
    QLabel *lblWrongTransaction, *lblConnectionLost; // over a gateway
    // Round trips of good replies ("12.34 ms", "—" when none) and the share of timeouts.
    QLabel *lblRoundTripMin, *lblRoundTripMedian, *lblRoundTripP99, *lblRoundTripMax, *lblLoss;
    QPushButton* cmdResetStats; // 重置统计
    QSpinBox* spnReplyTimeout;  // 应答超时, ms
    QLabel* lblLine;            // 传输: the serial line or the gateway, and how it frames

    // 通讯记录
    LinkLogModel* logModel;
    QTableView* tblLog;
    QPushButton* cmdPause; // 暂停 / 继续
    QPushButton* cmdClear; // 清空
    QPushButton* cmdSave;  // 保存CSV

    // Saves the log to path; a failure is told in a message box.
    bool SaveLogTo(const QString& path);
    // Whether the log view keeps the newest row in sight.
    bool FollowsNewest() const { return follow_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowStats();
    void ShowLine();
    void TogglePause();
    void SaveClicked();
    // Widens the log's columns to the texts of the rows in view.
    void FitColumns();

    LinkMonitor& monitor_;
    QTimer* statsDue_;
    bool follow_ = true;
    // Each column's width for the widest text seen in it so far; it only grows.
    std::array<int, kLogColumns> fitted_{};
    int cellMargins_ = 0; // what a cell adds to its text's width
};

} // namespace kp
