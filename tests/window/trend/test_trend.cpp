// The trend window: what the monitor's transactions add to the plots, the
// readings kept before the window opened, the span shown and how it
// follows, zooms and pans, and end to end on the simulated sensor with
// drifting readings and dropped replies, recording a CSV file whose numbers
// match the statistics shown.
#include "link/monitor/frames.h"
#include "link/monitor/linkmonitor.h"
#include "support/linefixture.h"
#include "window/diag/linkview.h"
#include "window/trend/csvcheck.h"
#include "window/trend/trendwindow.h"

#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using kp::LinkResult;
using kp::TrendWindow;
using kptest::WaitUntil;
using trendtest::Failed;
using trendtest::Measured;

constexpr int64_t kSecondNs = 1'000'000'000;

std::string Breaks(const QLineSeries* series) {
    std::string pattern;
    for (const QPointF& p : series->points())
        pattern += std::isnan(p.y()) ? '-' : 'o';
    return pattern;
}

class TrendFed : public ::testing::Test {
protected:
    kp::LinkMonitor monitor;
    TrendWindow tw{monitor};
    void SetUp() override {
        tw.show();
        ASSERT_TRUE(WaitUntil([&] { return tw.views[0]->chart()->plotArea().width() > 100; }));
    }
    // The reading at atNs as the window timed it.
    int64_t WallMsOf(size_t i) const { return tw.Store().At(i).wallMs; }
};

// Which closed transactions add a point, which break the lines, and which
// change nothing: the lines of each plot, 'o' a point and '-' a break.
TEST_F(TrendFed, TransactionsAddPointsOrBreakTheLines) {
    kp::Transaction late = Measured(4 * kSecondNs, 9, 9, 9);
    late.result = LinkResult::Late;
    kp::Transaction write = Failed(5 * kSecondNs);
    write.request = {1, 6, 0x0A, 0x04, 0x27, 0x10};
    trendtest::Seal(write.request);
    kp::Transaction otherRead = Failed(6 * kSecondNs);
    otherRead.request = {1, 3, 0, 4, 0, 6}; // the configuration registers
    trendtest::Seal(otherRead.request);
    kp::Transaction okNoReading = Measured(7 * kSecondNs, 1, 1, 1);
    okNoReading.request = otherRead.request;

    const std::vector<kp::Transaction> sequence = {
        Measured(1 * kSecondNs, 100, 2000, 4000),
        Measured(2 * kSecondNs, 110, 2010, 4010),
        Failed(3 * kSecondNs), // a break
        late,                  // late bytes: no break, no point
        write,
        otherRead,
        okNoReading, // other requests: nothing
        Measured(8 * kSecondNs, 120, 2020, 4020),
        Failed(9 * kSecondNs, LinkResult::CrcError),
        Failed(10 * kSecondNs, LinkResult::Incomplete), // two failures: one break
        Measured(11 * kSecondNs, 130, 2030, 4030),
        Measured(12 * kSecondNs, 140, 65386, 4040),
    };
    for (const kp::Transaction& t : sequence)
        monitor.Report(t);
    tw.cboSpan->setCurrentIndex(TrendWindow::kAll);
    emit tw.cboSpan->activated(TrendWindow::kAll);
    tw.Redraw();

    ASSERT_EQ(tw.Store().Size(), 5u);
    EXPECT_EQ(WallMsOf(1) - WallMsOf(0), 1000) << "timed by the reply's last byte";
    EXPECT_EQ(WallMsOf(2) - WallMsOf(0), 7000);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(Breaks(tw.lines[static_cast<size_t>(slot)]), "oo-o-oo") << slot;
        ASSERT_EQ(tw.dots[static_cast<size_t>(slot)]->count(), 1) << "the point between two breaks";
        EXPECT_EQ(tw.dots[static_cast<size_t>(slot)]->at(0).x(), static_cast<double>(WallMsOf(2)));
    }
    EXPECT_EQ(tw.lines[1]->points().back().y(), -1.5);
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kCount)->text(), "5");
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kLast)->text(), "140");
    EXPECT_EQ(tw.statLabel(1, TrendWindow::kMin)->text(), "-1.5");
    EXPECT_EQ(tw.statLabel(1, TrendWindow::kMax)->text(), "20.3");
    EXPECT_EQ(tw.statLabel(2, TrendWindow::kMean)->text(), "40.20");
}

