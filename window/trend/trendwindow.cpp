/*
 * Draws three time plots over a shared span, with a grid of statistics, and can write each reading
 * the monitor reports to a CSV file as it arrives. A reading enters through Kept, which records it
 * and then asks ScheduleRedraw for a redraw; zooming, panning and choosing a span change the
 * stored range and end in the same place. Redraw takes the range from ShownRange, summarizes the
 * monitor's store to about one bucket per pixel and fills series, axes and labels. On a bus,
 * SummarizeShown does this for each sensor and pools the statistics. BuildLayout has to run before
 * AddAddress, which needs the plots, axes and address bar it creates.
 */
#include "window/trend/trendwindow.h"

#include "link/monitor/linkmonitor.h"
#include "proto/sensor/model.h"
#include "window/trend/plotaxes.h"
#include "window/ui/messages.h"
#include "window/ui/oserror.h"
#include "window/ui/wholefile.h"

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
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
// Zooming, panning and ticking a box wait this long, so that a burst of mouse events ends in one
// redraw.
constexpr int kInteractiveRedrawMs = 15;
constexpr int kSyncMs = 1000;
// Indexed by TrendWindow::Span, as kSpanNames is: the order of the three must stay the same. The 0
// at kAll means no fixed length, and ShownRange works out the span from the store.
constexpr int64_t kSpanMs[] = {60'000, 600'000, 3'600'000, 86'400'000, 0};
const char* const kSpanNames[] = {"1 分钟", "10 分钟", "1 小时", "24 小时", "全部"};
// By slot. The same number indexes the plots, traces and statistics, and Redraw casts it to
// Quantity, so the order must match there too.
const char* const kReadingNames[] = {"光照度 (lx)", "温度 (℃)", "湿度 (%RH)"};
// In the order of TrendWindow::Stat: Redraw casts the column number to it.
const char* const kStatNames[] = {"最新", "最小", "最大", "平均", "点数"};
const QColor kColors[] = {QColor(220, 130, 0), QColor(200, 30, 30), QColor(30, 90, 200)};
// A bus: a colour for each sensor, the same in the three plots.
const QColor kSensorColors[] = {QColor(31, 119, 180),  QColor(255, 127, 14),  QColor(44, 160, 44),
                                QColor(214, 39, 40),   QColor(148, 103, 189), QColor(140, 86, 75),
                                QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                                QColor(23, 190, 207)};
// The limits of a span set by hand; ShowRange and ZoomTime both clamp to them.
constexpr int64_t kNarrowestMs = 1000;
constexpr int64_t kWidestMs = PointStore::kMaxSpanMs;

// The plot area's margins, the same in the three plots so that their time
// axes line up; only the bottom plot has the time labels and title below it.
constexpr int kLeft = 80, kRight = 36, kTop = 14, kBottomLabelled = 58, kBottomBare = 10;

// A chart view that turns the wheel and a left drag into fractions of the plot's width. It knows
// nothing of times: the window sets the callbacks and converts the fractions, so the three plots
// move together. A callback left unset is skipped.
class PlotView : public QChartView {
public:
    PlotView(QChart* chart, bool timeLabels, QWidget* parent)
        : QChartView(chart, parent), bottom_(timeLabels ? kBottomLabelled : kBottomBare) {
        setMinimumHeight(120);
    }

