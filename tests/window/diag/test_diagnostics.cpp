// The diagnostics: what the link monitor makes of the traffic, shown in the
// main window (lblResult, lblLinkStats) and in the diagnostics window (the
// statistics, the reply timeout, the traffic log and its CSV file).
#include "harness/mbslave.h"
#include "harness/ptypair.h"
#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "link/monitor/linkmonitor.h"
#include "link/monitor/words.h"
#include "proto/modbus/crc16.h"
#include "proto/modbus/frame.h"
#include "window/diag/diagwindow.h"
#include "window/diag/linkview.h"
#include "window/diag/logcsv.h"
#include "window/diag/logmodel.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSerialPort>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

// A good reply's result; a paced line on a loaded machine may also pause within a reply.
const char* const kOkResult = R"(正常 \d+\.\d ms(（字符间隔超限：\d+\.\d ms）)?)";

using kptest::WaitUntil;

// A frame with its CRC appended (low byte first).
std::vector<uint8_t> Frame(std::initializer_list<uint8_t> body) {
    std::vector<uint8_t> frame(body);
    const uint16_t crc = kp::Crc16(frame);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, std::initializer_list<uint8_t> b) {
    a.insert(a.end(), b);
    return a;
}

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The window's measurement query and the simulator's answer with its fixed readings.
const std::vector<uint8_t> kRead = Frame({0x01, 0x03, 0x00, 0x00, 0x00, 0x03});
const std::vector<uint8_t> kReading = Frame({0x01, 0x03, 0x06, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xA8});
const std::vector<uint8_t> kException02 = Frame({0x01, 0x83, 0x02});
constexpr const char* kReadText = "读 地址1 寄存器0-2";
constexpr const char* kReadingText = "光照度 1234 lx，温度 23\\.5 ℃，湿度 45\\.2 %RH";

// Patterns for the log's cells.
constexpr const char* kAnyMs = R"(\d+\.\d ms)";
constexpr const char* kReadingHex = "01 03 06 04 D2 09 2E 11 A8 [0-9A-F]{2} [0-9A-F]{2}";

const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

bool Matches(const QString& pattern, const QString& text) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// ---- Traffic handed to a monitor the way the serial control does ----

void Send(kp::LinkMonitor& m, const std::vector<uint8_t>& frame) {
    static_cast<kp::LineObserver&>(m).Written(frame);
}

void Receive(kp::LinkMonitor& m, const std::vector<uint8_t>& bytes) {
    static_cast<kp::LineObserver&>(m).Received(bytes);
}

// n good transactions; each request closes the one before, the last closes
// when the line has been quiet for a moment.
void Exchange(kp::LinkMonitor& m, int n) {
    for (int i = 0; i < n; ++i) {
        Send(m, kRead);
        Receive(m, kReading);
    }
}

// ---- The log's rows as patterns ----

struct RowPattern {
    const char* direction;
    const char* data;
    const char* result;
    const char* roundTrip;
    const char* meaning;
};

// The model's rows are these (or begin with them, unless whole).
void ExpectRows(const kp::LinkLogModel& model, const std::vector<RowPattern>& rows, bool whole = true) {
    if (whole) {
        ASSERT_EQ(model.rowCount(), static_cast<int>(rows.size()));
    }
    ASSERT_GE(model.rowCount(), static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const RowPattern& p = rows[static_cast<size_t>(r)];
        const char* patterns[kp::kLogColumns] = {
            R"(\d\d:\d\d:\d\d\.\d{3})", p.direction, p.data, p.result, p.roundTrip, p.meaning};
        for (int c = 0; c < kp::kLogColumns; ++c) {
            const QString text = model.data(model.index(r, c)).toString();
            EXPECT_TRUE(Matches(QString::fromUtf8(patterns[c]), text))
                << "row " << r << ", " << model.headerData(c, Qt::Horizontal).toString().toStdString()
                << ": \"" << text.toStdString() << "\" is not \"" << patterns[c] << "\"";
        }
    }
}

// What lblResult showed after each transaction closed.
struct Shown {
    QString text;
    QColor colour;
};

void RecordResults(kp::FrmMain& f, std::vector<Shown>& shown) {
    // Connected after the window's own view, so the label is already updated.
    QObject::connect(&f.monitor, &kp::LinkMonitor::TransactionClosed, f.linkView, [&f, &shown] {
        shown.push_back(
            {f.linkView->lblResult->text(), f.linkView->lblResult->palette().color(QPalette::WindowText)});
    });
}

// The diagnostics window, opened with the main window's button.
kp::DiagWindow* OpenDiagnostics(kp::FrmMain& f) {
    f.linkView->cmdDiagnose->click();
    return f.linkView->Diagnostics();
}

// Parses a CSV file with Python's csv module.
std::optional<std::vector<QStringList>> ParseCsv(const QString& path) {
    QProcess py;
    py.start("python3", {"-c",
                         "import csv, json, sys\n"
                         "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                         "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                         path});
    if (!py.waitForFinished(20000) || py.exitStatus() != QProcess::NormalExit || py.exitCode() != 0) {
        ADD_FAILURE() << "python3: " << py.readAllStandardError().toStdString();
        return std::nullopt;
    }
    std::vector<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(py.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : row.toArray())
            fields << field.toString();
        rows.push_back(fields);
    }
    return rows;
}

// ==== The log model on a monitor fed directly ====

