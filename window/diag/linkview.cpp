#include "window/diag/linkview.h"

#include "link/monitor/words.h"
#include "link/serial/portcheck.h"
#include "link/serial/portname.h"
#include "proto/core/netaddress.h"
#include "window/bus/buswindow.h"
#include "window/diag/diagwindow.h"
#include "window/scan/scandialog.h"
#include "window/serial/portactions.h"
#include "window/trend/trendwindow.h"
#include "window/ui/frmmain.h"
#include "window/ui/place.h"

namespace kp {

namespace {

const QColor kGood(0, 128, 0);
const QColor kBad(255, 0, 0);
constexpr int kDeviceWatchMs = 500; // how soon a device plugged in again is taken up

// New buttons stay out of the window's Tab order.
Button* SideButton(QWidget* parent, const char* caption, int l, int t, int w, int h) {
    Button* b = MakeButton(parent, caption, l, t, w, h);
    b->setFocusPolicy(Qt::ClickFocus);
    return b;
}

} // namespace

LinkView::LinkView(FrmMain& f) : QObject(&f), f_(f) {
    lblResult = MakeLabel(f.Frame1, "", 5640, 270, 7800, 255, kGood);
    lblLinkStats = MakeLabel(f.Frame6, "", 3120, 240, 4080, 255);
    cmdDiagnose = SideButton(f.Frame11, "通讯诊断", 9480, 360, 1300, 600);
    cmdRecord = SideButton(f.Frame11, "数据记录", 10900, 360, 1300, 600);
    cmdFind = SideButton(f.Frame11, "查找设备", 12320, 360, 1160, 600);
    cmdBus = SideButton(f.Frame12, "总线监视", 6120, 240, 1095, 495);

    connect(&f.monitor, &LinkMonitor::TransactionClosed, this, &LinkView::Closed);
    connect(&f.monitor, &LinkMonitor::StatsReset, this, [this] {
        ShowResult("", true);
        ShowStats();
    });
    connect(&f.MSComm1, &MSComm::OpenRefused, this, &LinkView::OpenRefused);
    connect(&f.MSComm1, &MSComm::OnComm, this, [this] {
        if (f_.MSComm1.CommEvent() == kCommEventDeviceLost) DeviceLost();
    });
    deviceWatch_.setInterval(kDeviceWatchMs);
    connect(&deviceWatch_, &QTimer::timeout, this, &LinkView::WatchForDevice);
    connect(&gatewayWatch_, &ConnectionProbe::Finished, this,
            [this](const std::optional<PortProblem>& problem) {
                // Taken up only while the same port is still the one picked and closed.
                const std::string device = f_.MSComm1.DeviceName();
                if (!problem && deviceWatch_.isActive() && !f_.MSComm1.PortOpen() &&
                    f_.Combo1->ListIndex() + 1 == f_.MSComm1.CommPort() && IsNetworkName(device))
                    Reopen(device);
            });
    connect(f.Combo1, &ComboBox::ListOpening, this, &LinkView::ShowPortTips);
    ShowPortTips();
    connect(cmdDiagnose, &QPushButton::clicked, this, &LinkView::OpenDiagnostics);
    connect(cmdRecord, &QPushButton::clicked, this, &LinkView::OpenTrends);
    connect(cmdFind, &QPushButton::clicked, this, &LinkView::OpenSearch);
    connect(cmdBus, &QPushButton::clicked, this, &LinkView::OpenBus);
    ShowStats();
    // Start-up runs before the first event: this looks at its outcome.
    startedUp_.setSingleShot(true);
    connect(&startedUp_, &QTimer::timeout, this, [this] {
        // Gateways are tried once the saved port is open: a gateway that takes
        // one connection at a time gives it to the window first.
        probeGateways_ = true;
        ShowPortTips();
        ExplainClosedPort();
    });
    startedUp_.start(0);
}

LinkView::~LinkView() = default;

void LinkView::ExplainClosedPort() {
    // A port that did not open has told its reason already; this is the case of no saved choice.
    if (f_.MSComm1.PortOpen() || f_.Combo1->ListIndex() != -1 || !lblResult->Caption().empty()) return;
    ShowResult("未打开串口：请选择串口并点“保存设置”", false);
}

void LinkView::DeviceLost() {
    const std::string opened = f_.MSComm1.OpenedDevice();
    if (IsNetworkName(opened)) {
        PortProblem gone;
        gone.kind = PortProblem::Gone;
        gone.device = opened;
        ShowResult(ProblemText(gone, "COM" + std::to_string(f_.MSComm1.CommPort())), false);
    } else {
        ShowResult("设备已断开（" + opened + "）", false);
    }
    deviceWatch_.start();
}

void LinkView::WatchForDevice() {
    // The user picked another port, or opened one, meanwhile: nothing to take up.
    const int picked = f_.Combo1->ListIndex();
    if (f_.MSComm1.PortOpen() || picked + 1 != f_.MSComm1.CommPort()) return deviceWatch_.stop();
    const std::string device = f_.MSComm1.DeviceName();
    if (IsNetworkName(device)) {
        // A connection may take seconds: it is tried beside the window, one at a time.
        if (!gatewayWatch_.Running()) gatewayWatch_.Start(device);
        return;
    }
    if (CheckPortPath(device).kind != PortProblem::None) return;
    Reopen(device);
}

void LinkView::Reopen(const std::string& device) {
    deviceWatch_.stop();
    PortSelection(f_);
    if (!f_.MSComm1.PortOpen()) return;
    const std::string port = "COM" + std::to_string(f_.MSComm1.CommPort());
    ShowResult((IsNetworkName(device) ? "网关已重新连接，已重新打开 " : "设备已重新连接，已重新打开 ") +
                   port + "（" + device + "）",
               true);
}

void LinkView::ShowPortTips() {
    for (int i = 0; i < f_.Combo1->count(); ++i) {
        const int n = i + 1;
        const std::string tip = PortTooltip(n, f_.ProgramDir());
        const std::string device = ResolvePort(n, f_.ProgramDir());
        if (!IsNetworkName(device) || !ParseNetAddress(device)) {
            tipProbes_.erase(n);
            f_.Combo1->setItemData(i, Q(tip), Qt::ToolTipRole);
            continue;
        }
        // The window's own connection answers for itself: a gateway may take only one.
        if (f_.MSComm1.PortOpen() && f_.MSComm1.OpenedDevice() == device) {
            tipProbes_.erase(n);
            ShowGatewayTip(n, tip, GatewayAnswer::InUse);
            continue;
        }
        if (!probeGateways_) {
            f_.Combo1->setItemData(i, Q(tip), Qt::ToolTipRole);
            continue;
        }
        std::unique_ptr<ConnectionProbe>& probe = tipProbes_[n];
        if (!probe) probe = std::make_unique<ConnectionProbe>();
        probe->disconnect(this);
        connect(probe.get(), &ConnectionProbe::Finished, this,
                [this, n, tip](const std::optional<PortProblem>& problem) {
                    ShowGatewayTip(n, tip, problem ? GatewayAnswer::Fails : GatewayAnswer::Answers,
                                   problem.value_or(PortProblem{}));
                });
        ShowGatewayTip(n, tip, GatewayAnswer::Trying);
        probe->Start(device);
    }
}

void LinkView::ShowGatewayTip(int n, const std::string& tip, GatewayAnswer answer, const PortProblem& why) {
    if (n - 1 >= f_.Combo1->count()) return;
    f_.Combo1->setItemData(n - 1, Q(tip + "\n" + GatewayAnswerText(n, answer, why)), Qt::ToolTipRole);
}

void LinkView::OpenRefused(const QString& device) {
    // Why, in words: the seed's handlers go on silently or say only "打开串口出错…".
    const std::string name = "COM" + std::to_string(f_.MSComm1.CommPort());
    std::string text = device.isEmpty() ? name + "：没有对应的设备"
                       : IsNetworkName(device.toStdString())
                           ? ProblemText(f_.MSComm1.NetProblem(), name)
                           : ProblemText(CheckPort(device.toStdString()), name);
    if (text.empty()) text = name + "：" + f_.MSComm1.LastError();
    ShowResult(text, false);
}

void LinkView::ShowResult(const std::string& text, bool good) {
    // Only what changed is set, so an unchanged label is not repainted.
    if (good != shownGood_) {
        SetFore(lblResult, good ? kGood : kBad);
        shownGood_ = good;
    }
    if (lblResult->Caption() != text) lblResult->SetCaption(text);
}

void LinkView::Closed(const Transaction& t) {
    std::string text = ResultText(t);
    if (f_.MSComm1.Framing() == NetAddress::Framing::ModbusTcp && GatewayFailedAddressQuery(t))
        text += GatewayQueryNote();
    ShowResult(text, t.result == LinkResult::Ok);
    ShowStats();
}

void LinkView::ShowStats() {
    const std::string text = StatsText(f_.monitor.Stats());
    if (lblLinkStats->Caption() != text) lblLinkStats->SetCaption(text);
    // Shortened counts carry the exact ones in the tooltip; below 10 000 there is none.
    if (f_.monitor.Stats().requests < 10'000 && lblLinkStats->toolTip().isEmpty()) return;
    const std::string exact = StatsText(f_.monitor.Stats(), true);
    lblLinkStats->setToolTip(exact == text ? QString() : QString::fromStdString(exact));
}

void LinkView::OpenDiagnostics() {
    if (!diag_) {
        diag_ = new DiagWindow(f_.monitor, &f_);
        diag_->setWindowFlag(Qt::Window);
    }
    diag_->show();
    diag_->raise();
    diag_->activateWindow();
}

void LinkView::OpenTrends() {
    if (!trend_) {
        trend_ = new TrendWindow(f_.monitor, &f_);
        trend_->setWindowFlag(Qt::Window);
        trend_->SetMessageBoxes(&f_.Boxes());
    }
    trend_->show();
    trend_->raise();
    trend_->activateWindow();
}

void LinkView::OpenSearch() {
    if (!scan_) {
        scan_ = new ScanDialog(f_);
        scan_->setWindowModality(Qt::WindowModal);
    }
    scan_->show();
    scan_->raise();
    scan_->activateWindow();
}

void LinkView::OpenBus() {
    if (!bus_) bus_ = new BusWindow(f_);
    bus_->show();
    bus_->raise();
    bus_->activateWindow();
}

void LinkView::CloseViews() {
    if (bus_) bus_->close(); // gives a lent port back
    if (scan_) {
        scan_->CancelSearch(); // the window's port comes back before the program ends
        scan_->close();
    }
    if (diag_) diag_->close();
    if (trend_) trend_->close();
}

} // namespace kp