// The monitor keeps the readings whether or not a trend window exists: one
// opened later shows them all, breaks included, and goes on with new ones.
TEST(TrendOpened, ShowsTheReadingsKeptBeforeItExisted) {
    kp::LinkMonitor monitor;
    monitor.KeepReadings(true);
    for (int i = 1; i <= 8; ++i) {
        if (i == 5) monitor.Report(Failed(i * kSecondNs - kSecondNs / 2));
        monitor.Report(Measured(i * kSecondNs, 100 + static_cast<unsigned>(i), 2000, 4000));
    }
    TrendWindow tw(monitor);
    tw.cboSpan->setCurrentIndex(TrendWindow::kAll);
    emit tw.cboSpan->activated(TrendWindow::kAll);
    tw.show();
    ASSERT_TRUE(WaitUntil([&] { return tw.statLabel(0, TrendWindow::kCount)->text() == "8"; }));
    EXPECT_EQ(Breaks(tw.lines[0]), "oooo-oooo");
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kMin)->text(), "101");
    EXPECT_LE(tw.ShownRange().first, monitor.Readings().FirstMs());

    monitor.Report(Measured(9 * kSecondNs, 200, 2000, 4000));
    ASSERT_TRUE(WaitUntil([&] { return tw.statLabel(0, TrendWindow::kCount)->text() == "9"; }))
        << "a reading kept redraws the window soon";
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kLast)->text(), "200");
}

// Minimised, the window draws nothing; restored, it shows every reading at once.
TEST_F(TrendFed, MinimisedItRedrawsOnlyWhenRestored) {
    tw.cboSpan->setCurrentIndex(TrendWindow::kAll);
    emit tw.cboSpan->activated(TrendWindow::kAll);
    monitor.Report(Measured(1 * kSecondNs, 101, 2000, 4000));
    ASSERT_TRUE(WaitUntil([&] { return tw.statLabel(0, TrendWindow::kCount)->text() == "1"; }));
    tw.showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return tw.isMinimized(); }));
    for (int i = 2; i <= 4; ++i)
        monitor.Report(Measured(i * kSecondNs, 100 + static_cast<unsigned>(i), 2000, 4000));
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kCount)->text(), "1");
    tw.showNormal();
    ASSERT_TRUE(WaitUntil([&] { return !tw.isMinimized(); }));
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kCount)->text(), "4") << "redrawn as it is restored";
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kLast)->text(), "104");
}

