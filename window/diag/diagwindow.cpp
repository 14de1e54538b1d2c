#include "window/diag/diagwindow.h"

#include "link/monitor/linkmonitor.h"
#include "link/monitor/words.h"
#include "window/diag/logcsv.h"
#include "window/diag/logmodel.h"

#include <QFileDialog>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kp {

namespace {

QString Count(uint64_t n) {
    return QString::number(n);
}

QString Ms(std::optional<int64_t> ns) {
    return ns ? QString::number(static_cast<double>(*ns) / 1e6, 'f', 2) + " ms" : QString("—");
}

} // namespace

DiagWindow::DiagWindow(LinkMonitor& monitor, QWidget* parent)
    : QWidget(parent, Qt::Window), monitor_(monitor) {
    setWindowTitle("通讯诊断");
    resize(1180, 640); // a reading's meaning fits beside the other columns

    // 统计: name and value side by side, four pairs a line.
    auto* stats = new QGroupBox("统计", this);
    auto* grid = new QGridLayout(stats);
    int cell = 0;
    const auto add = [&](const char* name) {
        auto* value = new QLabel(stats);
        value->setObjectName(name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setMinimumWidth(80);
        grid->addWidget(new QLabel(name, stats), cell / 4, 2 * (cell % 4));
        grid->addWidget(value, cell / 4, 2 * (cell % 4) + 1);
        ++cell;
        return value;
    };
    lblRequests = add("请求");
    lblOk = add("正常应答");
    lblTimeout = add("超时");
    lblIncomplete = add("不完整");
    lblCrcError = add("CRC错误");
    lblException = add("异常应答");
    lblWrongAddress = add("地址不符");
    lblWrongFunction = add("功能码不符");
    lblExtraBytes = add("多余字节");
    lblLate = add("迟到应答");
    lblUnsolicited = add("无请求的数据");
    lblLoss = add("丢失率");
    lblRoundTripMin = add("往返 最小");
    lblRoundTripMedian = add("往返 中位数");
    lblRoundTripP99 = add("往返 99%");
    lblRoundTripMax = add("往返 最大");
    lblWrongByteCount = add("字节数不符");
    lblGapExceeded = add("字符间隔超限");
    lblStaleBytes = add("请求外的字节");
    lblSkipped = add("跳过的轮询");
    lblWrongTransaction = add("事务号不符");
    lblConnectionLost = add("连接中断");

    cmdResetStats = new QPushButton("重置统计", this);
    spnReplyTimeout = new QSpinBox(this);
    spnReplyTimeout->setRange(10, 60000);
    spnReplyTimeout->setSuffix(" ms");
    spnReplyTimeout->setKeyboardTracking(false); // applied on Enter or leaving the box, not per digit
    spnReplyTimeout->setValue(monitor.ReplyTimeoutMs());
    lblLine = new QLabel(this);
    lblLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* settings = new QHBoxLayout;
    settings->addWidget(new QLabel("应答超时", this));
    settings->addWidget(spnReplyTimeout);
    settings->addSpacing(24);
    settings->addWidget(new QLabel("传输", this));
    settings->addWidget(lblLine);
    settings->addStretch();
    settings->addWidget(cmdResetStats);

    // 通讯记录
    logModel = new LinkLogModel(monitor, this);
    tblLog = new QTableView(this);
    tblLog->setModel(logModel);
    tblLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblLog->setWordWrap(false);
    tblLog->setTextElideMode(Qt::ElideNone); // the cells are clipped; eliding measures every text first
    tblLog->verticalHeader()->hide();
    // Fixed heights; the widths grow to the widest text that was in view (FitColumns),
    // so that nothing is measured over 100 000 rows.
    tblLog->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tblLog->verticalHeader()->setDefaultSectionSize(tblLog->fontMetrics().height() + 4);
    QHeaderView* header = tblLog->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    fitted_ = {100, 40, 250, 170, 80, 300};
    for (int c = 0; c < kLogColumns; ++c)
        header->resizeSection(c, fitted_[static_cast<size_t>(c)]);
    // A cell's text has the focus frame's margin and one pixel on each side, and the grid line.
    cellMargins_ = 2 * (tblLog->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tblLog) + 1) +
                   (tblLog->showGrid() ? 1 : 0);

    cmdPause = new QPushButton("暂停", this);
    cmdClear = new QPushButton("清空", this);
    cmdSave = new QPushButton("保存CSV", this);
    auto* logButtons = new QHBoxLayout;
    logButtons->addWidget(cmdPause);
    logButtons->addWidget(cmdClear);
    logButtons->addWidget(cmdSave);
    logButtons->addStretch();
    auto* logBox = new QGroupBox("通讯记录", this);
    auto* logLayout = new QVBoxLayout(logBox);
    logLayout->addLayout(logButtons);
    logLayout->addWidget(tblLog);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stats);
    layout->addLayout(settings);
    layout->addWidget(logBox, 1);

    // Statistics follow the transactions, at most every flush period.
    statsDue_ = new QTimer(this);
    statsDue_->setSingleShot(true);
    statsDue_->setInterval(LinkLogModel::kFlushMs);
    connect(statsDue_, &QTimer::timeout, this, &DiagWindow::ShowStats);
    connect(&monitor, &LinkMonitor::TransactionClosed, this, [this] {
        if (!statsDue_->isActive()) statsDue_->start();
    });
    connect(&monitor, &LinkMonitor::StatsReset, this, &DiagWindow::ShowStats);
    connect(&monitor, &LinkMonitor::LineChanged, this, &DiagWindow::ShowLine);
    connect(cmdResetStats, &QPushButton::clicked, this, [this] { monitor_.ResetStats(); });
    connect(spnReplyTimeout, &QSpinBox::valueChanged, this,
            [this](int ms) { monitor_.SetReplyTimeoutMs(ms); });

    // The newest row stays in sight unless the user scrolled away from the end.
    QScrollBar* bar = tblLog->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { follow_ = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (follow_) bar->setValue(max);
    });
    // Other rows in view, or rows that came into it, may be wider.
    connect(bar, &QScrollBar::valueChanged, this, &DiagWindow::FitColumns);
    connect(bar, &QScrollBar::rangeChanged, this, &DiagWindow::FitColumns);
    connect(logModel, &QAbstractItemModel::rowsInserted, this, &DiagWindow::FitColumns);
    connect(logModel, &QAbstractItemModel::dataChanged, this, &DiagWindow::FitColumns);
    // Rows dropped from the front would move what the user looks at; keep it.
    connect(logModel, &QAbstractItemModel::rowsRemoved, this,
            [this, bar](const QModelIndex&, int first, int last) {
                if (!follow_) bar->setValue(bar->value() - (last - first + 1));
            });

    connect(cmdPause, &QPushButton::clicked, this, &DiagWindow::TogglePause);
    connect(cmdClear, &QPushButton::clicked, this, [this] { monitor_.ClearLog(); });
    connect(cmdSave, &QPushButton::clicked, this, &DiagWindow::SaveClicked);

    ShowStats();
    ShowLine();
}

