#include "window/trend/trendwindow.h"

#include "link/monitor/linkmonitor.h"
#include "proto/sensor/model.h"
#include "window/ui/messages.h"
#include "window/ui/oserror.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QScatterSeries>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kp {

namespace {

constexpr int kFollowRedrawMs = 250; // new readings: at most four redraws a second,
constexpr int kSlowRedrawMs = 1000;  // and at least one, whatever a pixel stands for
constexpr int kInteractiveRedrawMs = 15;
constexpr int kSyncMs = 1000;
constexpr int64_t kSpanMs[] = {60'000, 600'000, 3'600'000, 86'400'000, 0};
const char* const kSpanNames[] = {"1 分钟", "10 分钟", "1 小时", "24 小时", "全部"};
const char* const kReadingNames[] = {"光照度 (lx)", "温度 (℃)", "湿度 (%RH)"};
const char* const kStatNames[] = {"最新", "最小", "最大", "平均", "点数"};
const QColor kColors[] = {QColor(220, 130, 0), QColor(200, 30, 30), QColor(30, 90, 200)};
constexpr int64_t kNarrowestMs = 1000;
constexpr int64_t kWidestMs = PointStore::kMaxSpanMs;

// The plot area's margins, the same in the three plots so that their time
// axes line up; only the bottom plot has time labels below it.
constexpr int kLeft = 80, kRight = 36, kTop = 14, kBottomLabelled = 38, kBottomBare = 10;

class PlotView : public QChartView {
public:
    PlotView(QChart* chart, bool timeLabels, QWidget* parent)
        : QChartView(chart, parent), bottom_(timeLabels ? kBottomLabelled : kBottomBare) {
        setMinimumHeight(120);
    }

    std::function<void(double factor, double atFraction)> zoomed;
    std::function<void()> dragStarted;
    std::function<void(double fraction)> dragged; // of the plot's width since the drag started

protected:
    void resizeEvent(QResizeEvent* event) override {
        QChartView::resizeEvent(event);
        chart()->setPlotArea(QRectF(kLeft, kTop, std::max(10, width() - kLeft - kRight),
                                    std::max(10, height() - kTop - bottom_)));
    }
    void wheelEvent(QWheelEvent* event) override {
        const int steps = event->angleDelta().y();
        if (steps == 0 || !zoomed) return QChartView::wheelEvent(event);
        zoomed(std::pow(0.8, steps / 120.0), Fraction(event->position().x()));
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QChartView::mousePressEvent(event);
        dragX_ = event->position().x();
        dragging_ = true;
        setCursor(Qt::ClosedHandCursor);
        if (dragStarted) dragStarted();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_) return QChartView::mouseMoveEvent(event);
        const double width = std::max(1.0, chart()->plotArea().width());
        if (dragged) dragged((event->position().x() - dragX_) / width);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!dragging_ || event->button() != Qt::LeftButton) return QChartView::mouseReleaseEvent(event);
        dragging_ = false;
        unsetCursor();
        event->accept();
    }

private:
    double Fraction(double x) const {
        const QRectF area = chart()->plotArea();
        return area.width() > 0 ? std::clamp((x - area.left()) / area.width(), 0.0, 1.0) : 1.0;
    }

    int bottom_;
    bool dragging_ = false;
    double dragX_ = 0;
};

QString StatText(const SlotStats& s, TrendWindow::Stat column) {
    if (s.count == 0) return QStringLiteral("—");
    switch (column) {
    case TrendWindow::kLast:
        return std::isnan(s.last) ? QStringLiteral("无效") : QString::fromStdString(ShortestNumber(s.last));
    case TrendWindow::kMin:
        return QString::fromStdString(ShortestNumber(s.min));
    case TrendWindow::kMax:
        return QString::fromStdString(ShortestNumber(s.max));
    case TrendWindow::kMean:
        return QString::number(s.mean, 'f', 2);
    case TrendWindow::kCount:
        return QString::number(s.count);
    }
    return {};
}

void SetText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

