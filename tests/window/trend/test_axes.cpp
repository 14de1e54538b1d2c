// The scales of the trend plots: the time ticks and labels for spans from
// seconds to days, as computed and as the bottom plot draws them under its
// points, and the value labels and means at the sensor's resolution.
#include "link/monitor/frames.h"
#include "link/monitor/linkmonitor.h"
#include "window/trend/plotaxes.h"
#include "window/trend/trendwindow.h"

#include "harness/wait.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineSeries>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using kp::TrendWindow;
using kptest::WaitUntil;

// Milliseconds since the epoch of a local time.
int64_t At(int year, int month, int day, int h, int m, double s) {
    // QTime takes whole seconds only, so the fraction is cut off here and added back below as
    // milliseconds: 3.5 becomes 3 s plus 500 ms.
    const QDateTime t(QDate(year, month, day), QTime(h, m, static_cast<int>(s)));
    return t.toMSecsSinceEpoch() + static_cast<int64_t>((s - static_cast<int>(s)) * 1000);
}

// One span with the scale expected for it. Both the test of the computed scale and the test of the
// drawn plot go through these cases, so a new case has to hold for both.
struct TimeCase {
    const char* name;
    // Epoch milliseconds, both ends included: in the case with both ends on a tick, the ticks at
    // 12:00 and 13:00 belong to the scale.
    int64_t from, to;
    int64_t stepMs;
    std::vector<const char*> ticks; // the local times of the ticks
    // Parallel to ticks: entry i is the label of tick i, so both lists need the same length.
    std::vector<const char*> labels;
    const char* title;
};

// The cases span a year's end, which no time zone has a clock change at.
std::vector<TimeCase> TimeCases() {
    // Ticks stand on round local times, not at the start of the span: from 12:00:03.5 with a step
    // of 2 s the first is 12:00:04. Labels carry seconds where the step is under a minute. Where
    // the span crosses midnight, the first label and the first one of each later day get the date
    // in front, as in "12-31 23:20", "23:30", ..., "01-01 00:00".
    return {
        {"10 s",
         At(2026, 12, 31, 12, 0, 3.5),
         At(2026, 12, 31, 12, 0, 13.5),
         2000,
         {"12:00:04", "12:00:06", "12:00:08", "12:00:10", "12:00:12"},
         {"12:00:04", "12:00:06", "12:00:08", "12:00:10", "12:00:12"},
         "时间（2026-12-31）"},
        {"90 s",
         At(2026, 12, 31, 12, 0, 7),
         At(2026, 12, 31, 12, 1, 37),
         15'000,
         {"12:00:15", "12:00:30", "12:00:45", "12:01:00", "12:01:15", "12:01:30"},
         {"12:00:15", "12:00:30", "12:00:45", "12:01:00", "12:01:15", "12:01:30"},
         "时间（2026-12-31）"},
        {"10 min",
         At(2026, 12, 31, 12, 3, 20),
         At(2026, 12, 31, 12, 13, 20),
         120'000,
         {"12:04:00", "12:06:00", "12:08:00", "12:10:00", "12:12:00"},
         {"12:04", "12:06", "12:08", "12:10", "12:12"},
         "时间（2026-12-31）"},
        {"1 h, both ends on a tick",
         At(2026, 12, 31, 12, 0, 0),
         At(2026, 12, 31, 13, 0, 0),
         600'000,
         {"12:00:00", "12:10:00", "12:20:00", "12:30:00", "12:40:00", "12:50:00", "13:00:00"},
         {"12:00", "12:10", "12:20", "12:30", "12:40", "12:50", "13:00"},
         "时间（2026-12-31）"},
        {"1 h across midnight",
         At(2026, 12, 31, 23, 15, 0),
         At(2027, 1, 1, 0, 15, 0),
         600'000,
         {"23:20:00", "23:30:00", "23:40:00", "23:50:00", "00:00:00", "00:10:00"},
         {"12-31 23:20", "23:30", "23:40", "23:50", "01-01 00:00", "00:10"},
         "时间（2026-12-31 至 2027-01-01）"},
        {"20 s across midnight",
         At(2026, 12, 31, 23, 59, 50),
         At(2027, 1, 1, 0, 0, 10),
         5000,
         {"23:59:50", "23:59:55", "00:00:00", "00:00:05", "00:00:10"},
         {"12-31 23:59:50", "23:59:55", "01-01 00:00:00", "00:00:05", "00:00:10"},
         "时间（2026-12-31 至 2027-01-01）"},
        {"24 h",
         At(2026, 12, 31, 10, 30, 0),
         At(2027, 1, 1, 10, 30, 0),
         3 * 3'600'000,
         {"12:00:00", "15:00:00", "18:00:00", "21:00:00", "00:00:00", "03:00:00", "06:00:00", "09:00:00"},
         {"12-31 12:00", "15:00", "18:00", "21:00", "01-01 00:00", "03:00", "06:00", "09:00"},
         "时间（2026-12-31 至 2027-01-01）"},
        {"60 h: times of day come again",
         At(2026, 12, 30, 10, 0, 0),
         At(2027, 1, 1, 22, 0, 0),
         12 * 3'600'000,
         {"12:00:00", "00:00:00", "12:00:00", "00:00:00", "12:00:00"},
         {"12-30 12:00", "12-31 00:00", "12:00", "01-01 00:00", "12:00"},
         "时间（2026-12-30 至 2027-01-01）"},
    };
}