    std::function<void(double factor, double atFraction)> zoomed;
    // Called once at the press, before any call of dragged, so the receiver can note the range
    // that the fractions refer to.
    std::function<void()> dragStarted;
    std::function<void(double fraction)> dragged; // of the plot's width since the drag started

protected:
    void resizeEvent(QResizeEvent* event) override {
        QChartView::resizeEvent(event);
        // Fixed here rather than left to the chart, whose automatic layout would follow the width
        // of the value labels and put the time axes out of line. The lower bound of 10 keeps the
        // area from becoming empty or negative in a tiny window.
        chart()->setPlotArea(QRectF(kLeft, kTop, std::max(10, width() - kLeft - kRight),
                                    std::max(10, height() - kTop - bottom_)));
    }
    void wheelEvent(QWheelEvent* event) override {
        const int steps = event->angleDelta().y();
        if (steps == 0 || !zoomed) return QChartView::wheelEvent(event);
        // One notch is 120 units: forward gives 0.8 (zoom in), backward 1 / 0.8 = 1.25 (zoom out),
        // so a notch each way cancels out. Finer wheel steps give a matching power, and several
        // small ones multiply to the same factor as one notch.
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
        // The whole distance since the press, not the step since the last move: rounding does not
        // add up over a long drag.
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
    // Where x lies in the plot area, 0 at its left edge and 1 at its right. With the area from 80
    // to 880, x = 480 gives 0.5; a point over the value labels counts as 0. An area without width
    // gives 1, the newest end.
    double Fraction(double x) const {
        const QRectF area = chart()->plotArea();
        return area.width() > 0 ? std::clamp((x - area.left()) / area.width(), 0.0, 1.0) : 1.0;
    }

    int bottom_;
    bool dragging_ = false;
    double dragX_ = 0;
};

// Last, smallest and largest as the values are; the mean at their resolution.
QString StatText(const SlotStats& s, TrendWindow::Stat column, int decimals) {
    if (s.count == 0) return QStringLiteral("—");
    switch (column) {
    case TrendWindow::kLast:
        // The last value can be NaN although the slot has counted values, so this is a case apart
        // from the dash for an empty slot.
        return std::isnan(s.last) ? QStringLiteral("无效") : QString::fromStdString(ShortestNumber(s.last));
    case TrendWindow::kMin:
        return QString::fromStdString(ShortestNumber(s.min));
    case TrendWindow::kMax:
        return QString::fromStdString(ShortestNumber(s.max));
    case TrendWindow::kMean:
        return QString::number(s.mean, 'f', decimals);
    case TrendWindow::kCount:
        return QString::number(s.count);
    }
    return {};
}

// Leaves an unchanged label alone: redraws come several times a second, and setting a text afresh
// costs a layout and would drop the user's selection in a statistics label.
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

// QCategoryAxis keys its categories by label: a time of day that comes again
// (a span of days) is told apart by zero-width spaces, which draw nothing.
QStringList DistinctLabels(const std::vector<TimeTick>& ticks) {
    QStringList labels;
    for (const TimeTick& tick : ticks) {
        QString label = tick.label;
        // Each repeat gets one space more than the one before: 08:00 three times becomes the label
        // with none, one and two. The result has one label per tick in the same order, which
        // ShowTimeScale relies on when it indexes both.
        while (labels.contains(label))
            label += QChar(0x200B);
        labels.append(label);
    }
    return labels;
}

} // namespace

TrendWindow::TrendWindow(LinkMonitor& monitor, QWidget* parent)
    : QWidget(parent, Qt::Window), monitor_(monitor) {
    monitor_.KeepReadings(true);
    setWindowTitle("数据记录");
    // Gives boxes_ its value before any handler is connected; from here on it is never null.
    SetMessageBoxes(nullptr);
    BuildLayout();

    // One shot at a time: ScheduleRedraw starts it for each redraw wanted, so an idle window does
    // not redraw.
    redrawTimer_.setSingleShot(true);
    connect(&redrawTimer_, &QTimer::timeout, this, &TrendWindow::Redraw);
    // Only the interval is set here. StartRecording starts this timer, and StopRecording and
    // FailRecording stop it.
    syncTimer_.setInterval(kSyncMs);
    connect(&syncTimer_, &QTimer::timeout, this, [this] {
        if (recorder_.IsOpen() && !recorder_.Sync(true))
            FailRecording(QString::fromStdString(recorder_.Error()));
    });
    // A break alone draws nothing: it shows with the reading after it.
    connect(&monitor_, &LinkMonitor::ReadingKept, this, &TrendWindow::Kept);
    // Sensors heard before the window was opened get their boxes now; later ones get theirs in
    // Kept.
    for (const auto& [address, store] : monitor_.ReadingsByAddress())
        AddAddress(address);
    ShowRecording();
}

