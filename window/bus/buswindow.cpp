/*
 * Polls the sensors on one serial line in turn and shows a table row for each address, with
 * optional recording, a trend view and an addressing view. StartPolling checks the typed
 * addresses, opens the line, builds the rows and starts the poller, whose Polled signal then fills
 * the row of the address it reports. The main window's port is borrowed when it is the chosen one,
 * and CloseLine is the single way back: it stops the poller, closes the client and returns the
 * loan. The trend and addressing views are created on first use and depend on this window's
 * client, so they must be destroyed before it.
 */
#include "window/bus/buswindow.h"

#include "link/monitor/words.h"
#include "link/serial/portcheck.h"
#include "proto/core/convert.h"
#include "proto/sensor/addresses.h"
#include "window/bus/commissionwindow.h"
#include "window/trend/trendwindow.h"
#include "window/ui/frmmain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kp {

namespace {

// The second entry, 9600, is the one BuildLayout preselects by its index, so a rate inserted ahead
// of it changes the default.
const int kRates[] = {4800, 9600, 14400, 19200};
// In column order, so the list must keep in step with the column constants passed to SetCell. The
// three quantities stand side by side because Polled writes them at kLux + q.
const char* const kHeaders[] = {"地址",     "光照度(lx)", "温度(℃)",  "湿度(%RH)",
                                "最近结果", "往返(ms)",   "应答/询问"};
const QColor kGood(0, 128, 0);
const QColor kBad(255, 0, 0);

// Turns a parse error into a sentence that quotes the offending item. The last kind leaves the
// switch and is answered after it, so the switch has no default.
QString AddressListMessage(const AddressListError& e) {
    const QString item = QString::fromStdString(e.item);
    switch (e.kind) {
    case AddressListError::Empty:
        return "地址列表有空项：请写成 1,2,5-8 的形式";
    case AddressListError::NotANumber:
        return "地址列表中“" + item + "”不是数字";
    case AddressListError::NotAnAddress:
        return "地址列表中 " + item + " 不是设备地址（1-249）";
    case AddressListError::Descending:
        break;
    }
    return "地址列表中 " + item + " 不是地址范围（应先小后大）";
}

// What became of a request that did not close as a transaction.
QString ExchangeText(const Exchanged& e, const std::string& device) {
    // The transaction is read only for a Closed exchange; the other states have none to describe.
    // Closed does not mean good: the reply may still be bad, and ResultText says so, while the
    // colour in Polled comes from e.Ok().
    switch (e.status) {
    case Exchanged::Closed:
        return QString::fromStdString(ResultText(*e.transaction));
    case Exchanged::Lost:
        return QString::fromStdString("设备已断开（" + device + "）");
    case Exchanged::WriteFailed:
        return "写串口出错：" + QString::fromStdString(e.why);
    case Exchanged::NotOpen:
        return "串口未打开";
    case Exchanged::Cancelled:
        break;
    }
    return "已停止";
}

} // namespace

// A child of the main window, so it is destroyed with it, but the Qt::Window flag makes it a
// window of its own. The layout is built before SetPorts and ShowRecording, as both write to its
// widgets.
BusWindow::BusWindow(FrmMain& f) : QWidget(&f, Qt::Window), f_(f), poller_(client_), loan_(f) {
    setWindowTitle("总线监视");
    // Every reading of the bus, together and by address: the recording and the trend take them.
    client_.Monitor().KeepReadings(true);
    client_.Monitor().KeepReadingsByAddress(true);
    BuildLayout();
    SetPorts(ExistingPorts(f.ProgramDir()));
    connect(&poller_, &BusPoller::Polled, this, &BusWindow::Polled);
    // Closes the line first so that the port is returned and the fields are unlocked, then says
    // why. PollingChanged is emitted here directly because StopPolling would emit it only if the
    // poller still counted as running.
    connect(&poller_, &BusPoller::Failed, this, [this](const QString& why) {
        CloseLine();
        ShowStatus("监视已停止：" + why, false);
        emit PollingChanged(false);
    });
    ShowRecording();
}

// Children left to the QWidget base would be destroyed after the members, when the client that the
// trend view watches is already gone. CloseLine is called rather than StopPolling, so no
// PollingChanged goes out from a window being destroyed.
BusWindow::~BusWindow() {
    // The views below work on this view's client: they go first, then the line, then the loan.
    delete commission_;
    delete trend_;
    CloseLine();
}