TEST(TrendTimeScale, RoundStepsWithTheirLabelsAndTheDateAcrossMidnight) {
    for (const TimeCase& c : TimeCases()) {
        SCOPED_TRACE(c.name);
        const kp::TimeScale scale = kp::TimeScaleFor(c.from, c.to);
        EXPECT_EQ(scale.stepMs, c.stepMs);
        QStringList ticks, labels;
        for (const kp::TimeTick& t : scale.ticks) {
            // Formatted with milliseconds, so that a tick slightly off its round time shows up as
            // a difference.
            ticks << QDateTime::fromMSecsSinceEpoch(t.ms).toString("HH:mm:ss.zzz");
            labels << t.label;
        }
        QStringList wantTicks, wantLabels;
        for (const char* t : c.ticks)
            wantTicks << QString(t) + ".000";
        for (const char* l : c.labels)
            wantLabels << l;
        // Joined into one string, a missing, extra or misplaced tick fails a single comparison
        // that prints both whole lists.
        EXPECT_EQ(ticks.join(' ').toStdString(), wantTicks.join(' ').toStdString());
        EXPECT_EQ(labels.join(' ').toStdString(), wantLabels.join(' ').toStdString());
        EXPECT_EQ(scale.title.toStdString(), c.title);
    }
}

// However wide the span, a round step cuts it into three to eight parts.
TEST(TrendTimeScale, AtMostEightStepsAcrossTheSpan) {
    // An odd start, so that a scale which simply began its ticks at the start of the span would
    // not get round times.
    const int64_t from = At(2026, 12, 1, 9, 41, 17.25);
    // Grows by a tenth in integer arithmetic: 1000, 1100, 1210, 1331, 1464 and so on. This tries
    // many spans between the round ones without a long run.
    for (int64_t span = 1000; span <= kp::PointStore::kMaxSpanMs; span = span * 11 / 10) {
        const kp::TimeScale scale = kp::TimeScaleFor(from, from + span);
        SCOPED_TRACE(span);
        EXPECT_LE(span, 8 * scale.stepMs);
        // For spans under 10 s only the upper limit of eight steps is checked, not the lower one.
        if (span >= 10'000) {
            // A step that is the smallest one keeping to eight parts leaves more than eight of the
            // next smaller step in the span. The limit 3.2 is 8 / 2.5, so it holds as long as
            // neighbouring steps differ by a factor of at most 2.5, as 2 and 5 do.
            EXPECT_GE(static_cast<double>(span) / static_cast<double>(scale.stepMs), 3.2);
        }
        for (size_t i = 1; i < scale.ticks.size(); ++i)
            EXPECT_LT(scale.ticks[i - 1].ms, scale.ticks[i].ms);
        // Has to come before front() and back(), which are undefined on an empty vector.
        ASSERT_FALSE(scale.ticks.empty());
        EXPECT_GE(scale.ticks.front().ms, from);
        EXPECT_LE(scale.ticks.back().ms, from + span);
    }
}

