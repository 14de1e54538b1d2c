#pragma once
// The trend window (数据记录): live plots of the three readings, their
// statistics over the span shown, and recording to a CSV file.
//
// The plots show the readings the link monitor keeps (LinkMonitor::Readings,
// from the program's start): a point for each good reply to a request for
// a reading, at the reply's time of day, and a break where such a request
// failed. They show a span up to the newest point and follow it until the
// user zooms (mouse wheel) or pans (drag); 跟随最新 follows again. They are
// redrawn from the store on a timer, with no more points than the plots have
// pixels for. On a monitor that keeps the readings of each address apart (a
// bus), the window offers a box for each sensor and overlays the sensors
// ticked, a line of its own colour each, with the statistics of them together.
#include "link/monitor/pointstore.h"
#include "window/trend/plotaxes.h"
#include "window/trend/trendcsv.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QCategoryAxis;
class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QValueAxis;

namespace kp {

class LinkMonitor;
class MessageBoxes;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // The spans of cboSpan, in its order.
    enum Span { kMinute, kTenMinutes, kHour, kDay, kAll };
    // The statistics columns, in the grid's order.
    enum Stat { kLast, kMin, kMax, kMean, kCount };

    // Asks the monitor to keep the readings, if it does not yet.
    explicit TrendWindow(LinkMonitor& monitor, QWidget* parent = nullptr);
    ~TrendWindow() override;

    // Where message boxes go; nullptr (the default) shows real ones.
    void SetMessageBoxes(MessageBoxes* boxes);

    // The monitor's readings, which the plots show.
    PointStore& Store();
    const PointStore& Store() const;

    // The time span shown, milliseconds since the epoch.
    std::pair<int64_t, int64_t> ShownRange() const;
    bool Following() const { return following_; }
    void Follow();
    // Shows this span of time and stops following, as zooming and panning do.
    void ShowRange(int64_t fromMs, int64_t toMs);
    // Zooms the time axis by factor (below 1: in) about a point at this
    // fraction of the plot's width.
    void ZoomTime(double factor, double atFraction);

    // Redraws the plots and the statistics now; new readings do it on a timer.
    void Redraw();
    // The points the plot of a slot was last given (its line, NaN where it breaks).
    const Trace& ShownTrace(int slot) const { return shown_.traces[static_cast<size_t>(slot)]; }

    // A bus: the sensors (device addresses) the plots can show, and those shown.
    bool Overlays() const;
    std::vector<int> Addresses() const;
    std::vector<int> ShownAddresses() const;
    void ShowAddresses(const std::vector<int>& addresses);
    // The points the plot of a slot was last given for one sensor (empty when it is not shown).
    const Trace& ShownTrace(int address, int slot) const;

    // Recording: false when the file was refused or could not be opened,
    // with the reason in lblRecordError (and a message box when asked by the user).
    bool StartRecording(const QString& path);
    void StopRecording();
    bool Recording() const { return recorder_.IsOpen(); }
    uint64_t RowsWritten() const { return recorder_.Rows(); }

    // The plots as PNG, the readings of the span shown as CSV; false with the reason.
    bool ExportPng(const QString& path, QString* error = nullptr);
    bool ExportCsv(const QString& path, QString* error = nullptr);

    // The controls.
    QComboBox* cboSpan = nullptr;
    QPushButton *cmdFollow = nullptr, *cmdStartRecord = nullptr, *cmdStopRecord = nullptr;
    QPushButton *cmdExportPng = nullptr, *cmdExportCsv = nullptr;
    QLabel *lblFile = nullptr, *lblRows = nullptr, *lblRecordError = nullptr;
    QWidget* plots = nullptr; // the three plots, as the PNG shows them
    std::array<QChartView*, 3> views{};
    std::array<QLineSeries*, 3> lines{};
    std::array<QScatterSeries*, 3> dots{};
    QWidget* addressBar = nullptr;          // a bus: 显示地址 and a box for each sensor
    std::map<int, QCheckBox*> addressBoxes; // by address
    QLabel* statLabel(int slot, Stat column) const { return stats_[static_cast<size_t>(slot)][column]; }

signals:
    // The recording ended because a write failed; the text says why.
    void RecordingFailed(const QString& message);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    // A reading the monitor kept: a row of the recording, and a redraw soon.
    void Kept(const TrendRecord& record);
    void ShowTimeScale(int64_t fromMs, int64_t toMs);
    // A bus: the plots of the sensors ticked, and their statistics together.
    SpanSummary SummarizeShown(int64_t fromMs, int64_t toMs, int buckets);
    void AddAddress(int address);
    void SpanChosen(int index);
    void ScheduleRedraw(int delayMs);
    void PanTime(double fraction, std::pair<int64_t, int64_t> from);
    void ChooseRecordFile();
    void ChoosePngFile();
    void ChooseCsvFile();
    void FailRecording(const QString& why);
    void ShowRecording();
    void Tell(const QString& text);

    LinkMonitor& monitor_;
    CsvRecorder recorder_;
    QTimer redrawTimer_, syncTimer_;
    bool following_ = true;
    int64_t fromMs_ = 0, toMs_ = 0; // the span shown when not following
    SpanSummary shown_;
    // A bus: each sensor's series in the three plots, and what they were last given.
    struct Overlay {
        std::array<QLineSeries*, 3> lines{};
        std::array<QScatterSeries*, 3> dots{};
        std::array<Trace, 3> shown;
    };
    std::map<int, Overlay> overlays_;
    std::array<QCategoryAxis*, 3> timeAxes_{};
    std::vector<TimeTick> shownTicks_; // the time axes' ticks, set anew when they change
    std::array<QValueAxis*, 3> valueAxes_{};
    std::array<std::array<QLabel*, 5>, 3> stats_{};
    std::unique_ptr<MessageBoxes> ownBoxes_;
    MessageBoxes* boxes_ = nullptr;
};

} // namespace kp