TEST(DiagLog, RowsReachTheViewsInBatchesWithTheirTexts) {
    kp::LinkMonitor monitor;
    kp::LinkLogModel model(monitor);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int inserts = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });

    Exchange(monitor, 500);
    EXPECT_EQ(model.rowCount(), 0) << "the views hear of new rows with the next batch";
    ASSERT_TRUE(WaitUntil([&] { return model.rowCount() == 1000; }));
    EXPECT_LE(inserts, 2) << "999 rows at once, the last reply's row perhaps apart";
    ExpectRows(model,
               {{"发", "01 03 00 00 00 03 05 CB", "", "", kReadText},
                {"收", kReadingHex, kOkResult, kAnyMs, kReadingText}},
               false);
    EXPECT_EQ(model.index(1, 3).data(Qt::ForegroundRole).value<QBrush>().color(), kGreen);

    // A request and its reply share the transaction's number, also after a reset of the statistics.
    monitor.ResetStats();
    Exchange(monitor, 1);
    ASSERT_TRUE(WaitUntil([&] { return monitor.Log().size() == 1002; }));
    const kp::LogRow& sent = monitor.Log()[1000];
    const kp::LogRow& reply = monitor.Log()[1001];
    ASSERT_TRUE(sent.sent && reply.Outcome());
    EXPECT_EQ(sent.transaction, reply.Outcome()->id);
    EXPECT_EQ(sent.transaction, 501u);
}

TEST(DiagLog, AFullLogLosesItsOldestRowsFromTheFrontOfTheView) {
    kp::LinkMonitor monitor;
    kp::LinkLogModel model(monitor);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int removed = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    constexpr int kFull = static_cast<int>(kp::LinkMonitor::kLogRows);

    Exchange(monitor, kFull / 2);
    ASSERT_TRUE(WaitUntil([&] { return model.rowCount() == kFull; }));
    EXPECT_EQ(removed, 0);

    // Ten more rows (each good reply closes as it comes) push ten out; until
    // the next batch the rows that left show nothing.
    Exchange(monitor, 5);
    const std::deque<kp::LogRow>& log = monitor.Log();
    ASSERT_EQ(log.size(), kp::LinkMonitor::kLogRows);
    EXPECT_EQ(monitor.LogFirstNumber(), 10u);
    EXPECT_EQ(model.rowCount(), kFull);
    EXPECT_EQ(model.RowAt(0), nullptr);
    EXPECT_EQ(model.data(model.index(9, 2)), QVariant());
    EXPECT_EQ(model.RowAt(10), &log.front());
    EXPECT_EQ(model.RowAt(kFull - 1), &log[kp::LinkMonitor::kLogRows - 11]);

    // With the next batch ten rows left from the front, ten came at the end.
    ASSERT_TRUE(WaitUntil([&] { return removed == 10 && model.rowCount() == kFull; }));
    EXPECT_EQ(model.RowAt(0), &log.front());
    EXPECT_EQ(model.RowAt(kFull - 1), &log.back());
    EXPECT_EQ(model.RowAt(kFull - 1)->transaction, static_cast<uint64_t>(kFull / 2 + 5));
}

TEST(DiagLog, LateBytesThatTrickleInShowAsOneRow) {
    kp::LinkMonitor monitor;
    monitor.SetReplyTimeoutMs(20);
    kp::LinkLogModel model(monitor);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int changed = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });

    Send(monitor, kRead);
    ASSERT_TRUE(WaitUntil([&] { return monitor.Stats().timeout == 1; }));
    Receive(monitor, {kReading.begin(), kReading.begin() + 5});
    ASSERT_TRUE(WaitUntil([&] { return model.rowCount() == 3; }));
    Receive(monitor, {kReading.begin() + 5, kReading.end()});
    ASSERT_TRUE(WaitUntil([&] { return changed == 1; }));

    EXPECT_EQ(monitor.Log().size(), 3u);
    EXPECT_EQ(monitor.Stats().late, 1u);
    ExpectRows(model, {{"发", "01 03 00 00 00 03 05 CB", "", "", kReadText},
                       {"收", "", "超时：20 ms 内无应答", "", ""},
                       {"收", kReadingHex, R"(迟到应答：\d+ ms)", kAnyMs, kReadingText}});
}

// ==== The diagnostics window's controls ====