// Creates the widgets, lays them out and connects the buttons. It runs once, from the constructor,
// and leaves the window in its stopped state.
void BusWindow::BuildLayout() {
    resize(820, 480);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel("串口", this));
    cboPort = new QComboBox(this);
    line->addWidget(cboPort);
    line->addWidget(new QLabel("波特率", this));
    cboBaud = new QComboBox(this);
    for (int baud : kRates)
        cboBaud->addItem(QString::number(baud), baud);
    // Selects 9600, the entry at index 1 of kRates.
    cboBaud->setCurrentIndex(1);
    line->addWidget(cboBaud);
    line->addWidget(new QLabel("地址", this));
    txtAddresses = new QLineEdit("1", this);
    txtAddresses->setToolTip("设备地址 1-249，例如 1,2,5-8");
    line->addWidget(txtAddresses, 1);
    line->addWidget(new QLabel("周期(ms)", this));
    spnPeriod = new QSpinBox(this);
    // In milliseconds, so a round can be started at most twenty times a second and at least once a
    // minute.
    spnPeriod->setRange(50, 60000);
    spnPeriod->setValue(1000);
    spnPeriod->setToolTip("每一轮（所有地址各询问一次）开始的间隔");
    line->addWidget(spnPeriod);
    line->addWidget(new QLabel("应答超时(ms)", this));
    spnTimeout = new QSpinBox(this);
    spnTimeout->setRange(10, 60000);
    spnTimeout->setValue(200);
    line->addWidget(spnTimeout);
    cmdStart = new QPushButton("开始", this);
    cmdStop = new QPushButton("停止", this);
    line->addWidget(cmdStart);
    line->addWidget(cmdStop);

    lblStatus = new QLabel(this);
    lblStatus->setWordWrap(true);

    table = new QTableWidget(0, kColumns, this);
    QStringList headers;
    for (const char* h : kHeaders)
        headers << h;
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call above, which sets the mode for the whole header: the result column then
    // takes the width that the others leave.
    table->horizontalHeader()->setSectionResizeMode(kResult, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);

    auto* bottom = new QHBoxLayout;
    cmdStartRecord = new QPushButton("开始记录", this);
    cmdStopRecord = new QPushButton("停止记录", this);
    lblFile = new QLabel(this);
    lblRows = new QLabel(this);
    cmdTrend = new QPushButton("趋势图", this);
    cmdCommission = new QPushButton("新传感器编址", this);
    bottom->addWidget(cmdStartRecord);
    bottom->addWidget(cmdStopRecord);
    bottom->addWidget(lblFile);
    bottom->addWidget(lblRows, 1);
    bottom->addWidget(cmdTrend);
    bottom->addWidget(cmdCommission);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(line);
    layout->addWidget(lblStatus);
    layout->addWidget(table, 1);
    layout->addLayout(bottom);

    connect(cmdStart, &QPushButton::clicked, this, &BusWindow::StartPolling);
    // StopPolling does not touch the status line, since it also serves closing the window, so the
    // button adds its own message.
    connect(cmdStop, &QPushButton::clicked, this, [this] {
        StopPolling();
        ShowStatus("监视已停止", true);
    });
    connect(cmdStartRecord, &QPushButton::clicked, this, &BusWindow::ChooseRecordFile);
    connect(cmdStopRecord, &QPushButton::clicked, this, &BusWindow::StopRecording);
    connect(cmdTrend, &QPushButton::clicked, this, &BusWindow::OpenTrends);
    connect(cmdCommission, &QPushButton::clicked, this, &BusWindow::OpenCommissioning);
    cmdStop->setEnabled(false);
}

// Keeps ports_ and the combo box in the same order, because PortDevice looks up the device by the
// combo's current index. The list must not be changed in one place only.
void BusWindow::SetPorts(const std::vector<ScanPort>& ports) {
    ports_ = ports;
    cboPort->clear();
    for (const ScanPort& p : ports_) {
        // A port without a number is listed by its device path.
        cboPort->addItem(QString::fromStdString(p.number > 0 ? p.Name() : p.device));
        cboPort->setItemData(cboPort->count() - 1, QString::fromStdString(p.device), Qt::ToolTipRole);
    }
    // The main window's port first, when it is among them.
    const int own = static_cast<int>(f_.MSComm1.CommPort()) - 1;
    // If no entry matches, the first stays selected, as Qt selects the first item added to an
    // empty combo box.
    for (size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].number == own + 1) cboPort->setCurrentIndex(static_cast<int>(i));
}