// The visible texts of a plot within a region of its scene.
struct DrawnText {
    QString text;
    QRectF rect;
};
// Collects the texts from the scene's items, which come in no useful order, and sorts them from
// left to right. Labels under a plot therefore come out in the order of their ticks and can be
// compared by index.
std::vector<DrawnText> TextsIn(QChartView* view, const QRectF& region) {
    std::vector<DrawnText> out;
    for (QGraphicsItem* item : view->scene()->items()) {
        const auto* text = dynamic_cast<QGraphicsTextItem*>(item);
        if (!text || !text->isVisible() || text->toPlainText().isEmpty()) continue;
        const QRectF rect = text->sceneBoundingRect();
        // The centre decides, so a label that sticks out over the region's edge still counts and
        // is not lost from the list.
        if (region.contains(rect.center())) out.push_back({text->toPlainText(), rect});
    }
    std::sort(out.begin(), out.end(), [](const DrawnText& a, const DrawnText& b) {
        return std::pair(a.rect.center().x(), a.rect.center().y()) <
               std::pair(b.rect.center().x(), b.rect.center().y());
    });
    return out;
}

// Where the vertical grid lines within the plot area stand.
std::vector<double> GridLinesIn(QChartView* view) {
    const QRectF area = view->chart()->plotArea();
    std::vector<double> xs;
    for (QGraphicsItem* item : view->scene()->items()) {
        const auto* line = dynamic_cast<QGraphicsLineItem*>(item);
        if (!line || !line->isVisible()) continue;
        const QLineF l(line->mapToScene(line->line().p1()), line->mapToScene(line->line().p2()));
        // A grid line is exactly vertical and as tall as the plot area, give or take a pixel.
        // Lines within a pixel of the left or right edge are left out, since the plot's border
        // cannot be told from a grid line there.
        if (l.dx() == 0 && std::abs(l.dy()) >= area.height() - 1 && l.x1() > area.left() + 1 &&
            l.x1() < area.right() - 1)
            xs.push_back(l.x1());
    }
    std::sort(xs.begin(), xs.end());
    return xs;
}

class TrendAxes : public ::testing::Test {
protected:
    // Declared before the window, which is built on it: members are constructed in this order and
    // destroyed in reverse, so the monitor outlives the window.
    kp::LinkMonitor monitor;
    TrendWindow tw{monitor};
    void SetUp() override {
        tw.show();
        // The plot area has no useful size until the window is laid out, and the regions and
        // positions in the tests are all computed from it.
        ASSERT_TRUE(WaitUntil([&] { return tw.views[2]->chart()->plotArea().width() > 100; }));
    }
    // The strip under the plot area over the full width of the view, where the time labels and the
    // title are drawn.
    QRectF Below(int slot) const {
        const QRectF area = tw.views[static_cast<size_t>(slot)]->chart()->plotArea();
        return QRectF(0, area.bottom() + 1, tw.views[static_cast<size_t>(slot)]->width(), 1000);
    }
    // The strip left of the plot area. The 10 pixels more at top and bottom take in labels of
    // ticks right at the ends of the value axis.
    QRectF LeftOf(int slot) const {
        const QRectF area = tw.views[static_cast<size_t>(slot)]->chart()->plotArea();
        return QRectF(0, area.top() - 10, area.left(), area.height() + 20);
    }
};