QList<QPointF> ToPoints(const std::vector<TracePoint>& points) {
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(points.size()));
    for (const TracePoint& p : points)
        out.append(QPointF(p.ms, p.value));
    return out;
}

// A tick interval of 1, 2 or 5 times a power of ten, near `rough`.
double NiceStep(double rough) {
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double scaled = rough / power;
    return power * (scaled < 1.5 ? 1 : scaled < 3.5 ? 2 : scaled < 7.5 ? 5 : 10);
}

QString TimeFormat(int64_t widthMs) {
    if (widthMs <= 15 * 60'000) return QStringLiteral("hh:mm:ss");
    if (widthMs < 86'400'000) return QStringLiteral("hh:mm");
    return QStringLiteral("MM-dd hh:mm");
}

} // namespace

TrendWindow::TrendWindow(LinkMonitor& monitor, QWidget* parent)
    : QWidget(parent, Qt::Window), monitor_(monitor),
      wallOffsetMs_(QDateTime::currentMSecsSinceEpoch() - monitor.Now() / 1'000'000) {
    setWindowTitle("数据记录");
    SetMessageBoxes(nullptr);
    BuildLayout();

    redrawTimer_.setSingleShot(true);
    connect(&redrawTimer_, &QTimer::timeout, this, &TrendWindow::Redraw);
    syncTimer_.setInterval(kSyncMs);
    connect(&syncTimer_, &QTimer::timeout, this, [this] {
        if (recorder_.IsOpen() && !recorder_.Sync(true))
            FailRecording(QString::fromStdString(recorder_.Error()));
    });
    connect(&monitor_, &LinkMonitor::TransactionClosed, this, &TrendWindow::Take);
    ShowRecording();
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::BuildLayout() {
    resize(960, 760);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("显示范围", this));
    cboSpan = new QComboBox(this);
    for (const char* name : kSpanNames)
        cboSpan->addItem(name);
    cboSpan->setCurrentIndex(kTenMinutes);
    top->addWidget(cboSpan);
    cmdFollow = new QPushButton("跟随最新", this);
    top->addWidget(cmdFollow);
    top->addStretch();
    cmdExportPng = new QPushButton("导出图片", this);
    cmdExportCsv = new QPushButton("导出CSV", this);
    top->addWidget(cmdExportPng);
    top->addWidget(cmdExportCsv);

    auto* record = new QHBoxLayout;
    cmdStartRecord = new QPushButton("开始记录", this);
    cmdStopRecord = new QPushButton("停止记录", this);
    lblFile = new QLabel(this);
    lblRows = new QLabel(this);
    lblRecordError = new QLabel(this);
    lblRecordError->setStyleSheet("color: red");
    lblRecordError->setWordWrap(true);
    record->addWidget(cmdStartRecord);
    record->addWidget(cmdStopRecord);
    record->addWidget(lblFile);
    record->addWidget(lblRows);
    record->addWidget(lblRecordError, 1);

    plots = new QWidget(this);
    auto* stack = new QVBoxLayout(plots);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    for (int slot = 0; slot < 3; ++slot) {
        const auto s = static_cast<size_t>(slot);
        auto* chart = new QChart;
        chart->legend()->hide();
        chart->setMargins(QMargins(0, 0, 0, 0));
        chart->setBackgroundRoundness(0);
        lines[s] = new QLineSeries;
        lines[s]->setPen(QPen(kColors[slot], 1.5));
        dots[s] = new QScatterSeries;
        dots[s]->setMarkerSize(5);
        dots[s]->setColor(kColors[slot]);
        dots[s]->setBorderColor(kColors[slot]);
        chart->addSeries(lines[s]);
        chart->addSeries(dots[s]);
        timeAxes_[s] = new QDateTimeAxis;
        timeAxes_[s]->setTickCount(7);
        timeAxes_[s]->setLabelsVisible(slot == 2);
        valueAxes_[s] = new QValueAxis;
        valueAxes_[s]->setTitleText(kReadingNames[slot]);
        valueAxes_[s]->setTickType(QValueAxis::TicksDynamic);
        valueAxes_[s]->setTickAnchor(0);
        valueAxes_[s]->setLabelFormat("%.6g");
        chart->addAxis(timeAxes_[s], Qt::AlignBottom);
        chart->addAxis(valueAxes_[s], Qt::AlignLeft);
        for (QXYSeries* series : {static_cast<QXYSeries*>(lines[s]), static_cast<QXYSeries*>(dots[s])}) {
            series->attachAxis(timeAxes_[s]);
            series->attachAxis(valueAxes_[s]);
        }
        auto* view = new PlotView(chart, slot == 2, plots);
        view->zoomed = [this](double factor, double at) { ZoomTime(factor, at); };
        auto dragFrom = std::make_shared<std::pair<int64_t, int64_t>>();
        view->dragStarted = [this, dragFrom] { *dragFrom = ShownRange(); };
        view->dragged = [this, dragFrom](double fraction) { PanTime(fraction, *dragFrom); };
        views[s] = view;
        stack->addWidget(view, slot == 2 ? 6 : 5); // the bottom plot also holds the time labels
    }

    auto* grid = new QGridLayout;
    for (int c = 0; c < 5; ++c) {
        auto* head = new QLabel(kStatNames[c], this);
        head->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(head, 0, c + 1);
    }
    for (int slot = 0; slot < 3; ++slot) {
        grid->addWidget(new QLabel(kReadingNames[slot], this), slot + 1, 0);
        for (int c = 0; c < 5; ++c) {
            auto* value = new QLabel(QStringLiteral("—"), this);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(value, slot + 1, c + 1);
            stats_[static_cast<size_t>(slot)][static_cast<size_t>(c)] = value;
        }
    }
    grid->setColumnStretch(6, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(record);
    layout->addWidget(plots, 1);
    layout->addLayout(grid);

    connect(cboSpan, &QComboBox::activated, this, &TrendWindow::SpanChosen);
    connect(cmdFollow, &QPushButton::clicked, this, &TrendWindow::Follow);
    connect(cmdStartRecord, &QPushButton::clicked, this, &TrendWindow::ChooseRecordFile);
    connect(cmdStopRecord, &QPushButton::clicked, this, &TrendWindow::StopRecording);
    connect(cmdExportPng, &QPushButton::clicked, this, &TrendWindow::ChoosePngFile);
    connect(cmdExportCsv, &QPushButton::clicked, this, &TrendWindow::ChooseCsvFile);
    cmdFollow->setEnabled(false);
}

void TrendWindow::SetMessageBoxes(MessageBoxes* boxes) {
    if (!boxes && !ownBoxes_) ownBoxes_ = std::make_unique<QtMessageBoxes>();
    boxes_ = boxes ? boxes : ownBoxes_.get();
}

int64_t TrendWindow::WallMs(int64_t monitorNs) const {
    return wallOffsetMs_ + monitorNs / 1'000'000;
}

void TrendWindow::Take(const Transaction& t) {
    // Late bytes and bytes nobody asked for belong to no measurement.
    if (t.result == LinkResult::Late || t.result == LinkResult::Unsolicited) return;
    if (!AsksForReading(t.request)) return;
    const std::optional<Reading> reading =
        t.result == LinkResult::Ok ? DecodeReading(t.request, t.reply) : std::nullopt;
    if (!reading) {
        store_.Break();
        return;
    }
    const TrendRecord kept = store_.Add(WallMs(t.lastByteNs), *reading, t.request[0], t.RoundTripNs() / 1000);
    if (recorder_.IsOpen() && !recorder_.Write(TrendCsvRow(kept)))
        FailRecording(QString::fromStdString(recorder_.Error()));
    // A reading moves the picture by at most a pixel in the time a pixel
    // stands for: a sooner redraw would show nothing new.
    const auto [from, to] = ShownRange();
    const int64_t pixelMs = (to - from) / std::max(1, plots->width());
    ScheduleRedraw(static_cast<int>(std::clamp<int64_t>(pixelMs, kFollowRedrawMs, kSlowRedrawMs)));
}

std::pair<int64_t, int64_t> TrendWindow::ShownRange() const {
    if (!following_) return {fromMs_, toMs_};
    const int64_t span = kSpanMs[std::clamp(cboSpan->currentIndex(), 0, static_cast<int>(kAll))];
    const int64_t newest = store_.Empty() ? QDateTime::currentMSecsSinceEpoch() : store_.LastMs();
    if (span > 0) return {newest - span, newest};
    const int64_t oldest = store_.Empty() ? newest : store_.FirstMs();
    return {std::min(oldest, newest - kSpanMs[kMinute]), newest};
}

void TrendWindow::Follow() {
    following_ = true;
    cmdFollow->setEnabled(false);
    ScheduleRedraw(0);
}

void TrendWindow::ShowRange(int64_t fromMs, int64_t toMs) {
    const int64_t width = std::clamp(toMs - fromMs, kNarrowestMs, kWidestMs);
    const int64_t middle = fromMs + (toMs - fromMs) / 2;
    fromMs_ = middle - width / 2;
    toMs_ = fromMs_ + width;
    following_ = false;
    cmdFollow->setEnabled(true);
    ScheduleRedraw(kInteractiveRedrawMs);
}

void TrendWindow::ZoomTime(double factor, double atFraction) {
    const auto [from, to] = ShownRange();
    const double width = static_cast<double>(to - from);
    const double at = static_cast<double>(from) + atFraction * width;
    const double newWidth =
        std::clamp(width * factor, static_cast<double>(kNarrowestMs), static_cast<double>(kWidestMs));
    const auto newFrom = static_cast<int64_t>(std::llround(at - atFraction * newWidth));
    ShowRange(newFrom, newFrom + static_cast<int64_t>(std::llround(newWidth)));
}

void TrendWindow::PanTime(double fraction, std::pair<int64_t, int64_t> from) {
    const auto shift =
        static_cast<int64_t>(std::llround(fraction * static_cast<double>(from.second - from.first)));
    ShowRange(from.first - shift, from.second - shift);
}

void TrendWindow::SpanChosen(int index) {
    if (following_ || index == kAll) {
        Follow();
        return;
    }
    // Not following: the new span about the middle of the one shown.
    const int64_t middle = fromMs_ + (toMs_ - fromMs_) / 2;
    ShowRange(middle - kSpanMs[index] / 2, middle + kSpanMs[index] / 2);
}

void TrendWindow::ScheduleRedraw(int delayMs) {
    if (!isVisible()) return; // showing it redraws
    if (!redrawTimer_.isActive() || redrawTimer_.remainingTime() > delayMs) redrawTimer_.start(delayMs);
}

void TrendWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Redraw();
}