// Sets the line from outside, adding the port if the list lacks it. Devices are compared through
// RealDevice, so a port known under another name is found and not listed twice.
void BusWindow::SetLine(const ScanPort& port, int baud, const std::vector<int>& addresses) {
    size_t at = ports_.size();
    for (size_t i = 0; i < ports_.size(); ++i)
        if (RealDevice(ports_[i].device) == RealDevice(port.device)) at = i;
    // at still equals the size when nothing matched. With three ports it is 3, which is also the
    // index the new port gets once it is appended.
    if (at == ports_.size()) {
        std::vector<ScanPort> more = ports_;
        more.push_back(port);
        SetPorts(more);
    }
    // Comes after SetPorts, which makes its own selection.
    cboPort->setCurrentIndex(static_cast<int>(at));
    // findData gives -1 for a rate that is not offered, and the selected rate then stays.
    const int rate = cboBaud->findData(baud);
    if (rate >= 0) cboBaud->setCurrentIndex(rate);
    SetAddresses(addresses);
}

void BusWindow::SetAddresses(const std::vector<int>& addresses) {
    txtAddresses->setText(QString::fromStdString(AddressListText(addresses)));
}

// Gives nullopt when the text does not parse and drops repeated addresses otherwise. The reason is
// lost here, so StartPolling parses for itself to show it.
std::optional<std::vector<int>> BusWindow::TypedAddresses() const {
    const AddressList list = ParseAddressList(txtAddresses->text().toStdString());
    if (!list.Ok()) return std::nullopt;
    return Distinct(list.addresses);
}

std::string BusWindow::PortName() const {
    return cboPort->currentText().toStdString();
}

// Empty when no port is selected, which OpenLine takes as a missing choice.
std::string BusWindow::PortDevice() const {
    const int i = cboPort->currentIndex();
    return i >= 0 && i < static_cast<int>(ports_.size()) ? ports_[static_cast<size_t>(i)].device : "";
}

int BusWindow::Baud() const {
    return cboBaud->currentData().toInt();
}

// Opens the chosen port, borrowing it from the main window if that holds it, and reports a failure
// both in the status line and in a box. A line that is already open is left as it is, so changed
// settings apply only after CloseLine.
bool BusWindow::OpenLine() {
    if (client_.IsOpen()) return true;
    const std::string device = PortDevice();
    if (device.empty()) {
        ShowStatus("请选择串口", false);
        Tell(lblStatus->text());
        return false;
    }
    // The main window's own port is lent for as long as this view needs it.
    const bool lent = f_.MSComm1.PortOpen() && RealDevice(f_.MSComm1.OpenedDevice()) == RealDevice(device);
    // Before OpenSerial, because the main window has to release the port before the client can
    // open it.
    if (lent) loan_.Take();
    if (const std::optional<PortProblem> problem = client_.OpenSerial(device, Baud())) {
        // Without this the main window would stay without its port after a failed attempt.
        loan_.GiveBack();
        std::string text = ProblemText(*problem, PortName());
        // ProblemText has no sentence for some problems; the port name and the plain reason stand
        // in then.
        if (text.empty()) text = PortName() + "：" + problem->reason;
        ShowStatus(QString::fromStdString(text), false);
        Tell(lblStatus->text());
        return false;
    }
    client_.Monitor().SetBaud(Baud());
    client_.SetReplyTimeoutMs(spnTimeout->value());
    ShowStatus(lent ? QString::fromStdString(PortName() + " 由主窗口借出：主窗口暂停循环查询，停止后交还")
                    : QString::fromStdString(PortName() + " 已打开"),
               true);
    // The poller is not running yet, so this leaves the stop button disabled; StartPolling enables
    // it afterwards.
    LockLine(true);
    return true;
}

// The order matters: the poller must stop before its client closes, and the client must release
// the port before the main window takes it back. The steps are run whether or not a line was open
// or lent.
void BusWindow::CloseLine() {
    poller_.Stop();
    client_.Close();
    loan_.GiveBack();
    LockLine(false);
}