// The bottom plot draws each label under its tick, whole, and the title
// with the date; the plots above have the same ticks and no labels.
TEST_F(TrendAxes, TheBottomPlotDrawsTheLabelsAtTheirTicks) {
    for (const TimeCase& c : TimeCases()) {
        SCOPED_TRACE(c.name);
        tw.ShowRange(c.from, c.to);
        tw.Redraw();
        // Stops here if the window shows another range, as the ticks expected below are computed
        // from the case's own ends.
        ASSERT_EQ(tw.ShownRange(), std::make_pair(c.from, c.to));
        QChart* chart = tw.views[2]->chart();
        std::vector<DrawnText> labels, titles;
        // Called again on each poll, so it starts from empty lists. It compares only the number of
        // labels; their texts are checked afterwards, where a failure names the label.
        const auto drawn = [&] {
            labels.clear();
            titles.clear();
            for (DrawnText& t : TextsIn(tw.views[2], Below(2))) {
                t.text.remove(QChar(0x200B)); // what tells repeated times apart draws nothing
                (t.text.startsWith("时间") ? titles : labels).push_back(t);
            }
            return labels.size() == c.labels.size() && titles.size() == 1 && titles[0].text == c.title;
        };
        // Fatal on failure, because the loop below indexes c.labels by the position in labels and
        // needs equal lengths.
        ASSERT_TRUE(WaitUntil(drawn)) << labels.size() << " labels";
        const kp::TimeScale scale = kp::TimeScaleFor(c.from, c.to);
        // The plot above has its grid lines at the ticks within it, and nowhere else.
        std::vector<double> ticksWithin;
        QChart* top = tw.views[0]->chart();
        // Leaves out ticks at the edges just as GridLinesIn does. Of the seven ticks from 12:00 to
        // 13:00 the two at the ends drop out and five remain.
        for (const kp::TimeTick& t : scale.ticks) {
            // Only x is used, so the value 0 stands for any height.
            const double x = top->mapToPosition(QPointF(static_cast<double>(t.ms), 0), tw.lines[0]).x();
            if (x > top->plotArea().left() + 1 && x < top->plotArea().right() - 1) ticksWithin.push_back(x);
        }
        std::vector<double> grid;
        const auto atTicks = [&] {
            grid = GridLinesIn(tw.views[0]);
            // The sizes are compared first, since this form of std::equal would read past the end
            // of a shorter ticksWithin.
            return grid.size() == ticksWithin.size() &&
                   std::equal(grid.begin(), grid.end(), ticksWithin.begin(),
                              [](double a, double b) { return std::abs(a - b) < 1.0; });
        };
        EXPECT_TRUE(WaitUntil(atTicks)) << grid.size() << " grid lines, " << ticksWithin.size() << " ticks";
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i].text.toStdString(), c.labels[i]) << "whole, not cut short";
            const double x =
                chart->mapToPosition(QPointF(static_cast<double>(scale.ticks[i].ms), 0), tw.lines[2]).x();
            EXPECT_NEAR(labels[i].rect.center().x(), x, 2.0) << c.labels[i];
        }
        EXPECT_TRUE(QRectF(tw.views[2]->rect()).contains(titles[0].rect)) << "the title fits in the plot";
        auto* bottom = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).at(0));
        ASSERT_NE(bottom, nullptr);
        for (int slot = 0; slot < 2; ++slot) {
            auto* axis = qobject_cast<QCategoryAxis*>(
                tw.views[static_cast<size_t>(slot)]->chart()->axes(Qt::Horizontal).at(0));
            ASSERT_NE(axis, nullptr);
            // The upper plots hold the same categories as the bottom one; that their labels are
            // not drawn shows only in the scene, which the last check of this loop looks at.
            EXPECT_EQ(axis->categoriesLabels(), bottom->categoriesLabels());
            EXPECT_EQ(axis->min(), bottom->min());
            EXPECT_EQ(axis->max(), bottom->max());
            EXPECT_TRUE(TextsIn(tw.views[static_cast<size_t>(slot)], Below(slot)).empty());
        }
    }
}