TEST(DiagWindow, StatisticsTimeoutSettingAndReset) {
    kp::LinkMonitor monitor;
    monitor.SetReplyTimeoutMs(800);
    kp::DiagWindow diag(monitor);
    EXPECT_EQ(diag.spnReplyTimeout->value(), 800);
    EXPECT_EQ(diag.lblRoundTripMedian->text(), "—");
    EXPECT_EQ(diag.lblLoss->text(), "—");

    diag.spnReplyTimeout->setValue(30);
    EXPECT_EQ(monitor.ReplyTimeoutMs(), 30);

    Exchange(monitor, 3);
    Send(monitor, kRead);
    Receive(monitor, kException02);
    Send(monitor, kRead); // closes the exception; no reply within 30 ms
    ASSERT_TRUE(WaitUntil([&] { return diag.lblRequests->text() == "5"; }));
    const std::vector<std::pair<QLabel*, const char*>> counts = {{diag.lblOk, "3"},
                                                                 {diag.lblTimeout, "1"},
                                                                 {diag.lblException, "1"},
                                                                 {diag.lblIncomplete, "0"},
                                                                 {diag.lblCrcError, "0"},
                                                                 {diag.lblWrongAddress, "0"},
                                                                 {diag.lblWrongFunction, "0"},
                                                                 {diag.lblExtraBytes, "0"},
                                                                 {diag.lblLate, "0"},
                                                                 {diag.lblUnsolicited, "0"},
                                                                 {diag.lblLoss, "20.00 %"}};
    for (const auto& [label, text] : counts)
        EXPECT_EQ(label->text(), text);
    double previous = 0;
    for (QLabel* rt :
         {diag.lblRoundTripMin, diag.lblRoundTripMedian, diag.lblRoundTripP99, diag.lblRoundTripMax}) {
        ASSERT_TRUE(Matches(R"(\d+\.\d\d ms)", rt->text())) << rt->text().toStdString();
        const double ms = rt->text().chopped(3).toDouble();
        EXPECT_GE(ms, previous) << "minimum, median, 99 % and maximum in order";
        previous = ms;
    }

    diag.cmdResetStats->click();
    EXPECT_EQ(monitor.Stats().requests, 0u);
    EXPECT_EQ(diag.lblRequests->text(), "0");
    EXPECT_EQ(diag.lblTimeout->text(), "0");
    EXPECT_EQ(diag.lblRoundTripMax->text(), "—");
    EXPECT_EQ(diag.lblLoss->text(), "—");
}

TEST(DiagWindow, PauseClearAndFollowingTheNewestRow) {
    kp::LinkMonitor monitor;
    kp::DiagWindow diag(monitor);
    diag.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&diag));
    QScrollBar* bar = diag.tblLog->verticalScrollBar();

    Exchange(monitor, 200);
    ASSERT_TRUE(WaitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    EXPECT_EQ(diag.logModel->rowCount(), 400);

    // Paused, nothing is added.
    diag.cmdPause->click();
    EXPECT_EQ(diag.cmdPause->text(), "继续");
    EXPECT_TRUE(monitor.LogPaused());
    Exchange(monitor, 5);
    EXPECT_EQ(monitor.Log().size(), 400u);
    diag.cmdPause->click();
    EXPECT_EQ(diag.cmdPause->text(), "暂停");
    EXPECT_FALSE(monitor.LogPaused());

    // Scrolled up, the view stays where it is as rows come.
    bar->setValue(0);
    EXPECT_FALSE(diag.FollowsNewest());
    int max = bar->maximum();
    Exchange(monitor, 50);
    ASSERT_TRUE(WaitUntil([&] { return bar->maximum() > max; }));
    EXPECT_EQ(bar->value(), 0);

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    EXPECT_TRUE(diag.FollowsNewest());
    max = bar->maximum();
    Exchange(monitor, 50);
    ASSERT_TRUE(WaitUntil([&] { return bar->maximum() > max && bar->value() == bar->maximum(); }));

    diag.cmdClear->click();
    EXPECT_TRUE(monitor.Log().empty());
    EXPECT_EQ(diag.logModel->rowCount(), 0);
}

// The cells are drawn from texts laid out once per row: they are the
// model's texts and the result's colour, and a row revised after it was
// drawn (bytes after a good reply) is laid out anew.
TEST(DiagWindow, CellsAreDrawnFromTheRowsTextsLaidOutOnce) {
    kp::LinkMonitor monitor;
    monitor.SetSilenceNs(1'000'000'000); // bytes after a reply within a second still belong to it
    kp::DiagWindow diag(monitor);
    diag.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&diag));
    Exchange(monitor, 2);
    Send(monitor, kRead);
    Receive(monitor, kException02);
    ASSERT_TRUE(WaitUntil([&] { return diag.logModel->rowCount() == 6; }));
    const auto sameTexts = [&](int row) {
        const kp::LinkLogModel::Shown* shown = diag.logModel->ShownRow(row, diag.tblLog->font());
        if (!shown) return false;
        for (int c = 0; c < kp::kLogColumns; ++c)
            if (shown->texts[static_cast<size_t>(c)].text() != diag.logModel->index(row, c).data().toString())
                return false;
        const QVariant colour =
            diag.logModel->index(row, static_cast<int>(kp::LogColumn::Result)).data(Qt::ForegroundRole);
        return colour.isValid() ? shown->result == colour.value<QBrush>().color() : !shown->result.isValid();
    };
    for (int row = 0; row < 6; ++row)
        EXPECT_TRUE(sameTexts(row)) << row;
    EXPECT_EQ(diag.logModel->ShownRow(1, diag.tblLog->font())->result, kGreen);
    EXPECT_EQ(diag.logModel->ShownRow(5, diag.tblLog->font())->result, kRed);
    EXPECT_TRUE(diag.logModel->ShownRow(1, diag.tblLog->font())->measured) << "its widths were taken";

    Send(monitor, kRead);
    Receive(monitor, kReading);
    ASSERT_TRUE(WaitUntil([&] { return diag.logModel->rowCount() == 8; }));
    ASSERT_TRUE(sameTexts(7));
    diag.tblLog->viewport()->repaint(); // drawn as a good reply
    Receive(monitor, {0xEE, 0xEE});
    ASSERT_TRUE(WaitUntil(
        [&] { return diag.logModel->index(7, 3).data().toString() == QString::fromUtf8("多余字节：2"); }));
    EXPECT_EQ(diag.logModel->rowCount(), 8) << "revised in place";
    EXPECT_TRUE(sameTexts(7));
    EXPECT_EQ(diag.logModel->ShownRow(7, diag.tblLog->font())->result, kRed);
}