// Returns true when polling is on at the end, including when it was on already. The checks that
// need no port come first, so a bad address list never interrupts the main window.
bool BusWindow::StartPolling() {
    if (Polling()) return true;
    // Addressing works on the same line, so the two must not run at once.
    if (commission_ && commission_->Running()) {
        ShowStatus("正在编址：请先停止编址", false);
        return false;
    }
    const AddressList list = ParseAddressList(txtAddresses->text().toStdString());
    if (!list.Ok()) {
        ShowStatus(AddressListMessage(*list.error), false);
        Tell(lblStatus->text());
        return false;
    }
    if (!OpenLine()) return false;
    // Each address must appear once, as rows_ holds one row for each: 1,2,2 gives two rows, and
    // 1,2,5-8 gives six.
    const std::vector<int> addresses = Distinct(list.addresses);
    // Before the poller starts, so that the first result finds its row.
    FillRows(addresses);
    poller_.Start(addresses, spnPeriod->value());
    cmdStart->setEnabled(false);
    cmdStop->setEnabled(true);
    emit PollingChanged(true);
    return true;
}

void BusWindow::StopPolling() {
    // Read before CloseLine stops the poller; otherwise the signal would never be sent. Stopping
    // twice sends it once.
    const bool was = Polling();
    CloseLine();
    if (was) emit PollingChanged(false);
}

void BusWindow::LockLine(bool locked) {
    for (QWidget* w : std::initializer_list<QWidget*>{cboPort, cboBaud, txtAddresses, spnPeriod, spnTimeout})
        w->setEnabled(!locked);
    cmdStart->setEnabled(!locked);
    // An open line alone does not enable the stop button, since the line may be open without
    // polling.
    cmdStop->setEnabled(locked && Polling());
}

// Writes every cell, not only the address, because setRowCount keeps the items of rows that remain
// and they would show readings from the previous run.
void BusWindow::FillRows(const std::vector<int>& addresses) {
    rows_.clear();
    table->setRowCount(static_cast<int>(addresses.size()));
    for (size_t i = 0; i < addresses.size(); ++i) {
        const int row = static_cast<int>(i);
        rows_[addresses[i]] = row;
        for (int c = 0; c < kColumns; ++c)
            SetCell(row, c, c == kAddress ? QString::number(addresses[i]) : QString());
    }
}

int BusWindow::RowOf(int address) const {
    const auto it = rows_.find(address);
    return it == rows_.end() ? -1 : it->second;
}