void TrendWindow::Redraw() {
    redrawTimer_.stop();
    const auto [from, to] = ShownRange();
    const int buckets = std::max(50, static_cast<int>(views[0]->chart()->plotArea().width()));
    shown_ = store_.Summarize(from, to, buckets);
    const QDateTime fromTime = QDateTime::fromMSecsSinceEpoch(from),
                    toTime = QDateTime::fromMSecsSinceEpoch(to);
    const QString format = TimeFormat(to - from);
    for (size_t slot = 0; slot < 3; ++slot) {
        const Trace& trace = shown_.traces[slot];
        lines[slot]->replace(ToPoints(trace.line));
        dots[slot]->replace(ToPoints(trace.dots));
        timeAxes_[slot]->setRange(fromTime, toTime);
        if (timeAxes_[slot]->format() != format) timeAxes_[slot]->setFormat(format);

        const SlotStats& s = shown_.stats[slot];
        if (s.count > 0) {
            // A flat line sits in the middle of a band one unit wide.
            const double pad = s.max > s.min ? (s.max - s.min) * 0.05 : 0.5;
            valueAxes_[slot]->setRange(s.min - pad, s.max + pad);
            valueAxes_[slot]->setTickInterval(NiceStep((s.max - s.min + 2 * pad) / 4));
        }
        for (int c = 0; c < 5; ++c)
            SetText(stats_[slot][static_cast<size_t>(c)], StatText(s, static_cast<Stat>(c)));
    }
    ShowRecording();
}

