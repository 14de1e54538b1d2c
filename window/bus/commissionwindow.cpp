/*
 * Leads an installer through giving new sensors their own addresses, one at a time, over the bus
 * view's line. Start checks the plan, stops the bus polling, opens the line and hands over to the
 * engine, whose signals then drive the window: waiting, sensor found, address confirmed, ended.
 * The engine pauses at each sensor found until Go passes on the installer's consent. Stop only
 * tells the engine; closing the line and unlocking the inputs is left to Ended, whatever the
 * reason for the end.
 */
#include "window/bus/commissionwindow.h"

#include "link/monitor/words.h"
#include "window/bus/buswindow.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kp {

namespace {

constexpr int kAskEveryMs = 300;

QString N(int n) {
    return QString::number(n);
}

} // namespace

// The reason picks the sentence, and from is the address new sensors are expected at. With NotNew,
// address 5 and from 1, the text says the sensor is at 5, not 1, and suggests entering 5 as the
// new-sensor address. An end without a transaction reads as no answer.
QString CommissionEndText(const CommissionEnd& end, int from) {
    const QString seen =
        end.transaction ? QString::fromStdString(ResultText(*end.transaction)) : QString("无应答");
    const QString a = N(end.address);
    switch (end.why) {
    case CommissionStop::Done:
        return "已完成 " + N(end.addressed) + " 个传感器的编址";
    case CommissionStop::Stopped:
        return "编址已停止";
    case CommissionStop::Interrupted:
        return "已在写入地址 " + a + " 后停止，尚未确认：请用“读地址”查询该传感器";
    case CommissionStop::Several:
        return "有两个或更多传感器同时应答地址查询：请只接上这一个新传感器（已编址的传感器请先取下）。编址已"
               "停止。";
    case CommissionStop::InUse:
        return "线上传感器的地址为 " + a +
               "，本次已分配给另一个传感器：请取下它，接上新的传感器。编址已停止。";
    case CommissionStop::NotNew:
        return "线上传感器的地址为 " + a + "，不是新传感器的地址 " + N(from) +
               "：它不是新传感器（要给它编址，请把“新传感器地址”设为 " + a + "）。编址已停止。";
    case CommissionStop::QueryUnfounded:
        return "有传感器以地址 " + N(from) + " 应答地址查询，但在该地址读数失败（" + seen +
               "）：线上可能有两个或更多传感器。编址已停止。";
    case CommissionStop::Taken:
        return "地址 " + a + " 已有设备应答（" + seen + "）：该地址在线上已被占用。编址已停止。";
    case CommissionStop::Refused:
        return "传感器没有接受地址 " + a + "（" + seen + "）。编址已停止。";
    case CommissionStop::NotConfirmed:
        return "已写入地址 " + a + "，但传感器没有确认（" + seen + "）。编址已停止。";
    case CommissionStop::NoAddressLeft:
        return "没有可分配的地址了（最大为 249）。编址已停止。";
    case CommissionStop::Unclear:
        return "地址查询得不到清楚的应答（" + seen + "）。编址已停止。";
    // Leaves the switch for the port error text below, which also serves a value that matches no
    // case.
    case CommissionStop::Port:
        break;
    }
    return "串口出错：" + QString::fromStdString(end.detail) + "。编址已停止。";
}

// The engine works on the bus view's own client, so the line has to be opened through that view
// and its polling must not run at the same time.
CommissionWindow::CommissionWindow(BusWindow& bus)
    : QWidget(&bus, Qt::Window), bus_(bus), engine_(bus.LineClient()) {
    setWindowTitle("新传感器编址");
    resize(560, 400);
    auto* form = new QFormLayout;
    spnFrom = new QSpinBox(this);
    spnFrom->setRange(1, 249);
    spnFrom->setValue(1);
    spnFrom->setToolTip("新传感器出厂时都使用这个地址");
    spnNext = new QSpinBox(this);
    spnNext->setRange(1, 249);
    spnNext->setValue(2);
    form->addRow("新传感器地址", spnFrom);
    form->addRow("第一个新地址", spnNext);
    lblLine = new QLabel(this);
    form->addRow("串口", lblLine);

    auto* buttons = new QHBoxLayout;
    cmdStart = new QPushButton("开始编址", this);
    cmdGo = new QPushButton("写入新地址", this);
    cmdStop = new QPushButton("停止", this);
    buttons->addWidget(cmdStart);
    buttons->addWidget(cmdGo);
    buttons->addWidget(cmdStop);
    buttons->addStretch();

    lblStatus = new QLabel("每次只接上一个新传感器，点“开始编址”。", this);
    lblStatus->setWordWrap(true);
    // Room for three lines, so that longer wrapped messages do not push the table about.
    lblStatus->setMinimumHeight(3 * lblStatus->fontMetrics().lineSpacing());
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    table = new QTableWidget(0, 2, this);
    table->setHorizontalHeaderLabels({"新地址", "读数（已确认）"});
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(lblStatus);
    layout->addWidget(table, 1);

    connect(cmdStart, &QPushButton::clicked, this, &CommissionWindow::Start);
    connect(cmdGo, &QPushButton::clicked, this, &CommissionWindow::Go);
    connect(cmdStop, &QPushButton::clicked, this, &CommissionWindow::Stop);
    connect(&engine_, &Commissioner::Waiting, this, &CommissionWindow::Waiting);
    connect(&engine_, &Commissioner::NewSensor, this, &CommissionWindow::NewSensor);
    connect(&engine_, &Commissioner::Addressed, this, &CommissionWindow::Confirmed);
    connect(&engine_, &Commissioner::Finished, this, &CommissionWindow::Ended);
    Lock(false);
}