// Creates the item on first use and sets its alignment only then. Unchanged text is not written
// again, which spares the table an update on each poll.
void BusWindow::SetCell(int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(column == kResult ? Qt::AlignLeft | Qt::AlignVCenter
                                                 : Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    if (item->text() != text) item->setText(text);
}

void BusWindow::Polled(int address, const Exchanged& e, const std::optional<Reading>& reading) {
    // An address without a row is ignored.
    const int row = RowOf(address);
    if (row < 0) return;
    // The last good reading stays until the next one; the result tells what became of this request.
    if (reading)
        for (int q = 0; q < kQuantities; ++q)
            SetCell(row, kLux + q,
                    QString::fromStdString(ValueText(reading->Value(static_cast<Quantity>(q)))));
    SetCell(row, kResult, ExchangeText(e, PortDevice()));
    // The item exists because SetCell has just filled it.
    table->item(row, kResult)->setForeground(e.Ok() ? kGood : kBad);
    // Only a good exchange updates the time, so the last one stays in view after a failure. The
    // division turns nanoseconds into milliseconds: 12,345,678 ns is shown as 12.3.
    if (e.Ok())
        SetCell(row, kRoundTrip,
                QString::fromStdString(
                    FixedDecimals(static_cast<double>(e.transaction->RoundTripNs()) / 1e6, 1)));
    // Device addresses end at 249, so they fit the 8-bit parameter.
    const LinkStats& s = client_.Monitor().StatsOf(static_cast<uint8_t>(address));
    SetCell(row, kAnswered, QString::fromStdString(ShortCount(s.ok) + "/" + ShortCount(s.requests)));
}

void BusWindow::ShowStatus(const QString& text, bool good) {
    lblStatus->setStyleSheet(good ? "color: rgb(0, 128, 0)" : "color: red");
    lblStatus->setText(text);
}

// The text is copied, so a later status message does not change what the box says. With this
// window as the timer's context, the box is dropped if the window is destroyed first.
void BusWindow::Tell(const QString& text) {
    // After the handler that found it: a modal box must not run inside a signal of the line.
    QTimer::singleShot(
        0, this, [this, text] { f_.Boxes().Show(this, Message(text.toStdString(), MsgIcon::Exclamation)); });
}

// Creates the trend view once and connects it once, without showing it, as recording needs the
// view's writer even when no chart is open. It watches the client's monitor, so it stays valid
// while the line is closed and opened again.
TrendWindow& BusWindow::EnsureTrends() {
    if (!trend_) {
        trend_ = new TrendWindow(client_.Monitor(), this);
        // The view has this window as its parent; the flag keeps it a separate window instead of a
        // panel inside.
        trend_->setWindowFlag(Qt::Window);
        trend_->setWindowTitle("总线监视 - 数据记录");
        trend_->SetMessageBoxes(&f_.Boxes());
        connect(trend_->cmdStartRecord, &QPushButton::clicked, this, &BusWindow::ShowRecording);
        connect(trend_->cmdStopRecord, &QPushButton::clicked, this, &BusWindow::ShowRecording);
        connect(trend_, &TrendWindow::RecordingFailed, this, [this](const QString& message) {
            ShowRecording();
            ShowStatus(message, false);
        });
        // Keeps the row count current with each reading kept.
        connect(&client_.Monitor(), &LinkMonitor::ReadingKept, this, &BusWindow::ShowRecording);
    }
    return *trend_;
}

void BusWindow::OpenTrends() {
    TrendWindow& t = EnsureTrends();
    t.show();
    t.raise();
    t.activateWindow();
}

bool BusWindow::StartRecording(const QString& path) {
    const bool ok = EnsureTrends().StartRecording(path);
    // trend_ is set here, since EnsureTrends has just run.
    if (!ok) ShowStatus(trend_->lblRecordError->text(), false);
    ShowRecording();
    return ok;
}

void BusWindow::StopRecording() {
    if (trend_) trend_->StopRecording();
    ShowRecording();
}

bool BusWindow::Recording() const {
    return trend_ && trend_->Recording();
}

uint64_t BusWindow::RowsWritten() const {
    return trend_ ? trend_->RowsWritten() : 0;
}

// Reads its state from the trend view and keeps none of its own, so a recording started in either
// window shows the same. It runs for each reading, hence the comparisons before the labels are
// set.
void BusWindow::ShowRecording() {
    const bool open = Recording();
    const QString text = trend_ ? trend_->lblFile->text() : QStringLiteral("未记录");
    if (lblFile->text() != text) lblFile->setText(text);
    const QString rows = QString("%1 行").arg(RowsWritten());
    if (lblRows->text() != rows) lblRows->setText(rows);
    cmdStartRecord->setEnabled(!open);
    cmdStopRecord->setEnabled(open);
}

void BusWindow::ChooseRecordFile() {
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QDateTime::currentDateTime().toString("'kp7316-bus-'yyyyMMdd-HHmmss'.csv'"));
    // An existing file is appended to, so there is nothing to confirm.
    const QString path = QFileDialog::getSaveFileName(this, "开始记录", suggested, "CSV 文件 (*.csv)",
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    // Empty when the dialog was cancelled: nothing is started and nothing is reported.
    if (path.isEmpty()) return;
    // StartRecording has already put the reason in the status line, which is what the box repeats.
    if (!StartRecording(path)) Tell(lblStatus->text());
}

void BusWindow::OpenCommissioning() {
    if (!commission_) {
        commission_ = new CommissionWindow(*this);
        connect(commission_, &CommissionWindow::Addressed, this, [this](int address) {
            // The sensors addressed join the list that 开始 polls.
            std::vector<int> addresses = TypedAddresses().value_or(std::vector<int>{});
            // An address already in the list is not added again. A typed list that does not parse
            // counts as empty here, so the field then holds the new address alone.
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(address);
            SetAddresses(addresses);
        });
    }
    commission_->show();
    commission_->raise();
    commission_->activateWindow();
}

void BusWindow::closeEvent(QCloseEvent* event) {
    // A closed view holds no port: its polling, commissioning and recording end with it.
    if (commission_) commission_->close();
    // trend_ is used again by StopRecording below, so that window must not delete itself on
    // closing.
    if (trend_) trend_->close();
    // Returns a borrowed port to the main window and sends PollingChanged if polling was on.
    StopPolling();
    StopRecording();
    QWidget::closeEvent(event);
}

} // namespace kp
