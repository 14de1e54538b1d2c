/*
 * Turns the checked ports and baud rates into a scan plan, lets the scanner work through it and
 * shows each hit as it arrives. Found appends a hit to hits_ and a row to the table in the same
 * call, so a row number is also an index into hits_, which the result buttons rely on. StartSearch
 * borrows the window's port before the scanner starts and Finished gives it back, so the two
 * belong together. While Searching() holds, the choices are locked, and starting again, using a
 * hit or monitoring returns at once.
 */
#include "window/scan/scandialog.h"

#include "link/monitor/words.h"
#include "link/serial/portcheck.h"
#include "proto/core/convert.h"
#include "window/bus/buswindow.h"
#include "window/diag/linkview.h"
#include "window/ui/frmmain.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kp {

namespace {

// Box i in rateBoxes_ stands for kRates[i], because the constructor makes the boxes in this order.
// Plan and SetRates index both by the same i.
const int kRates[] = {4800, 9600, 14400, 19200};

// One decimal is kept: 1500 ms reads "1.5 s".
QString Seconds(double ms) {
    return QString::fromStdString(FixedDecimals(ms / 1000.0, 1)) + " s";
}

} // namespace

ScanDialog::ScanDialog(FrmMain& f) : QDialog(&f), f_(f), loan_(f) {
    setWindowTitle("查找设备");
    auto* layout = new QVBoxLayout(this);

    auto* ports = new QGroupBox("串口");
    // Kept so that SetPorts can refill the panel and LockChoices can disable the port boxes
    // through their parent.
    portPanel_ = ports;
    // Left empty here. SetPorts fetches it through layout() and casts it to QGridLayout, so the
    // panel must keep a grid.
    new QGridLayout(ports);
    layout->addWidget(ports);

    auto* rates = new QGroupBox("波特率");
    auto* rateRow = new QHBoxLayout(rates);
    for (int baud : kRates) {
        auto* box = new QCheckBox(QString::number(baud));
        // Checked before the signal is connected: ShowEstimate reads sweep_, timeout_ and
        // estimate_, which do not exist yet at this point.
        box->setChecked(true);
        rateRow->addWidget(box);
        rateBoxes_.push_back(box);
        connect(box, &QCheckBox::toggled, this, &ScanDialog::ShowEstimate);
    }
    layout->addWidget(rates);

    auto* options = new QHBoxLayout;
    sweep_ = new QCheckBox("再逐个地址读取测量值（1-249，用于不响应地址查询的传感器）");
    options->addWidget(sweep_);
    options->addStretch();
    options->addWidget(new QLabel("应答超时(ms)"));
    timeout_ = new QSpinBox;
    // The range also binds SetReplyTimeoutMs, since the spin box clamps what it is given: 10
    // becomes 20.
    timeout_->setRange(20, 5000);
    timeout_->setValue(100);
    options->addWidget(timeout_);
    layout->addLayout(options);
    connect(sweep_, &QCheckBox::toggled, this, &ScanDialog::ShowEstimate);
    connect(timeout_, &QSpinBox::valueChanged, this, &ScanDialog::ShowEstimate);

    estimate_ = new QLabel;
    layout->addWidget(estimate_);
    auto* progressRow = new QHBoxLayout;
    progress_ = new QProgressBar;
    left_ = new QLabel;
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(left_);
    layout->addLayout(progressRow);

    results_ = new QTableWidget(0, 5);
    results_->setHorizontalHeaderLabels({"串口", "设备", "波特率", "地址", "读数"});
    results_->horizontalHeader()->setStretchLastSection(true);
    results_->setSelectionBehavior(QAbstractItemView::SelectRows);
    results_->setSelectionMode(QAbstractItemView::SingleSelection);
    results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(results_, 1);

    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton("开始查找");
    cancel_ = new QPushButton("取消");
    use_ = new QPushButton("使用此设备");
    monitor_ = new QPushButton("监视全部");
    monitor_->setToolTip("在总线监视中轮询所选传感器所在串口和波特率上找到的全部传感器");
    cancel_->setEnabled(false);
    use_->setEnabled(false);
    monitor_->setEnabled(false);
    buttons->addWidget(start_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(monitor_);
    buttons->addWidget(use_);
    layout->addLayout(buttons);

    connect(start_, &QPushButton::clicked, this, &ScanDialog::StartSearch);
    connect(cancel_, &QPushButton::clicked, this, &ScanDialog::CancelSearch);
    connect(use_, &QPushButton::clicked, this, [this] {
        const int row = results_->currentRow();
        // currentRow() is -1 when no row is current; cast to size_t, that would become a huge
        // index.
        if (row >= 0) UseHit(static_cast<size_t>(row));
    });
    connect(monitor_, &QPushButton::clicked, this, [this] {
        const int row = results_->currentRow();
        // Without a current row the first hit decides which port and rate are monitored.
        MonitorAll(row >= 0 ? static_cast<size_t>(row) : 0);
    });
    connect(results_, &QTableWidget::itemSelectionChanged, this, [this] {
        // Found selects the first row while the search still runs, so this handler must check
        // Searching() too, or the buttons would come alive early.
        use_->setEnabled(!Searching() && results_->currentRow() >= 0);
        monitor_->setEnabled(!Searching() && !hits_.empty());
    });
    connect(&scanner_, &Scanner::Found, this, &ScanDialog::Found);
    connect(&scanner_, &Scanner::Finished, this, &ScanDialog::Finished);
    connect(&scanner_, &Scanner::Progress, this, [this](int done, int total, double msLeft) {
        // A progress bar whose minimum and maximum are both 0 shows an endless busy animation, so
        // the maximum stays at 1 or more.
        progress_->setMaximum(std::max(1, total));
        progress_->setValue(done);
        left_->setText("剩余 " + Seconds(msLeft));
    });
    connect(&scanner_, &Scanner::PortFailed, this, [this](const ScanPort& p, const PortProblem& problem) {
        // Shares the label with the remaining time, so the next Progress signal replaces this
        // text.
        left_->setText(QString::fromStdString(ProblemText(problem, p.Name())));
    });

    // Comes after all widgets are made, because SetPorts ends in ShowEstimate, which reads the
    // choices and sets the estimate and the start button.
    SetPorts(ExistingPorts(f.ProgramDir()));
    resize(640, 480);
}

// Members are destroyed in reverse order of declaration, loan_ before scanner_, so a running
// search is told to stop here while both still exist.
ScanDialog::~ScanDialog() {
    if (Searching()) CancelSearch();
}

void ScanDialog::SetPorts(const std::vector<ScanPort>& ports) {
    ports_ = ports;
    // Deleting a widget also takes it out of its parent and its layout, so the grid needs no
    // separate clean-up of the old boxes.
    for (QCheckBox* box : portBoxes_)
        delete box;
    portBoxes_.clear();
    auto* grid = static_cast<QGridLayout*>(portPanel_->layout());
    for (size_t i = 0; i < ports_.size(); ++i) {
        auto* box = new QCheckBox(QString::fromStdString(ports_[i].Name() + " → " + ports_[i].device));
        box->setChecked(true);
        // Four boxes to a row: port 5, counted from 0, lands in row 1, column 1.
        grid->addWidget(box, static_cast<int>(i / 4), static_cast<int>(i % 4));
        // Pushed once for each port, in order, so that portBoxes_[i] belongs to ports_[i]; Plan
        // depends on it.
        portBoxes_.push_back(box);
        connect(box, &QCheckBox::toggled, this, &ScanDialog::ShowEstimate);
    }
    if (ports_.empty()) grid->addWidget(new QLabel("没有找到串口设备"), 0, 0);
    ShowEstimate();
}

// Rates without a box are ignored: {9600, 115200} leaves 9600 as the one checked rate. Each box
// that changes refreshes the estimate through its toggled signal.
void ScanDialog::SetRates(const std::vector<int>& bauds) {
    for (size_t i = 0; i < rateBoxes_.size(); ++i)
        rateBoxes_[i]->setChecked(std::find(bauds.begin(), bauds.end(), kRates[i]) != bauds.end());
}

void ScanDialog::SetSweep(bool on) {
    sweep_->setChecked(on);
}

void ScanDialog::SetReplyTimeoutMs(int ms) {
    timeout_->setValue(ms);
}

ScanPlan ScanDialog::Plan() const {
    ScanPlan plan;
    for (size_t i = 0; i < ports_.size(); ++i)
        if (portBoxes_[i]->isChecked()) plan.ports.push_back(ports_[i]);
    // Emptied first, so that the plan holds the checked rates and nothing a fresh ScanPlan may
    // start with.
    plan.bauds.clear();
    for (size_t i = 0; i < rateBoxes_.size(); ++i)
        if (rateBoxes_[i]->isChecked()) plan.bauds.push_back(kRates[i]);
    plan.readAddresses = sweep_->isChecked();
    plan.replyTimeoutMs = timeout_->value();
    return plan;
}

// Builds the plan anew at each change rather than adjusting a running total. It also decides
// whether a search can start: a plan with no probes keeps the button disabled. Finished relies on
// this to bring the button back, which needs Running() to be false by then.
void ScanDialog::ShowEstimate() {
    const ScanPlan plan = Plan();
    estimate_->setText("最多 " + QString::number(ProbeCount(plan)) + " 次询问，预计用时不超过 " +
                       Seconds(PlanLineMs(plan)));
    start_->setEnabled(!Searching() && ProbeCount(plan) > 0);
}

// The scanner got its plan at the start, so a choice changed during the search would give an
// estimate for a plan that is not the one running.
void ScanDialog::LockChoices(bool locked) {
    portPanel_->setEnabled(!locked);
    for (QCheckBox* box : rateBoxes_)
        box->setEnabled(!locked);
    sweep_->setEnabled(!locked);
    timeout_->setEnabled(!locked);
}

void ScanDialog::StartSearch() {
    if (Searching()) return;
    hits_.clear();
    results_->setRowCount(0);
    use_->setEnabled(false);
    monitor_->setEnabled(false);
    const ScanPlan plan = Plan();
    // Taken before the scanner starts, as the port the window holds may be among those to be
    // searched.
    loan_.Take();
    LockChoices(true);
    start_->setEnabled(false);
    cancel_->setEnabled(true);
    // Comes last, so that whatever the scanner reports, even at once, meets an empty table, a port
    // already borrowed and locked choices.
    scanner_.Start(plan);
}

// Just asks the scanner to stop. The port, the choices and the buttons are restored in Finished,
// when the scanner signals the end.
void ScanDialog::CancelSearch() {
    scanner_.Cancel();
}

void ScanDialog::Found(const ScanHit& hit) {
    hits_.push_back(hit);
    const int row = results_->rowCount();
    results_->insertRow(row);
    // A gateway has no rate of its own.
    const QStringList cells{QString::fromStdString(hit.port.Name()), QString::fromStdString(hit.port.device),
                            hit.baud > 0 ? QString::number(hit.baud) : QString("—"),
                            QString::number(hit.address),
                            hit.reading ? QString::fromStdString(ReadingText(*hit.reading)) : QString()};
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setToolTip(cells[c]);
        results_->setItem(row, c, item);
    }
    // The reading is the widest cell: the columns fit their texts, the dialog widens for them.
    results_->resizeColumnsToContents();
    // The width at which no column is cut: all columns, the row-number header, the table's frame
    // on both sides, the dialog's margins and 24 pixels to spare.
    const int wanted = results_->horizontalHeader()->length() + results_->verticalHeader()->width() +
                       2 * results_->frameWidth() + layout()->contentsMargins().left() +
                       layout()->contentsMargins().right() + 24;
    // A wanted width of 900 widens a 640 dialog to 900; 1500 gives 1200, and the table scrolls for
    // the rest.
    if (wanted > width()) resize(std::min(wanted, 1200), height());
    // With the first hit selected, the use button has a row to work on as soon as the search ends.
    if (row == 0) results_->selectRow(0);
}