// Hidden or minimised, the window's log waits in the monitor: the view
// hears of no row until it shows again, and then of all of them at once.
TEST(DiagWindow, HiddenOrMinimisedTheViewHearsOfNoRow) {
    kp::LinkMonitor monitor;
    kp::DiagWindow diag(monitor);
    diag.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&diag));
    Exchange(monitor, 1);
    ASSERT_TRUE(WaitUntil([&] { return diag.logModel->rowCount() == 2; }));

    diag.hide();
    Exchange(monitor, 3);
    EXPECT_FALSE(diag.logModel->FlushPending());
    EXPECT_EQ(diag.logModel->rowCount(), 2);
    diag.show();
    EXPECT_EQ(diag.logModel->rowCount(), 8) << "caught up as it shows";

    diag.showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return diag.isMinimized(); }));
    Exchange(monitor, 2);
    EXPECT_FALSE(diag.logModel->FlushPending());
    EXPECT_EQ(diag.logModel->rowCount(), 8);
    diag.showNormal();
    ASSERT_TRUE(WaitUntil([&] { return !diag.isMinimized(); }));
    EXPECT_EQ(diag.logModel->rowCount(), 12);
    Exchange(monitor, 1);
    EXPECT_TRUE(diag.logModel->FlushPending()) << "shown, rows come in batches again";
}

// A read of all ten registers: its meaning is far wider than the column at first.
const std::vector<uint8_t> kReadAll = Frame({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
const std::vector<uint8_t> kAllRegisters =
    Frame({0x01, 0x03, 0x14, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xAB, 0x00, 0x00, 0x27,
           0x10, 0x00, 0x01, 0x00, 0x3C, 0x00, 0x64, 0x00, 0xC8, 0x01, 0x2C});

// Whether the view shows a cell's text whole: its column is as wide as the
// view's own measure of the cell (text, margins and the grid line).
void ExpectShownWhole(const kp::DiagWindow& diag, int row) {
    const QHeaderView* header = diag.tblLog->horizontalHeader();
    const QFontMetrics metrics(diag.tblLog->font());
    for (int c = 0; c < kp::kLogColumns; ++c) {
        const QModelIndex index = diag.logModel->index(row, c);
        const QString text = index.data().toString();
        SCOPED_TRACE(text.toStdString());
        EXPECT_GE(header->sectionSize(c), metrics.horizontalAdvance(text));
        EXPECT_GE(header->sectionSize(c), diag.tblLog->sizeHintForIndex(index).width() + 1);
        EXPECT_EQ(index.data(Qt::ToolTipRole), text.isEmpty() ? QVariant() : QVariant(text));
    }
}

TEST(DiagWindow, ColumnsGrowToTheTextsInViewAndNeverShrink) {
    kp::LinkMonitor monitor;
    kp::DiagWindow diag(monitor);
    diag.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&diag));
    QHeaderView* header = diag.tblLog->horizontalHeader();
    const int meaning = static_cast<int>(kp::LogColumn::Meaning);
    const int data = static_cast<int>(kp::LogColumn::Data);
    const int meaningBefore = header->sectionSize(meaning), dataBefore = header->sectionSize(data);

    Send(monitor, kReadAll);
    Receive(monitor, kAllRegisters);
    ASSERT_TRUE(WaitUntil([&] { return diag.logModel->rowCount() == 2; }));
    const QString wide = diag.logModel->index(1, meaning).data().toString();
    ASSERT_TRUE(wide.startsWith("光照度 1234 lx，温度 23.5 ℃，湿度 45.23 %RH，寄存器3 = 0，光照缩放系数"))
        << wide.toStdString();
    EXPECT_GT(QFontMetrics(diag.tblLog->font()).horizontalAdvance(wide), meaningBefore)
        << "the text would have been cut at the first width";
    ExpectShownWhole(diag, 0);
    ExpectShownWhole(diag, 1);
    EXPECT_GT(header->sectionSize(data), dataBefore) << "25 bytes in hex";
    // The last column stretches to fill a wide window but keeps its width in a narrow one.
    for (const int width : {1600, 700, 960}) {
        diag.resize(width, diag.height());
        QCoreApplication::processEvents();
        ExpectShownWhole(diag, 1);
    }
    EXPECT_TRUE(diag.tblLog->horizontalScrollBar()->maximum() > 0) << "the rest is scrolled to";

    // Shorter rows after it leave the widths as they are; a column the user
    // narrowed stays narrow for texts no wider than those seen, its cells
    // whole in their tooltips.
    const int meaningWide = header->sectionSize(meaning);
    header->resizeSection(data, 120);
    Exchange(monitor, 3);
    ASSERT_TRUE(WaitUntil([&] { return diag.logModel->rowCount() == 8; }));
    EXPECT_EQ(header->sectionSize(meaning), meaningWide);
    EXPECT_EQ(header->sectionSize(data), 120);
    const QModelIndex narrowed = diag.logModel->index(7, data);
    EXPECT_EQ(narrowed.data(Qt::ToolTipRole), narrowed.data());
    EXPECT_TRUE(Matches(kReadingHex, narrowed.data().toString()));
}

// ==== The CSV file ====