DiagWindow::~DiagWindow() {
    // Before the base class deletes the children: the view's scroll bar still
    // signals while it goes, into handlers of this window.
    delete tblLog;
}

void DiagWindow::showEvent(QShowEvent* event) {
    // What may have changed while the window was hidden.
    {
        const QSignalBlocker quiet(spnReplyTimeout);
        spnReplyTimeout->setValue(monitor_.ReplyTimeoutMs());
    }
    cmdPause->setText(monitor_.LogPaused() ? "继续" : "暂停");
    ShowStats();
    QWidget::showEvent(event);
    FitColumns();
}

void DiagWindow::FitColumns() {
    // Only the rows in view are measured: a batch costs the same however full the log.
    if (!tblLog->isVisible() || logModel->rowCount() == 0) return;
    const int first = tblLog->rowAt(0);
    if (first < 0) return;
    int last = tblLog->rowAt(tblLog->viewport()->height() - 1);
    if (last < 0) last = logModel->rowCount() - 1;
    // The exact advance, rounded up as the cell lays out its text.
    const QFontMetricsF metrics(tblLog->font());
    QHeaderView* header = tblLog->horizontalHeader();
    for (int c = 0; c < kLogColumns; ++c) {
        int& fitted = fitted_[static_cast<size_t>(c)];
        int widest = fitted;
        for (int r = first; r <= last; ++r) {
            const qreal text = metrics.horizontalAdvance(logModel->index(r, c).data().toString());
            widest = std::max(widest, static_cast<int>(std::ceil(text)) + cellMargins_);
        }
        // A column the user narrowed stays so until a wider text comes.
        if (widest > fitted) {
            fitted = widest;
            if (header->sectionSize(c) < widest) header->resizeSection(c, widest);
        }
    }
}

void DiagWindow::ShowStats() {
    statsDue_->stop();
    const LinkStats& s = monitor_.Stats();
    lblRequests->setText(Count(s.requests));
    lblOk->setText(Count(s.ok));
    lblTimeout->setText(Count(s.timeout));
    lblIncomplete->setText(Count(s.incomplete));
    lblCrcError->setText(Count(s.crcError));
    lblException->setText(Count(s.exception));
    lblWrongAddress->setText(Count(s.wrongAddress));
    lblWrongFunction->setText(Count(s.wrongFunction));
    lblExtraBytes->setText(Count(s.extraBytes));
    lblLate->setText(Count(s.late));
    lblUnsolicited->setText(Count(s.unsolicited));
    lblLoss->setText(s.requests == 0 ? QString("—") : QString::number(s.LossPercent(), 'f', 2) + " %");
    lblRoundTripMin->setText(Ms(s.MinRoundTripNs()));
    lblRoundTripMedian->setText(Ms(s.MedianRoundTripNs()));
    lblRoundTripP99->setText(Ms(s.RoundTripPercentileNs(99)));
    lblRoundTripMax->setText(Ms(s.MaxRoundTripNs()));
    lblWrongByteCount->setText(Count(s.wrongByteCount));
    lblGapExceeded->setText(Count(s.gapExceeded));
    lblStaleBytes->setText(Count(s.staleBytes));
    lblSkipped->setText(Count(s.skipped));
    lblWrongTransaction->setText(Count(s.wrongTransaction));
    lblConnectionLost->setText(Count(s.connectionLost));
}

void DiagWindow::ShowLine() {
    const LineInfo& line = monitor_.Line();
    lblLine->setText(QString::fromStdString(LineText(line.name, line.baud, line.framing)));
}

void DiagWindow::TogglePause() {
    const bool paused = !monitor_.LogPaused();
    monitor_.SetLogPaused(paused);
    cmdPause->setText(paused ? "继续" : "暂停");
}

bool DiagWindow::SaveLogTo(const QString& path) {
    QString why;
    if (SaveLogCsv(monitor_, path, &why)) return true;
    // Window-modal and not waited for: the traffic goes on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Warning, "保存CSV", "通讯记录未能保存到 " + path + "：\n" + why,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

void DiagWindow::SaveClicked() {
    const QString path = QFileDialog::getSaveFileName(this, "保存CSV", "通讯记录.csv", "CSV 文件 (*.csv)");
    if (!path.isEmpty()) SaveLogTo(path);
}

} // namespace kp