// Defined here, where MessageBoxes is a complete type: the header only declares it, and ownBoxes_
// could not be deleted there.
TrendWindow::~TrendWindow() = default;

void TrendWindow::BuildLayout() {
    resize(960, 760);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("显示范围", this));
    cboSpan = new QComboBox(this);
    for (const char* name : kSpanNames)
        cboSpan->addItem(name);
    // The index is that of the Span value, as the items were added in that order. The signal
    // connected below is activated, which only the user's choice emits, so setting the index in
    // code does not call SpanChosen.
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
        // The chart takes ownership of its series and axes, and the view that of the chart, so the
        // raw pointers kept in the arrays need no delete.
        chart->addSeries(lines[s]);
        chart->addSeries(dots[s]);
        // Ticks where TimeScaleFor puts them, each with its label under it.
        timeAxes_[s] = new QCategoryAxis;
        timeAxes_[s]->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        timeAxes_[s]->setLabelsVisible(slot == 2);
        valueAxes_[s] = new QValueAxis;
        valueAxes_[s]->setTitleText(kReadingNames[slot]);
        // With the anchor at 0, ticks fall on whole multiples of the interval that Redraw sets: an
        // interval of 0.5 gives 21.0, 21.5, 22.0, whatever the axis begins with.
        valueAxes_[s]->setTickType(QValueAxis::TicksDynamic);
        valueAxes_[s]->setTickAnchor(0);
        // The axes must belong to the chart before a series can be attached to them below.
        chart->addAxis(timeAxes_[s], Qt::AlignBottom);
        chart->addAxis(valueAxes_[s], Qt::AlignLeft);
        for (QXYSeries* series : {static_cast<QXYSeries*>(lines[s]), static_cast<QXYSeries*>(dots[s])}) {
            series->attachAxis(timeAxes_[s]);
            series->attachAxis(valueAxes_[s]);
        }
        auto* view = new PlotView(chart, slot == 2, plots);
        view->zoomed = [this](double factor, double at) { ZoomTime(factor, at); };
        // The range shown when the drag began. Each view has its own; the two lambdas share it and
        // keep it alive.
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

    addressBar = new QWidget(this);
    auto* bar = new QHBoxLayout(addressBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(new QLabel("显示地址", addressBar));
    bar->addStretch();
    addressBar->setVisible(Overlays());
    if (Overlays()) {
        // Only the top plot has a legend, as a sensor has the same colour in all three. The
        // markers of the plot's own two series are hidden, since those stay empty on a bus.
        QLegend* legend = views[0]->chart()->legend();
        legend->setAlignment(Qt::AlignTop);
        legend->show();
        for (QAbstractSeries* series :
             {static_cast<QAbstractSeries*>(lines[0]), static_cast<QAbstractSeries*>(dots[0])})
            for (QLegendMarker* marker : legend->markers(series))
                marker->setVisible(false);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(record);
    layout->addWidget(addressBar);
    layout->addWidget(plots, 1);
    layout->addLayout(grid);

    connect(cboSpan, &QComboBox::activated, this, &TrendWindow::SpanChosen);
    connect(cmdFollow, &QPushButton::clicked, this, &TrendWindow::Follow);
    connect(cmdStartRecord, &QPushButton::clicked, this, &TrendWindow::ChooseRecordFile);
    connect(cmdStopRecord, &QPushButton::clicked, this, &TrendWindow::StopRecording);
    connect(cmdExportPng, &QPushButton::clicked, this, &TrendWindow::ChoosePngFile);
    connect(cmdExportCsv, &QPushButton::clicked, this, &TrendWindow::ChooseCsvFile);
    // The window starts out following, so there is nothing to go back to until ShowRange enables
    // the button.
    cmdFollow->setEnabled(false);
}

// Boxes passed in stay the caller's and must outlive their use here. The window's own are made at
// the first nullptr and kept for later ones.
void TrendWindow::SetMessageBoxes(MessageBoxes* boxes) {
    if (!boxes && !ownBoxes_) ownBoxes_ = std::make_unique<QtMessageBoxes>();
    boxes_ = boxes ? boxes : ownBoxes_.get();
}

PointStore& TrendWindow::Store() {
    return monitor_.Readings();
}

const PointStore& TrendWindow::Store() const {
    return monitor_.Readings();
}

// Runs inside the monitor's signal for each reading kept, also while the window is hidden:
// recording goes on then, and only the redraw is left out.
void TrendWindow::Kept(const TrendRecord& record) {
    if (Overlays() && !addressBoxes.count(record.address)) AddAddress(record.address);
    if (recorder_.IsOpen() && !recorder_.Write(TrendCsvRow(record)))
        FailRecording(QString::fromStdString(recorder_.Error()));
    // A reading moves the picture by at most a pixel in the time a pixel
    // stands for: a sooner redraw would show nothing new.
    const auto [from, to] = ShownRange();
    // With plots 940 pixels wide, a span of 10 minutes gives 600000 / 940 = 638 ms, used as it is.
    // One minute gives 63, raised to 250, and one hour 3829, lowered to 1000.
    const int64_t pixelMs = (to - from) / std::max(1, plots->width());
    ScheduleRedraw(static_cast<int>(std::clamp<int64_t>(pixelMs, kFollowRedrawMs, kSlowRedrawMs)));
}

// Following, the range is worked out afresh at each call from the newest reading, so it moves
// without anything being stored; fromMs_ and toMs_ count only when not following. An empty store
// uses the present time as its newest.
std::pair<int64_t, int64_t> TrendWindow::ShownRange() const {
    if (!following_) return {fromMs_, toMs_};
    const int64_t span = kSpanMs[std::clamp(cboSpan->currentIndex(), 0, static_cast<int>(kAll))];
    const PointStore& store = Store();
    const int64_t newest = store.Empty() ? QDateTime::currentMSecsSinceEpoch() : store.LastMs();
    if (span > 0) return {newest - span, newest};
    const int64_t oldest = store.Empty() ? newest : store.FirstMs();
    // At least a minute wide, so a store with a single reading does not give a span of zero.
    return {std::min(oldest, newest - kSpanMs[kMinute]), newest};
}

void TrendWindow::Follow() {
    following_ = true;
    cmdFollow->setEnabled(false);
    ScheduleRedraw(0);
}

// Each change of the range by hand passes through here. A width out of limits is corrected about
// the middle: 10000 to 10400 is widened to 1000 ms and becomes 9700 to 10700.
void TrendWindow::ShowRange(int64_t fromMs, int64_t toMs) {
    const int64_t width = std::clamp(toMs - fromMs, kNarrowestMs, kWidestMs);
    const int64_t middle = fromMs + (toMs - fromMs) / 2;
    fromMs_ = middle - width / 2;
    // Added to the start rather than to the middle, so that an odd width is kept exactly.
    toMs_ = fromMs_ + width;
    following_ = false;
    cmdFollow->setEnabled(true);
    ScheduleRedraw(kInteractiveRedrawMs);
}

// Keeps the time under the mouse where it is. For 0 to 60000, factor 0.8 at 0.25: the time is
// 15000, the new width 48000 and the new start 15000 - 12000 = 3000, and 15000 is again a quarter
// of the way in.
void TrendWindow::ZoomTime(double factor, double atFraction) {
    const auto [from, to] = ShownRange();
    const double width = static_cast<double>(to - from);
    const double at = static_cast<double>(from) + atFraction * width;
    // Clamped before the start is worked out: if ShowRange did it, the span would be corrected
    // about its middle and slip away from the mouse at the limits.
    const double newWidth =
        std::clamp(width * factor, static_cast<double>(kNarrowestMs), static_cast<double>(kWidestMs));
    const auto newFrom = static_cast<int64_t>(std::llround(at - atFraction * newWidth));
    ShowRange(newFrom, newFrom + static_cast<int64_t>(std::llround(newWidth)));
}

// Dragging to the right brings earlier times into view, hence the minus: a tenth of the width on a
// 10 minute span shifts it 60000 ms back. The range passed in is the one from the start of the
// drag, not the one shown now.
void TrendWindow::PanTime(double fraction, std::pair<int64_t, int64_t> from) {
    const auto shift =
        static_cast<int64_t>(std::llround(fraction * static_cast<double>(from.second - from.first)));
    ShowRange(from.first - shift, from.second - shift);
}

// Choosing everything follows again even after a zoom, as its entry in kSpanMs is 0 and gives no
// width to centre.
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
    // A redraw already due sooner stands, so steady readings cannot keep putting it off. With 180
    // ms left, a request for 250 changes nothing, while one for 15 restarts the timer.
    if (!redrawTimer_.isActive() || redrawTimer_.remainingTime() > delayMs) redrawTimer_.start(delayMs);
}

void TrendWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Redraw();
}

void TrendWindow::Redraw() {
    // This redraw also serves the one that was waiting.
    redrawTimer_.stop();
    const auto [from, to] = ShownRange();
    // The least of 50 covers a plot area not yet laid out or very narrow.
    const int buckets = std::max(50, static_cast<int>(views[0]->chart()->plotArea().width()));
    shown_ = Overlays() ? SummarizeShown(from, to, buckets) : Store().Summarize(from, to, buckets);
    ShowTimeScale(from, to);
    // On a bus the traces in shown_ are empty, so this clears the plots' own series;
    // SummarizeShown has already filled those of the sensors.
    for (size_t slot = 0; slot < 3; ++slot) {
        const Trace& trace = shown_.traces[slot];
        lines[slot]->replace(ToPoints(trace.line));
        dots[slot]->replace(ToPoints(trace.dots));

        const SlotStats& s = shown_.stats[slot];
        const int decimals = DecimalsOf(static_cast<Quantity>(slot));
        // Without values in the span there is nothing to scale by, and the axis keeps its last
        // range.
        if (s.count > 0) {
            const ValueScale scale = ValueScaleFor(s.min, s.max, decimals);
            QValueAxis* axis = valueAxes_[slot];
            axis->setRange(scale.min, scale.max);
            axis->setTickInterval(scale.step);
            // Gives a printf format: 1 decimal becomes %.1f.
            const QString format = QString("%.%1f").arg(scale.decimals);
            if (axis->labelFormat() != format) axis->setLabelFormat(format);
        }
        for (int c = 0; c < 5; ++c)
            SetText(stats_[slot][static_cast<size_t>(c)], StatText(s, static_cast<Stat>(c), decimals));
    }
    ShowRecording();
}