// Values a step of the resolution apart get ticks of that step and labels of
// no more digits; wider ranges get coarser steps and fewer digits. The mean
// of lux is whole, of the others in hundredths.
TEST_F(TrendAxes, ValueLabelsAndMeansAtTheSensorsResolution) {
    struct Case {
        const char* name;
        // Raw register values: temperature is in hundredths of a degree, so 2350 is 23.50, while
        // lux is taken as it is.
        std::vector<std::array<unsigned, 3>> readings; // lux, temperature and humidity registers
        const char* luxLabel;                          // what each label of the plot looks like
        const char* temperatureLabel;
        const char* luxMean;
        const char* temperatureMean;
    };
    // The means show the rounding: lux 100, 101, 101 gives 100.67, shown as 101, and 2350, 2351,
    // 2351 gives 23.5067, shown as 23.51. In the wide case 2500 / 3 is shown as 833 and 65.00 / 3
    // as 21.67.
    const Case cases[] = {
        {"one step of the resolution",
         {{100, 2350, 4500}, {101, 2351, 4500}, {101, 2351, 4501}},
         "^10[01]$",
         "^23\\.5[01]$",
         "101",
         "23.51"},
        {"a flat line",
         {{500, 2000, 4500}, {500, 2000, 4500}},
         "^(499|500|501)$",
         "^(19|20)\\.[02468]$",
         "500",
         "20.00"},
        {"wide ranges",
         {{0, 2000, 4500}, {1000, 2500, 4600}, {1500, 2000, 4700}},
         "^(0|500|1000|1500)$",
         "^2[0-5]$",
         "833",
         "21.67"},
    };
    // Runs on through all cases, so that each one's readings are later than those of the case
    // before.
    int64_t ns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor.Report(trendtest::Failed(ns += 1'000'000'000));
        ns += 3'600'000'000'000; // an hour on: a span of a minute shows this case alone
        for (const auto& r : c.readings)
            monitor.Report(trendtest::Measured(ns += 1'000'000'000, r[0], r[1], r[2]));
        tw.cboSpan->setCurrentIndex(TrendWindow::kMinute);
        // setCurrentIndex does not emit activated, which Qt sends only for a choice by the user,
        // so the test emits it itself.
        emit tw.cboSpan->activated(TrendWindow::kMinute);
        tw.Redraw();
        // Proves that the span holds this case alone: neither the failed exchange nor readings of
        // earlier cases are counted.
        EXPECT_EQ(tw.statLabel(0, TrendWindow::kCount)->text(), QString::number(c.readings.size()));
        EXPECT_EQ(tw.statLabel(0, TrendWindow::kMean)->text().toStdString(), c.luxMean);
        EXPECT_EQ(tw.statLabel(1, TrendWindow::kMean)->text().toStdString(), c.temperatureMean);

        const QRegularExpression luxLabel(c.luxLabel), temperatureLabel(c.temperatureLabel);
        for (const auto& [slot, pattern] : {std::pair{0, &luxLabel}, std::pair{1, &temperatureLabel}}) {
            SCOPED_TRACE(slot);
            QStringList texts;
            // The init captures copy the structured bindings into plain variables, as C++17 does
            // not let a lambda capture the bindings themselves.
            const auto drawn = [&, slot = slot, pattern = pattern] {
                texts.clear();
                for (const DrawnText& t : TextsIn(tw.views[static_cast<size_t>(slot)], LeftOf(slot)))
                    if (!t.text.contains('(')) texts << t.text; // not the title
                // At least two labels are required because all_of is true for an empty list, which
                // would pass before anything is drawn.
                return texts.size() >= 2 && std::all_of(texts.begin(), texts.end(), [&](const QString& t) {
                           return pattern->match(t).hasMatch();
                       });
            };
            EXPECT_TRUE(WaitUntil(drawn)) << texts.join(' ').toStdString();
            // Taken before removeDuplicates, which changes the list, so that the message shows the
            // labels as drawn.
            const std::string drawnTexts = texts.join(' ').toStdString();
            EXPECT_EQ(texts.removeDuplicates(), 0) << "each tick's label tells it apart: " << drawnTexts;
        }
    }
}

} // namespace
