#pragma once
// What the link monitor saw, beside the window's own controls: the result of
// the last transaction (lblResult in Frame1), the statistics since the port
// opened (lblLinkStats in Frame6), in Frame11 the buttons that open the
// diagnostics window, the trend window and the device search, and in
// Frame12 the one that opens the bus view. It reads the line only through
// the monitor and changes nothing the handlers do.
#include "link/client/tcptransport.h"
#include "link/monitor/linkmonitor.h"
#include "link/serial/portname.h"
#include "window/ui/toolkit.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

namespace kp {

class FrmMain;
class BusWindow;
class DiagWindow;
class TrendWindow;
class ScanDialog;

class LinkView : public QObject {
    Q_OBJECT
public:
    explicit LinkView(FrmMain& f);
    ~LinkView() override;

    Label* lblResult;
    Label* lblLinkStats;
    Button* cmdDiagnose; // 通讯诊断
    Button* cmdRecord;   // 数据记录
    Button* cmdFind;     // 查找设备
    Button* cmdBus;      // 总线监视

    // Shows a text in lblResult, green for good news and red otherwise.
    void ShowResult(const std::string& text, bool good);

    // The views are windows of their own that belong to the main window:
    // they close with it, and a search or a recording ends with the program.
    DiagWindow* Diagnostics() const { return diag_; }
    void OpenDiagnostics();
    TrendWindow* Trends() const { return trend_; }
    void OpenTrends();
    ScanDialog* Search() const { return scan_; }
    void OpenSearch();
    BusWindow* Bus() const { return bus_; }
    void OpenBus();
    void CloseViews();

private:
    void Closed(const Transaction& t);
    void ShowStats();
    void OpenRefused(const QString& device);
    // The port list's tooltips, from the machine as it is now; a gateway's
    // says whether it answers once a connection was tried.
    void ShowPortTips();
    void ShowGatewayTip(int n, const std::string& tip, GatewayAnswer answer, const PortProblem& why = {});
    // After start-up: why the port is closed when no saved choice opened one.
    void ExplainClosedPort();
    // The device of the open port went away: said so, and watched for.
    void DeviceLost();
    // The device is back: the port selected is opened again, as picking it would.
    // A gateway is back when it takes a connection, tried beside the window.
    void WatchForDevice();
    void Reopen(const std::string& device);

    FrmMain& f_;
    DiagWindow* diag_ = nullptr;
    TrendWindow* trend_ = nullptr;
    ScanDialog* scan_ = nullptr;
    BusWindow* bus_ = nullptr;
    bool shownGood_ = true;
    QTimer startedUp_;
    QTimer deviceWatch_;
    ConnectionProbe gatewayWatch_;
    bool probeGateways_ = false;                                // from the end of start-up on
    std::map<int, std::unique_ptr<ConnectionProbe>> tipProbes_; // by COMn
};

} // namespace kp