void TrendWindow::ShowTimeScale(int64_t fromMs, int64_t toMs) {
    TimeScale scale = TimeScaleFor(fromMs, toMs);
    // The categories are set anew only when the ticks move: each change lays the axes out again.
    const bool moved = scale.ticks != shownTicks_;
    const QStringList labels = moved ? DistinctLabels(scale.ticks) : QStringList();
    for (QCategoryAxis* axis : timeAxes_) {
        axis->setRange(static_cast<double>(fromMs), static_cast<double>(toMs));
        if (moved) {
            // categoriesLabels returns a copy, so removing from the axis does not disturb the
            // loop.
            for (const QString& label : axis->categoriesLabels())
                axis->remove(label);
        }
        // The first category begins at the left edge (a grid line stands
        // where it begins): on an empty axis for those appended next.
        axis->setStartValue(static_cast<double>(fromMs));
        if (moved) {
            // Each category ends at its tick, and with the label placed on that value it stands
            // right at the tick. The axis accepts only ends that increase, so the ticks must be in
            // order of time.
            for (size_t i = 0; i < scale.ticks.size(); ++i)
                axis->append(labels[static_cast<qsizetype>(i)], static_cast<double>(scale.ticks[i].ms));
        }
    }
    if (moved) shownTicks_ = std::move(scale.ticks);
    if (timeAxes_[2]->titleText() != scale.title) timeAxes_[2]->setTitleText(scale.title);
}