bool TrendWindow::StartRecording(const QString& path) {
    StopRecording();
    lblRecordError->clear();
    const std::string why = recorder_.Open(path.toStdString());
    if (!why.empty()) {
        lblRecordError->setText(QString::fromStdString(why));
        ShowRecording();
        return false;
    }
    syncTimer_.start();
    ShowRecording();
    return true;
}

void TrendWindow::StopRecording() {
    if (!recorder_.IsOpen()) return;
    syncTimer_.stop();
    const std::string why = recorder_.Close();
    if (!why.empty()) lblRecordError->setText("关闭记录文件出错：" + QString::fromStdString(why));
    ShowRecording();
}

void TrendWindow::FailRecording(const QString& why) {
    syncTimer_.stop();
    recorder_.Close();
    const QString message = QString("写入记录文件“%1”出错：%2。记录已停止，已写入的 %3 行保留在文件中。")
                                .arg(QFileInfo(QString::fromStdString(recorder_.Path())).fileName(), why)
                                .arg(recorder_.Rows());
    lblRecordError->setText(message);
    ShowRecording();
    emit RecordingFailed(message);
    Tell(message);
}

void TrendWindow::ShowRecording() {
    const bool open = recorder_.IsOpen();
    const QString name = QFileInfo(QString::fromStdString(recorder_.Path())).fileName();
    SetText(lblFile,
            recorder_.Path().empty() ? QStringLiteral("未记录") : (open ? "记录到 " : "已停止：") + name);
    lblFile->setToolTip(QString::fromStdString(recorder_.Path()));
    SetText(lblRows, QString("%1 行").arg(recorder_.Rows()));
    cmdStartRecord->setEnabled(!open);
    cmdStopRecord->setEnabled(open);
}