// A reading a second for ten minutes: the span shown ends at the newest one
// and the statistics cover it, until the wheel zooms or a drag pans; then
// new readings leave it be, and 跟随最新 follows again.
TEST_F(TrendFed, FollowsTheNewestUntilZoomedOrPanned) {
    int64_t ns = 0;
    const auto feed = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ns += kSecondNs;
            monitor.Report(Measured(ns, static_cast<unsigned>(ns / kSecondNs), 2000, 4000));
        }
        tw.Redraw();
    };
    const auto countShown = [&] { return tw.statLabel(0, TrendWindow::kCount)->text().toInt(); };
    feed(600);
    const int64_t newest = tw.Store().LastMs();
    struct Case {
        TrendWindow::Span span;
        int64_t width;
        int count;
    };
    const Case spans[] = {
        {TrendWindow::kMinute, 60'000, 61}, // both ends belong to the span
        {TrendWindow::kTenMinutes, 600'000, 600},
        {TrendWindow::kHour, 3'600'000, 600},
    };
    for (const Case& c : spans) {
        tw.cboSpan->setCurrentIndex(c.span);
        emit tw.cboSpan->activated(c.span);
        tw.Redraw();
        EXPECT_TRUE(tw.Following());
        EXPECT_EQ(tw.ShownRange(), std::make_pair(newest - c.width, newest)) << c.span;
        EXPECT_EQ(countShown(), c.count) << c.span;
        EXPECT_EQ(tw.statLabel(0, TrendWindow::kLast)->text(), "600");
    }
    tw.cboSpan->setCurrentIndex(TrendWindow::kMinute);
    emit tw.cboSpan->activated(TrendWindow::kMinute);
    feed(10);
    EXPECT_EQ(tw.ShownRange().second, tw.Store().LastMs()) << "following the newest";
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kLast)->text(), "610");

    // One step of the wheel over the middle of a plot: 80 % of the width, about the middle.
    QChartView* view = tw.views[1];
    const QRectF area = view->chart()->plotArea();
    const QPointF middle(area.center().x(), area.center().y());
    const auto [from, to] = tw.ShownRange();
    QWheelEvent wheel(middle, view->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_FALSE(tw.Following());
    const auto [zFrom, zTo] = tw.ShownRange();
    EXPECT_NEAR(static_cast<double>(zTo - zFrom), 0.8 * static_cast<double>(to - from), 2);
    EXPECT_NEAR(static_cast<double>(zFrom + zTo) / 2, static_cast<double>(from + to) / 2, 100);
    EXPECT_TRUE(tw.cmdFollow->isEnabled());

    feed(20);
    EXPECT_EQ(tw.ShownRange(), std::make_pair(zFrom, zTo)) << "new readings leave a zoomed span be";
    const auto inSpan = [&](int64_t a, int64_t b) {
        const auto [first, last] = tw.Store().IndexRange(a, b);
        return static_cast<int>(last - first);
    };
    EXPECT_EQ(countShown(), inSpan(zFrom, zTo));

    // Dragging a quarter of the plot to the right shows earlier readings.
    const QPoint start = middle.toPoint();
    const QPoint end = start + QPoint(static_cast<int>(area.width() / 4), 0);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(view->viewport(), end);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, end);
    const auto [pFrom, pTo] = tw.ShownRange();
    EXPECT_EQ(pTo - pFrom, zTo - zFrom);
    EXPECT_NEAR(static_cast<double>(zFrom - pFrom), static_cast<double>(zTo - zFrom) / 4, 300);
    tw.Redraw();
    EXPECT_EQ(countShown(), inSpan(pFrom, pTo));
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kLast)->text(),
              QString::number(tw.Store().At(tw.Store().IndexRange(pFrom, pTo).second - 1).value[0]));

    tw.cmdFollow->click();
    tw.Redraw();
    EXPECT_TRUE(tw.Following());
    EXPECT_FALSE(tw.cmdFollow->isEnabled());
    EXPECT_EQ(tw.ShownRange(), std::make_pair(tw.Store().LastMs() - 60'000, tw.Store().LastMs()));
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kLast)->text(), "630");

    // 全部: from the oldest reading.
    tw.cboSpan->setCurrentIndex(TrendWindow::kAll);
    emit tw.cboSpan->activated(TrendWindow::kAll);
    tw.Redraw();
    EXPECT_EQ(tw.ShownRange().first, tw.Store().FirstMs());
    EXPECT_EQ(countShown(), 630);
}

// The plots are given what they can show: a day of readings at 50 ms in a
// span of 24 hours becomes two points a pixel column at most.
TEST_F(TrendFed, ADayOfReadingsIsDrawnFromTwoPointsAPixel) {
    const kp::Reading readings[] = {trendtest::ReadingFor(100, 2000, 4000),
                                    trendtest::ReadingFor(900, 2500, 6000)};
    const int64_t start = 1'700'000'000'000;
    for (int64_t i = 0; i < 24 * 3600 * 20; ++i)
        tw.Store().Add(start + 50 * i, readings[(i / 1000) % 2], 1, 12'000);
    tw.cboSpan->setCurrentIndex(TrendWindow::kDay);
    emit tw.cboSpan->activated(TrendWindow::kDay);
    tw.Redraw();
    const double pixels = tw.views[0]->chart()->plotArea().width();
    for (QLineSeries* line : tw.lines) {
        EXPECT_LE(line->count(), 2 * (pixels + 1) + 2);
        EXPECT_GT(line->count(), pixels) << "the span is full of readings";
    }
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kMin)->text(), "100");
    EXPECT_EQ(tw.statLabel(0, TrendWindow::kMax)->text(), "900");
    EXPECT_EQ(tw.statLabel(2, TrendWindow::kMax)->text(), "60");
}