bool TrendWindow::StartRecording(const QString& path) {
    StopRecording();
    lblRecordError->clear();
    // An empty text means success, from Open and Close alike.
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

// Does nothing when no recording is open, so StartRecording can call it first each time.
void TrendWindow::StopRecording() {
    if (!recorder_.IsOpen()) return;
    syncTimer_.stop();
    const std::string why = recorder_.Close();
    if (!why.empty()) lblRecordError->setText("关闭记录文件出错：" + QString::fromStdString(why));
    ShowRecording();
}

// Reached from Kept and from the sync timer when the recorder reports an error. Path and Rows are
// read after Close, here and in ShowRecording, so the recorder must keep them until the next Open.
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

// Tells three states apart: no path yet, a file open, and a file closed whose name and row count
// stay on view. Redraw calls it too, which is how the row count keeps up with the readings.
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

// The timer has the window as its context, so a window destroyed before it fires shows no box.
// boxes_ is read only when it fires.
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
    // StartRecording only sets the label; the box is shown here, where the user asked for the
    // file.
    if (!StartRecording(path)) Tell(lblRecordError->text());
}

bool TrendWindow::ExportPng(const QString& path, QString* error) {
    // Brings in readings still waiting for the timer, and fills the plots when the window is not
    // visible, where ScheduleRedraw does nothing.
    Redraw();
    // Encoded in memory first: the file then gets whole bytes, each write checked.
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImageWriter writer(&png, "png");
    if (!writer.write(plots->grab().toImage())) {
        if (error) *error = writer.errorString();
        return false;
    }
    return SaveWhole(path, png.data(), error);
}