void TrendWindow::Tell(const QString& text) {
    // After the handler that found it: a modal box must not run inside the monitor's signal.
    QTimer::singleShot(
        0, this, [this, text] { boxes_->Show(this, Message(text.toStdString(), MsgIcon::Exclamation)); });
}

void TrendWindow::ChooseRecordFile() {
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QDateTime::currentDateTime().toString("'kp7316-'yyyyMMdd-HHmmss'.csv'"));
    // An existing file is appended to, so there is nothing to confirm.
    const QString path = QFileDialog::getSaveFileName(this, "开始记录", suggested, "CSV 文件 (*.csv)",
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return;
    if (!StartRecording(path)) Tell(lblRecordError->text());
}

bool TrendWindow::ExportPng(const QString& path, QString* error) {
    Redraw();
    QImageWriter writer(path, "png");
    if (writer.write(plots->grab().toImage())) return true;
    // A failure of the file itself is said in words; the writer's own message words only the errno.
    const auto* file = qobject_cast<const QFileDevice*>(writer.device());
    if (error)
        *error = file && file->error() != QFileDevice::NoError ? FileErrorText(*file) : writer.errorString();
    return false;
}

bool TrendWindow::ExportCsv(const QString& path, QString* error) {
    const auto [from, to] = ShownRange();
    const auto [first, last] = store_.IndexRange(from, to);
    return ExportTrendCsv(store_, first, last, path, error);
}

void TrendWindow::ChoosePngFile() {
    const QString path = QFileDialog::getSaveFileName(this, "导出图片", "trend.png", "PNG 图片 (*.png)");
    QString error;
    if (!path.isEmpty() && !ExportPng(path, &error)) Tell("无法保存图片：" + error);
}

void TrendWindow::ChooseCsvFile() {
    const QString path = QFileDialog::getSaveFileName(this, "导出CSV", "trend.csv", "CSV 文件 (*.csv)");
    QString error;
    if (!path.isEmpty() && !ExportCsv(path, &error)) Tell("无法保存CSV：" + error);
}

} // namespace kp