CommissionWindow::~CommissionWindow() {
    // The destructor body runs before members and child widgets are destroyed, so a slot set off
    // by this still finds them.
    engine_.Stop();
}

void CommissionWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // During a run the label keeps the port and rate that Start wrote.
    if (!Running())
        lblLine->setText(QString::fromStdString(bus_.PortName()) + "，" + QString::number(bus_.Baud()) +
                         " 波特");
}

bool CommissionWindow::Start() {
    if (Running()) return true;
    const CommissionPlan plan{spnFrom->value(), spnNext->value(), 0, kAskEveryMs};
    // Checked before the bus view is touched, so a refused plan, such as 1 and 1, leaves its
    // polling running.
    if (!ValidPlan(plan)) {
        ShowStatus("第一个新地址不能与新传感器地址相同", false);
        return false;
    }
    // The line is the bus view's; its polling would mix in requests of its own.
    bus_.StopPolling();
    // OpenLine leaves its reason in the bus view's status label and shows its own message box, so
    // the text is only copied here. Polling stays stopped after a failure.
    if (!bus_.OpenLine()) {
        ShowStatus("串口未能打开：" + bus_.lblStatus->text(), false);
        return false;
    }
    lblLine->setText(QString::fromStdString(bus_.PortName()) + "，" + QString::number(bus_.Baud()) + " 波特");
    // Locked before the engine starts, so that a signal raised during its start is not overruled
    // by a late lock.
    Lock(true);
    engine_.Start(plan);
    return true;
}

void CommissionWindow::Go() {
    if (!engine_.AwaitingGo()) return;
    cmdGo->setEnabled(false);
    // The text and the address are taken before Go, since a signal raised inside it may already
    // set the next status.
    ShowStatus("正在写入地址 " + N(engine_.NextAddress()) + " …", true);
    engine_.Go();
}

void CommissionWindow::Stop() {
    engine_.Stop();
}

void CommissionWindow::Lock(bool running) {
    spnFrom->setEnabled(!running);
    spnNext->setEnabled(!running);
    cmdStart->setEnabled(!running);
    cmdStop->setEnabled(running);
    cmdGo->setEnabled(running && engine_.AwaitingGo());
}

void CommissionWindow::ShowStatus(const QString& text, bool good) {
    lblStatus->setStyleSheet(good ? "color: rgb(0, 128, 0)" : "color: red");
    lblStatus->setText(text);
}

// Above 0, stillConnected is the address just confirmed, whose sensor must come off before the
// next goes on; otherwise the first sensor is awaited.
void CommissionWindow::Waiting(int stillConnected) {
    cmdGo->setEnabled(false);
    const QString from = N(spnFrom->value());
    ShowStatus(stillConnected > 0 ? "地址 " + N(stillConnected) +
                                        " 已确认。请取下该传感器，接上下一个新传感器（地址 " + from + "）。"
                                  : "等待新传感器：请只接上一个新传感器（地址 " + from + "）……",
               true);
}

void CommissionWindow::NewSensor(int from, int to, const Reading& reading) {
    ShowStatus("发现新传感器（地址 " + N(from) + "）：" + QString::fromStdString(ReadingText(reading)) +
                   "。点“写入新地址”把它改为地址 " + N(to) + "。",
               true);
    cmdGo->setEnabled(true);
}

// Rows and given_ add up over several runs, as nothing here clears them.
void CommissionWindow::Confirmed(int address, const Reading& reading) {
    given_.push_back(address);
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(N(address)));
    table->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(ReadingText(reading))));
    // Moves on so that a later run continues from there: after 2 is confirmed and 3 is next, the
    // box shows 3. When the engine has no next address, the box keeps the one just given.
    spnNext->setValue(engine_.NextAddress() > 0 ? engine_.NextAddress() : address);
    emit Addressed(address);
}

void CommissionWindow::Ended(const CommissionEnd& end) {
    Lock(false);
    bus_.CloseLine();
    // The box was locked during the run, so it still holds the address the plan started with.
    const QString text = CommissionEndText(end, spnFrom->value());
    const bool good = end.why == CommissionStop::Done || end.why == CommissionStop::Stopped;
    ShowStatus(text, good);
    if (!good) bus_.Tell(text);
    emit Finished(end);
}

void CommissionWindow::closeEvent(QCloseEvent* event) {
    Stop();
    QWidget::closeEvent(event);
}

} // namespace kp