TEST(DiagCsv, TheLogSavedAsCsvReadsBackWithACsvReader) {
    kp::LinkMonitor monitor;
    monitor.SetReplyTimeoutMs(20);
    Receive(monitor, {0x55, 0xAA}); // before any request
    ASSERT_TRUE(WaitUntil([&] { return monitor.Stats().unsolicited == 1; }));
    Exchange(monitor, 1);
    Send(monitor, kRead);
    Receive(monitor, kException02);
    Send(monitor, kRead);
    ASSERT_TRUE(WaitUntil([&] { return monitor.Stats().timeout == 1; }));

    QTemporaryDir tmp;
    const QString path = tmp.filePath("log.csv");
    QString error;
    ASSERT_TRUE(kp::SaveLogCsv(monitor, path, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    EXPECT_TRUE(raw.startsWith("\xEF\xBB\xBF")) << "a byte-order mark for spreadsheet programs";
    EXPECT_TRUE(raw.contains("\r\n"));

    const std::optional<std::vector<QStringList>> rows = ParseCsv(path);
    ASSERT_TRUE(rows);
    const std::vector<std::vector<const char*>> expected = {
        {"时间", "方向", "数据", "结果", "往返ms", "含义"},
        {"", "收", "55 AA", "无请求的数据", "", ""},
        {"", "发", "01 03 00 00 00 03 05 CB", "", "", kReadText},
        {"", "收", kReadingHex, kOkResult, R"(\d+\.\d{3})", kReadingText},
        {"", "发", "01 03 00 00 00 03 05 CB", "", "", kReadText},
        {"", "收", "01 83 02 C0 F1", "异常 02：非法数据地址", R"(\d+\.\d{3})", "异常 02：非法数据地址"},
        {"", "发", "01 03 00 00 00 03 05 CB", "", "", kReadText},
        {"", "收", "", "超时：20 ms 内无应答", "", ""},
    };
    ASSERT_EQ(rows->size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) {
        const QStringList& row = (*rows)[r];
        ASSERT_EQ(row.size(), 6) << "row " << r;
        for (int c = 0; c < 6; ++c) {
            const QString pattern = (r > 0 && c == 0) ? R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"
                                                      : QString::fromUtf8(expected[r][c]);
            EXPECT_TRUE(Matches(pattern, row[c]))
                << "row " << r << " field " << c << ": " << row[c].toStdString();
        }
    }
}

TEST(DiagCsv, FieldsWithCommasQuotesOrLineBreaksReadBackWhole) {
    const std::vector<QStringList> records = {
        {"plain", "", "光照度 1 lx，温度 2 ℃"},
        {"a,b", "say \"hi\"", "\"", "two\nlines", "cr\r\nlf", " spaced "},
    };
    QTemporaryDir tmp;
    const QString path = tmp.filePath("fields.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const QStringList& r : records)
        file.write(kp::CsvRecord(r));
    file.close();
    EXPECT_EQ(kp::CsvRecord({"a", "b"}), "a,b\r\n") << "quotes only where needed";

    const std::optional<std::vector<QStringList>> rows = ParseCsv(path);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, records);
}

TEST(DiagCsv, AFailedSaveSaysWhyAndLeavesNoFile) {
    kp::LinkMonitor monitor;
    Exchange(monitor, 1);
    kp::DiagWindow diag(monitor);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("missing/log.csv");
    QString error;
    EXPECT_FALSE(kp::SaveLogCsv(monitor, path, &error));
    EXPECT_EQ(error.toStdString(), "找不到文件或目录") << "the system's reason in Chinese";

    EXPECT_FALSE(diag.SaveLogTo(path));
    auto* box = diag.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "通讯记录未能保存到 " + path + "：\n找不到文件或目录");
    EXPECT_FALSE(QFile::exists(path));
    box->accept();
}

// The statistics line fits its label in the window's font however long the
// port has been polled: requests up to 999 million in each of their widest
// forms, all of them good or one kind of failure as frequent, the other
// kinds rare.
TEST(LinkStatsLabel, FitsForCountsUpToNineHundredMillion) {
    kptest::ProgramDir dir;
    kptest::Window w(dir.path());
    const QLabel* label = w->linkView->lblLinkStats;
    const QFontMetrics metrics(label->font());
    const auto fits = [&](const kp::LinkStats& s) {
        const QString text = QString::fromStdString(kp::StatsText(s));
        EXPECT_LE(metrics.horizontalAdvance(text), label->contentsRect().width()) << text.toStdString();
    };
    kp::LinkStats day;
    day.ok = day.requests = 1'730'000; // a day of polling at 50 ms
    day.timeout = 12;
    ASSERT_EQ(kp::StatsText(day), "应答 1.73M/1.73M  超时 12  CRC错 0  异常 0");
    fits(day);
    for (const uint64_t n : {9'999ull, 99'999ull, 999'999ull, 9'999'999ull, 99'999'999ull, 999'999'999ull}) {
        for (uint64_t kp::LinkStats::*frequent : {&kp::LinkStats::ok, &kp::LinkStats::timeout,
                                                  &kp::LinkStats::crcError, &kp::LinkStats::exception}) {
            kp::LinkStats s;
            s.requests = s.ok = n;
            s.timeout = s.crcError = s.exception = 9;
            s.*frequent = n;
            fits(s);
        }
    }
}

// ==== End to end: the window on the simulated sensor and its faults ====

struct FaultCase {
    const char* name;
    QStringList simArgs;
    const char* startRegister;        // txtStartID
    std::vector<const char*> results; // lblResult after each transaction closed
    const char* linkStats;            // lblLinkStats at the end
    // The diagnostics window's counters that are not 0.
    std::vector<std::pair<QLabel * kp::DiagWindow::*, const char*>> counts;
    bool roundTrips; // a good reply came: its round trip is shown
    int lateAtLeastMs;
    std::vector<RowPattern> rows;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

using D = kp::DiagWindow;
const RowPattern kSentRead = {"发", "01 03 00 00 00 03 05 CB", "", "", kReadText};

// Replies whose bytes the monitor times are sent unpaced, each piece in one
// write: a loaded machine's pacing could otherwise leave a gap longer than the
// 3.5-character silence inside them.
const std::vector<FaultCase> kFaultCases = {
    {"Good",
     {},
     "0",
     {kOkResult},
     "应答 1/1  超时 0  CRC错 0  异常 0",
     {{&D::lblOk, "1"}},
     true,
     0,
     {kSentRead, {"收", kReadingHex, kOkResult, kAnyMs, kReadingText}}},
    {"Dropped",
     {"--drop-every", "1"},
     "0",
     {"超时：500 ms 内无应答"},
     "应答 0/1  超时 1  CRC错 0  异常 0",
     {{&D::lblTimeout, "1"}, {&D::lblLoss, "100.00 %"}},
     false,
     0,
     {kSentRead, {"收", "", "超时：500 ms 内无应答", "", ""}}},
    {"BadCrc",
     {"--bad-crc-every", "1"},
     "0",
     {"CRC错误"},
     "应答 0/1  超时 0  CRC错 1  异常 0",
     {{&D::lblCrcError, "1"}},
     false,
     0,
     {kSentRead, {"收", kReadingHex, "CRC错误", kAnyMs, ""}}},
    {"Padded",
     {"--no-pacing", "--extra-bytes", "3"},
     "0",
     {"多余字节：3"},
     "应答 0/1  超时 0  CRC错 0  异常 0",
     {{&D::lblExtraBytes, "1"}},
     false,
     0,
     {kSentRead,
      {"收", "01 03 06 04 D2 09 2E 11 A8 [0-9A-F]{2} [0-9A-F]{2} EE EE EE", "多余字节：3", kAnyMs,
       kReadingText}}},
    // Pieces of 5 bytes 600 ms apart: 5 bytes by the timeout, the other 6 late, in one row.
    {"Split",
     {"--no-pacing", "--split", "5:600"},
     "0",
     {"不完整：5/11 字节", R"(迟到应答：\d+ ms)", R"(迟到应答：\d+ ms)"},
     "应答 0/1  超时 0  CRC错 0  异常 0",
     {{&D::lblIncomplete, "1"}, {&D::lblLate, "1"}},
     false,
     600,
     {kSentRead,
      {"收", "01 03 06 04 D2", "不完整：5/11 字节", kAnyMs, ""},
      {"收", "09 2E 11 A8 [0-9A-F]{2} [0-9A-F]{2}", R"(迟到应答：\d+ ms)", kAnyMs, ""}}},
    {"Delayed",
     {"--no-pacing", "--delay-ms", "620"},
     "0",
     {"超时：500 ms 内无应答", R"(迟到应答：\d+ ms)"},
     "应答 0/1  超时 1  CRC错 0  异常 0",
     {{&D::lblTimeout, "1"}, {&D::lblLate, "1"}, {&D::lblLoss, "100.00 %"}},
     false,
     620,
     {kSentRead,
      {"收", "", "超时：500 ms 内无应答", "", ""},
      {"收", kReadingHex, R"(迟到应答：\d+ ms)", kAnyMs, kReadingText}}},
    // Registers 20-22 do not exist.
    {"Exception",
     {},
     "20",
     {"异常 02：非法数据地址"},
     "应答 0/1  超时 0  CRC错 0  异常 1",
     {{&D::lblException, "1"}},
     false,
     0,
     {{"发", "01 03 00 14 00 03 [0-9A-F]{2} [0-9A-F]{2}", "", "", "读 地址1 寄存器20-22"},
      {"收", "01 83 02 [0-9A-F]{2} [0-9A-F]{2}", "异常 02：非法数据地址", kAnyMs, "异常 02：非法数据地址"}}},
};

class DiagSimFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DiagSimFaults, ResultStatisticsAndLogOfOneQuery) {
    const FaultCase& c = GetParam();
    kptest::ProgramDir dir;
    kptest::SimLine sim(dir.qpath(), {.extraArgs = c.simArgs});
    ASSERT_TRUE(sim.ok());
    dir.WriteCommSet("3,9600\r\n");
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    ASSERT_TRUE(f.MSComm1.PortOpen());
    std::vector<Shown> shown;
    RecordResults(f, shown);
    kp::DiagWindow* diag = OpenDiagnostics(f);
    ASSERT_NE(diag, nullptr);
    EXPECT_TRUE(diag->isVisible() && diag->isWindow());
    EXPECT_EQ(diag->windowModality(), Qt::NonModal);
    EXPECT_EQ(diag->windowTitle(), "通讯诊断");

    f.txtStartID->SetText(c.startRegister);
    f.comDoOnce->click();
    ASSERT_TRUE(WaitUntil([&] { return shown.size() >= c.results.size(); }, 10000));
    ASSERT_EQ(shown.size(), c.results.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const QString pattern = QString::fromUtf8(c.results[i]);
        EXPECT_TRUE(Matches(pattern, shown[i].text)) << shown[i].text.toStdString();
        EXPECT_EQ(shown[i].colour, pattern.startsWith("正常") ? kGreen : kRed) << shown[i].text.toStdString();
        const QRegularExpressionMatch late = QRegularExpression("迟到应答：(\\d+) ms").match(shown[i].text);
        if (late.hasMatch()) {
            EXPECT_GE(late.captured(1).toInt(), c.lateAtLeastMs);
        }
    }
    EXPECT_EQ(f.linkView->lblLinkStats->Caption(), c.linkStats);

    // The diagnostics window agrees.
    ASSERT_TRUE(WaitUntil([&] { return diag->logModel->rowCount() == static_cast<int>(c.rows.size()); }));
    ExpectRows(*diag->logModel, c.rows);
    // Its statistics follow within a refresh period.
    std::vector<std::pair<QLabel*, std::string>> counters;
    for (QLabel* D::*counter : {&D::lblRequests, &D::lblOk, &D::lblTimeout, &D::lblIncomplete,
                                &D::lblCrcError, &D::lblException, &D::lblWrongAddress, &D::lblWrongFunction,
                                &D::lblExtraBytes, &D::lblLate, &D::lblUnsolicited, &D::lblLoss}) {
        std::string text = counter == &D::lblRequests ? "1" : counter == &D::lblLoss ? "0.00 %" : "0";
        for (const auto& [which, value] : c.counts)
            if (which == counter) text = value;
        counters.emplace_back(diag->*counter, text);
    }
    const auto agree = [&] {
        for (const auto& [label, text] : counters)
            if (label->text().toStdString() != text) return false;
        return true;
    };
    EXPECT_TRUE(WaitUntil(agree));
    for (const auto& [label, text] : counters)
        EXPECT_EQ(label->text().toStdString(), text) << label->objectName().toStdString();
    for (QLabel* D::*rt :
         {&D::lblRoundTripMin, &D::lblRoundTripMedian, &D::lblRoundTripP99, &D::lblRoundTripMax})
        EXPECT_EQ(Matches(R"(\d+\.\d\d ms)", (diag->*rt)->text()), c.roundTrips)
            << (diag->*rt)->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sim, DiagSimFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// ==== End to end: replies only a scripted device gives, with and without the monitor ====

// Stands in for the monitor on the serial control: sees the same traffic, does nothing with it.
struct ByteCounter : kp::LineObserver {
    size_t received = 0;
    void Written(std::span<const uint8_t>) override {}
    void Received(std::span<const uint8_t> bytes) override { received += bytes.size(); }
};

// The window on COM3 and a device on the other end that the test scripts.
struct ScriptedLine {
    kptest::ProgramDir dir;
    kptest::PtyPair line{dir.qpath()};
    QSerialPort device;
    std::unique_ptr<kptest::Window> w;

    bool Start() {
        if (!line.ok()) return false;
        dir.MapPort(3, line.pathA());
        dir.WriteCommSet("3,9600\r\n");
        device.setPortName(line.pathB());
        if (!device.open(QIODevice::ReadWrite)) return false;
        w = std::make_unique<kptest::Window>(dir.path());
        return w->f->MSComm1.PortOpen();
    }
    QByteArray Heard(int n) {
        QByteArray heard;
        WaitUntil([&] {
            heard += device.readAll();
            return heard.size() >= n;
        });
        return heard;
    }
    void Reply(const std::vector<uint8_t>& bytes) {
        device.write(Bytes(bytes));
        device.flush();
    }
};

// What the seed's own controls show.
std::string SeedView(const kptest::Window& w) {
    const kp::FrmMain& f = *w.f;
    std::string view = "txtState=" + f.txtState->Text() + "\nlblErrCounter=" + f.lblErrCounter->Caption() +
                       "\nlblCounter=" + f.lblCounter->Caption() + "\ntxtCommand=" + f.txtCommand->Text() +
                       "\nlamp=" + kptest::FrontLamp(f) + "\nevents=" + std::to_string(f.st.EventCount);
    for (int i = 0; i < 3; ++i)
        view += "\ntxtValue(" + std::to_string(i) + ")=" + f.txtValue(i)->Text() + " " +
                f.txtValue(i)->ForeColor().name().toStdString();
    for (const kp::Message& m : w.messages)
        view += "\nmessage=" + m.text;
    return view;
}

struct ScriptedCase {
    const char* name;
    std::vector<uint8_t> reply;
    const char* result;
    const char* meaning;
    bool receiveEvent; // the reply reaches the window's threshold of 11 bytes
};

void PrintTo(const ScriptedCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<ScriptedCase> kScriptedCases = {
    {"WrongAddress", Frame({0x02, 0x03, 0x06, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xA8}), "地址不符：2",
     kReadingText, true},
    {"WrongFunction", Frame({0x01, 0x04, 0x06, 0x04, 0xD2, 0x09, 0x2E, 0x11, 0xA8}), "功能码不符：4", "",
     true},
    {"ExtraBytes", Join(kReading, {0x00, 0x11, 0x22}), "多余字节：3", kReadingText, true},
    // Five bytes stay below the threshold: the window takes no receive event.
    {"ShortException", kException02, "异常 02：非法数据地址", "异常 02：非法数据地址", false},
};

class DiagScripted : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(DiagScripted, TheMonitorNamesTheFaultAndTheWindowBehavesAsWithoutIt) {
    const ScriptedCase& c = GetParam();

    // Watched by the monitor.
    ScriptedLine watched;
    ASSERT_TRUE(watched.Start());
    kp::FrmMain& f = *watched.w->f;
    std::vector<Shown> shown;
    RecordResults(f, shown);
    kp::DiagWindow* diag = OpenDiagnostics(f);
    const std::string eventsBefore = f.lblErrCounter->Caption();
    f.comDoOnce->click();
    ASSERT_EQ(watched.Heard(8), Bytes(kRead));
    watched.Reply(c.reply);
    ASSERT_TRUE(WaitUntil([&] { return !shown.empty(); }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.toStdString(), c.result);
    EXPECT_EQ(shown[0].colour, kRed);
    EXPECT_EQ(f.linkView->lblLinkStats->Caption(),
              std::string("应答 0/1  超时 0  CRC错 0  异常 ") + (c.receiveEvent ? "0" : "1"));
    ASSERT_TRUE(WaitUntil([&] { return diag->logModel->rowCount() == 2; }));
    const QByteArray hex = Bytes(c.reply).toHex(' ').toUpper();
    ExpectRows(*diag->logModel, {kSentRead, {"收", hex.constData(), c.result, kAnyMs, c.meaning}});
    if (c.receiveEvent) {
        EXPECT_EQ(f.txtState->Text(), kp::ReceivedText(c.reply));
        EXPECT_NE(f.lblErrCounter->Caption(), eventsBefore);
    } else {
        EXPECT_EQ(f.txtState->Text(), "");
        EXPECT_EQ(f.lblErrCounter->Caption(), eventsBefore);
    }

    // The same exchange with the monitor blind.
    ScriptedLine plain;
    ASSERT_TRUE(plain.Start());
    ByteCounter counter;
    plain.w->f->MSComm1.SetObserver(&counter);
    plain.w->f->comDoOnce->click();
    ASSERT_EQ(plain.Heard(8), Bytes(kRead));
    plain.Reply(c.reply);
    ASSERT_TRUE(WaitUntil([&] { return counter.received >= c.reply.size(); }));

    EXPECT_EQ(SeedView(*watched.w), SeedView(*plain.w));
}

INSTANTIATE_TEST_SUITE_P(Device, DiagScripted, ::testing::ValuesIn(kScriptedCases),
                         [](const ::testing::TestParamInfo<ScriptedCase>& info) { return info.param.name; });

// ==== End to end: an independent libmodbus slave's exception reply ====

TEST(DiagLibmodbus, AnExceptionIsNamedWhileTheWindowTakesNoEvent) {
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    dir.MapPort(3, line.pathA());
    dir.WriteCommSet("3,9600\r\n");
    // Two registers only: a read of three is refused with exception 02.
    kptest::ModbusSlave server(line.pathB(), 1, {"1234", "2350"});
    ASSERT_TRUE(server.ok());
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    std::vector<Shown> shown;
    RecordResults(f, shown);
    kp::DiagWindow* diag = OpenDiagnostics(f);

    const std::string errCounter = f.lblErrCounter->Caption(), counter = f.lblCounter->Caption();
    const int32_t events = f.st.EventCount;
    f.comDoOnce->click();
    ASSERT_TRUE(WaitUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0].text, "异常 02：非法数据地址");
    EXPECT_EQ(shown[0].colour, kRed);
    EXPECT_EQ(f.linkView->lblLinkStats->Caption(), "应答 0/1  超时 0  CRC错 0  异常 1");
    // The seed saw no receive event: its counters and texts are as the query left them.
    EXPECT_EQ(f.st.EventCount, events);
    EXPECT_EQ(f.lblErrCounter->Caption(), errCounter);
    EXPECT_EQ(f.lblCounter->Caption(), counter);
    EXPECT_EQ(f.txtState->Text(), "");
    EXPECT_EQ(f.txtValue(0)->ForeColor(), kRed);
    EXPECT_TRUE(w.messages.empty());
    ASSERT_TRUE(WaitUntil([&] { return diag->logModel->rowCount() == 2; }));
    ExpectRows(
        *diag->logModel,
        {kSentRead, {"收", "01 83 02 C0 F1", "异常 02：非法数据地址", kAnyMs, "异常 02：非法数据地址"}});

    // Two registers are there.
    f.txtDataLength->SetText("2");
    f.comDoOnce->click();
    ASSERT_TRUE(WaitUntil([&] { return shown.size() == 2 && f.st.EventCount == events + 1; }));
    EXPECT_TRUE(Matches(kOkResult, shown[1].text)) << shown[1].text.toStdString();
    EXPECT_EQ(shown[1].colour, kGreen);
    EXPECT_EQ(f.linkView->lblLinkStats->Caption(), "应答 1/2  超时 0  CRC错 0  异常 1");
    EXPECT_EQ(f.txtValue(0)->Text(), "1234");
    EXPECT_EQ(f.txtValue(1)->Text(), "23.5");
    ASSERT_TRUE(WaitUntil([&] { return diag->logModel->rowCount() == 4; }));
    EXPECT_EQ(diag->logModel->index(2, 5).data().toString(), "读 地址1 寄存器0-1");
    EXPECT_EQ(diag->logModel->index(3, 5).data().toString(), "光照度 1234 lx，温度 23.5 ℃");
}

} // namespace