// Writes the readings themselves, not the reduced points of the plots, and takes them from Store()
// whichever address boxes are ticked. The range is read at the call, so when following it includes
// what arrived while the file dialog was open.
bool TrendWindow::ExportCsv(const QString& path, QString* error) {
    const auto [from, to] = ShownRange();
    const auto [first, last] = Store().IndexRange(from, to);
    return ExportTrendCsv(Store(), first, last, path, error);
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

bool TrendWindow::Overlays() const {
    return monitor_.KeepsReadingsByAddress();
}

// In ascending order, as the map is sorted by address.
std::vector<int> TrendWindow::Addresses() const {
    std::vector<int> out;
    for (const auto& [address, box] : addressBoxes)
        out.push_back(address);
    return out;
}

std::vector<int> TrendWindow::ShownAddresses() const {
    std::vector<int> out;
    for (const auto& [address, box] : addressBoxes)
        if (box->isChecked()) out.push_back(address);
    return out;
}

void TrendWindow::ShowAddresses(const std::vector<int>& addresses) {
    for (const auto& [address, box] : addressBoxes) {
        // Keeps each box from asking for its own redraw; one is scheduled after the loop.
        // Addresses without a box are ignored.
        const QSignalBlocker block(box);
        box->setChecked(std::find(addresses.begin(), addresses.end(), address) != addresses.end());
    }
    ScheduleRedraw(0);
}

const Trace& TrendWindow::ShownTrace(int address, int slot) const {
    // Something to refer to for an address never seen, since the method returns a reference.
    static const Trace kNone;
    const auto it = overlays_.find(address);
    return it == overlays_.end() ? kNone : it->second.shown[static_cast<size_t>(slot)];
}

void TrendWindow::AddAddress(int address) {
    if (addressBoxes.count(address)) return;
    auto* box = new QCheckBox("地址 " + QString::number(address), addressBar);
    box->setChecked(true); // a sensor that appears is shown
    auto* bar = static_cast<QHBoxLayout*>(addressBar->layout());
    // In the order of the addresses, after the label and before the stretch.
    const auto after = addressBoxes.lower_bound(address);
    // With boxes for 1 and 5, address 3 finds 5, one box in, and goes to index 2: after the label
    // at 0 and the box for 1.
    bar->insertWidget(1 + static_cast<int>(std::distance(addressBoxes.begin(), after)), box);
    // boxes and overlays get their entry in the same call: SummarizeShown looks up the box of each
    // overlay with at(), which throws if it is missing.
    addressBoxes[address] = box;
    connect(box, &QCheckBox::toggled, this, [this] { ScheduleRedraw(kInteractiveRedrawMs); });

    // Taken before the entry is added below, so the first sensor gets colour 0. Colours go by
    // order of appearance, not by address, and the eleventh sensor has the first one's again.
    const QColor color = kSensorColors[overlays_.size() % std::size(kSensorColors)];
    Overlay& o = overlays_[address];
    for (size_t slot = 0; slot < 3; ++slot) {
        QChart* chart = views[slot]->chart();
        o.lines[slot] = new QLineSeries;
        o.lines[slot]->setPen(QPen(color, 1.5));
        o.lines[slot]->setName("地址 " + QString::number(address));
        o.dots[slot] = new QScatterSeries;
        o.dots[slot]->setMarkerSize(5);
        o.dots[slot]->setColor(color);
        o.dots[slot]->setBorderColor(color);
        for (QXYSeries* series :
             {static_cast<QXYSeries*>(o.lines[slot]), static_cast<QXYSeries*>(o.dots[slot])}) {
            chart->addSeries(series);
            series->attachAxis(timeAxes_[slot]);
            series->attachAxis(valueAxes_[slot]);
        }
        // The line's marker stays, so a sensor has one entry in the legend instead of two.
        for (QLegendMarker* marker : chart->legend()->markers(o.dots[slot]))
            marker->setVisible(false);
    }
    ScheduleRedraw(kInteractiveRedrawMs);
}

// Fills each sensor's series as it goes and returns the pooled statistics, with the traces left
// empty for Redraw. A sensor not ticked gets an empty summary, which clears what it showed before.
SpanSummary TrendWindow::SummarizeShown(int64_t fromMs, int64_t toMs, int buckets) {
    // The plots' own series stay empty; each sensor ticked has its own.
    SpanSummary together;
    std::array<int64_t, 3> lastMs{};
    std::array<double, 3> sums{};
    const std::map<uint8_t, PointStore>& stores = monitor_.ReadingsByAddress();
    for (auto& [address, o] : overlays_) {
        const auto store = stores.find(static_cast<uint8_t>(address));
        const bool shown = addressBoxes.at(address)->isChecked() && store != stores.end();
        SpanSummary one = shown ? store->second.Summarize(fromMs, toMs, buckets) : SpanSummary{};
        const size_t last = shown ? store->second.IndexRange(fromMs, toMs).second : 0;
        for (size_t slot = 0; slot < 3; ++slot) {
            o.lines[slot]->replace(ToPoints(one.traces[slot].line));
            o.dots[slot]->replace(ToPoints(one.traces[slot].dots));
            // Moved only after both series have been filled from it; the statistics are a separate
            // member and are still read below.
            o.shown[slot] = std::move(one.traces[slot]);
            const SlotStats& s = one.stats[slot];
            if (s.count == 0) continue;
            SlotStats& t = together.stats[slot];
            // The end of the index range is exclusive, so the sensor's newest reading in the span
            // is the one before it. Its time stands for all three slots.
            const int64_t newest = store->second.At(last - 1).wallMs;
            if (t.count == 0) {
                // The first sensor with values sets both, so the initial values of the empty
                // summary never take part.
                t.min = s.min;
                t.max = s.max;
            }
            t.min = std::min(t.min, s.min);
            t.max = std::max(t.max, s.max);
            // Weighted by count, as a mean of means would favour sensors with few readings: 10
            // readings at 20 and 30 at 24 give (200 + 720) / 40 = 23, not 22.
            sums[slot] += s.mean * static_cast<double>(s.count);
            t.count += s.count;
            // The newest reading of the sensors shown is the last.
            if (newest >= lastMs[slot]) {
                // At equal times the later sensor in the loop wins, which is the one with the
                // higher address.
                lastMs[slot] = newest;
                t.last = s.last;
            }
        }
    }
    for (size_t slot = 0; slot < 3; ++slot)
        if (together.stats[slot].count > 0)
            together.stats[slot].mean = sums[slot] / static_cast<double>(together.stats[slot].count);
    return together;
}

} // namespace kp