class TrendSim : public kptest::SimFixture {
protected:
    TrendWindow& OpenTrends() {
        f().linkView->OpenTrends();
        TrendWindow& tw = *f().linkView->Trends();
        tw.SetMessageBoxes(&f().Boxes());
        return tw;
    }
    // The requests written so far have all closed.
    bool Settled() {
        size_t sent = 0;
        for (const kp::LogRow& row : f().monitor.Log())
            sent += row.sent ? 1 : 0;
        return f().monitor.Stats().requests == sent;
    }
};

// The main window keeps the readings from its start: polling with no trend
// window, then opening it, shows every reading polled.
TEST_F(TrendSim, OpenedAfterPollingShowsTheRunFromTheStart) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(f().linkView->Trends(), nullptr);
    StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return f().monitor.Readings().Size() >= 10; }, 30'000));
    f().cmdStopOnce->click();
    ASSERT_TRUE(WaitUntil([&] { return Settled(); }, 5000));
    ASSERT_EQ(f().linkView->Trends(), nullptr) << "no trend window was made meanwhile";

    TrendWindow& tw = OpenTrends();
    tw.cboSpan->setCurrentIndex(TrendWindow::kAll);
    emit tw.cboSpan->activated(TrendWindow::kAll);
    long good = 0;
    for (const kp::LogRow& row : f().monitor.Log())
        good += row.hasOutcome && row.result == LinkResult::Ok && kp::AsksForReading(row.request);
    const QString kept = QString::number(good);
    ASSERT_TRUE(WaitUntil([&] { return tw.statLabel(0, TrendWindow::kCount)->text() == kept; }))
        << tw.statLabel(0, TrendWindow::kCount)->text().toStdString() << " of " << kept.toStdString();
    EXPECT_EQ(&tw.Store(), &f().monitor.Readings());
    EXPECT_EQ(static_cast<size_t>(tw.lines[0]->count()), tw.Store().Size()) << "no breaks, a point each";
    EXPECT_TRUE(w->messages.empty()) << w->LastMessage();
}