// Runs for a completed and a cancelled search alike; hits found before a cancel stay usable.
// SearchFinished goes out last, when the port is back and the buttons are settled.
void ScanDialog::Finished(bool cancelled) {
    loan_.GiveBack();
    LockChoices(false);
    cancel_->setEnabled(false);
    ShowEstimate();
    use_->setEnabled(results_->currentRow() >= 0);
    monitor_->setEnabled(!hits_.empty());
    left_->setText(cancelled ? "已取消" : "完成，找到 " + QString::number(hits_.size()) + " 个");
    emit SearchFinished(cancelled);
}

void ScanDialog::UseHit(size_t i) {
    if (i >= hits_.size() || Searching()) return;
    const ScanHit& hit = hits_[i];
    // A gateway's hit leaves the rate as it is.
    for (int position = 0; position < f_.Combo2->count() && hit.baud > 0; ++position)
        if (f_.Combo2->ListText(position) == std::to_string(hit.baud)) f_.Combo2->SetListIndex(position);
    // The address is set before the save action runs, whose message boxes may hold up the rest.
    f_.txtStationID->SetText(std::to_string(hit.address));
    // Selecting the port runs the port-selection action; the save action then
    // opens it at the chosen rate and keeps both in comm.set.
    for (int position = 0; position < f_.Combo1->count(); ++position)
        if (f_.Combo1->ListText(position) == hit.port.Name()) f_.Combo1->SetListIndex(position);
    f_.cmdCom->click();
}

void ScanDialog::MonitorAll(size_t i) {
    if (i >= hits_.size() || Searching()) return;
    const ScanHit& chosen = hits_[i];
    std::vector<int> addresses;
    // Gathers the addresses on the chosen hit's line, each once. Hits at 1, 2 and 2 again on one
    // device at 9600 give {1, 2}; a hit at 4800 or on another device is left out. Devices are
    // compared through RealDevice, not by port name.
    for (const ScanHit& hit : hits_)
        if (hit.baud == chosen.baud && RealDevice(hit.port.device) == RealDevice(chosen.port.device) &&
            std::find(addresses.begin(), addresses.end(), hit.address) == addresses.end())
            addresses.push_back(hit.address);
    // The search blocks the main window and its views: it closes first.
    close();
    // OpenBus goes first because Bus() is dereferenced right after it. chosen still refers into
    // hits_, so the dialog's members must outlive the close above.
    f_.linkView->OpenBus();
    BusWindow& bus = *f_.linkView->Bus();
    // Polling stops before the line and its addresses change, and starts again on the new ones.
    bus.StopPolling();
    bus.SetLine(chosen.port, chosen.baud, addresses);
    bus.StartPolling();
}

} // namespace kp