// Polling the drifting sensor that drops every fifth reply: a point a reply,
// a break at each drop, a CSV file of every point whose columns give the
// statistics shown, and the same rows when the span is exported.
TEST_F(TrendSim, DriftingReadingsWithDroppedRepliesPlotAndRecord) {
    kptest::SimOptions options;
    options.fixed = false;
    options.extraArgs = {"--drop-every", "5"};
    ASSERT_NO_FATAL_FAILURE(Start(options));
    TrendWindow& tw = OpenTrends();
    std::vector<kp::Transaction> measured;
    QObject watcher;
    QObject::connect(&f().monitor, &kp::LinkMonitor::TransactionClosed, &watcher,
                     [&](const kp::Transaction& t) {
                         if (kp::AsksForReading(t.request) && t.result != LinkResult::Late)
                             measured.push_back(t);
                     });
    QTemporaryDir out;
    const QString csv = out.filePath("trend.csv");
    ASSERT_TRUE(tw.StartRecording(csv)) << tw.lblRecordError->text().toStdString();
    EXPECT_TRUE(tw.lblFile->text().contains("trend.csv"));

    StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return tw.Store().Size() >= 40; }, 30'000));
    f().cmdStopOnce->click();
    ASSERT_TRUE(WaitUntil([&] { return Settled(); }, 5000));
    tw.StopRecording();
    EXPECT_FALSE(tw.Recording());

    // A point for each reply, a break for each drop.
    size_t next = 0;
    bool failedSince = false;
    size_t breaks = 0, drops = 0;
    std::set<uint16_t> luxSeen;
    for (const kp::Transaction& t : measured) {
        if (t.result != LinkResult::Ok) {
            failedSince = true;
            ++drops;
            continue;
        }
        ASSERT_LT(next, tw.Store().Size());
        const kp::TrendRecord r = tw.Store().At(next);
        const std::optional<kp::Reading> reading = kp::DecodeReading(t.request, t.reply);
        ASSERT_TRUE(reading);
        EXPECT_EQ(r.raw, (std::array<uint16_t, 3>{reading->raw[0], reading->raw[1], reading->raw[2]}))
            << next;
        EXPECT_EQ(r.value, (std::array<double, 3>{*reading->lux, *reading->temperature, *reading->humidity}));
        EXPECT_EQ(r.roundTripUs, t.RoundTripNs() / 1000);
        if (next > 0) {
            EXPECT_EQ(r.gapBefore, failedSince) << next;
            breaks += failedSince ? 1 : 0;
        }
        luxSeen.insert(r.raw[0]);
        failedSince = false;
        ++next;
    }
    EXPECT_EQ(next, tw.Store().Size());
    EXPECT_GE(drops, 5u) << "the sensor dropped every fifth reply";
    EXPECT_GE(breaks, 5u);
    EXPECT_GT(luxSeen.size(), 1u) << "the readings drift";

    tw.cboSpan->setCurrentIndex(TrendWindow::kAll);
    emit tw.cboSpan->activated(TrendWindow::kAll);
    tw.Redraw();
    const std::string pattern = Breaks(tw.lines[0]);
    EXPECT_EQ(static_cast<size_t>(std::count(pattern.begin(), pattern.end(), '-')), breaks) << pattern;
    EXPECT_EQ(static_cast<size_t>(std::count(pattern.begin(), pattern.end(), 'o')), tw.Store().Size());

    // The file holds every point, and its columns give the statistics shown.
    const trendtest::CsvCheck check = trendtest::CheckCsv(csv);
    ASSERT_TRUE(check.ok) << check.output.toStdString();
    EXPECT_EQ(check.rows, static_cast<long>(tw.Store().Size()));
    EXPECT_EQ(tw.RowsWritten(), tw.Store().Size());
    EXPECT_EQ(tw.lblRows->text(), QString("%1 行").arg(tw.Store().Size()));
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        const QStringList& py = check.stats[static_cast<size_t>(slot)];
        ASSERT_EQ(py.size(), 5);
        EXPECT_EQ(tw.statLabel(slot, TrendWindow::kCount)->text(), py[0]);
        EXPECT_EQ(tw.statLabel(slot, TrendWindow::kLast)->text().toDouble(), py[1].toDouble());
        EXPECT_EQ(tw.statLabel(slot, TrendWindow::kMin)->text().toDouble(), py[2].toDouble());
        EXPECT_EQ(tw.statLabel(slot, TrendWindow::kMax)->text().toDouble(), py[3].toDouble());
        // The mean at the values' resolution: whole lux, hundredths.
        const double halfDigit = 0.5 * std::pow(10.0, -kp::DecimalsOf(static_cast<kp::Quantity>(slot)));
        EXPECT_NEAR(tw.statLabel(slot, TrendWindow::kMean)->text().toDouble(), py[4].toDouble(),
                    halfDigit + 1e-9);
    }

    // The span exported holds the same rows as the recording.
    const QString exported = out.filePath("export.csv");
    QString error;
    ASSERT_TRUE(tw.ExportCsv(exported, &error)) << error.toStdString();
    QFile a(csv), b(exported);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());

    const QString png = out.filePath("plots.png");
    ASSERT_TRUE(tw.ExportPng(png, &error)) << error.toStdString();
    const QImage image(png);
    EXPECT_EQ(image.size(), tw.plots->size() * tw.plots->devicePixelRatio());
    // Into a folder that is not there: the system's reason in Chinese.
    EXPECT_FALSE(tw.ExportCsv(out.filePath("missing/export.csv"), &error));
    EXPECT_EQ(error.toStdString(), "找不到文件或目录");
    EXPECT_FALSE(tw.ExportPng(out.filePath("missing/plots.png"), &error));
    EXPECT_EQ(error.toStdString(), "找不到文件或目录");
    EXPECT_TRUE(w->messages.empty()) << w->LastMessage();
}

} // namespace
