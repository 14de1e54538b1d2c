#include "window/ui/frmmain.h"

#include "window/diag/linkview.h"
#include "window/ui/paintgate.h"

#include "proto/core/commset.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace kp {

FrmMain::FrmMain(std::string programDir, std::unique_ptr<MessageBoxes> boxes, QWidget* parent)
    : QWidget(parent), programDir_(std::move(programDir)),
      boxes_(boxes ? std::move(boxes) : std::make_unique<QtMessageBoxes>()) {
    // COMn entries: the serial control looks in PortEntryDirs(programDir_).
    MSComm1.SetProgramDir(programDir_);
    BuildLayout();
    paintGate_ = new PaintGate(*this);
    // The reply box is cleared by each request and filled by its reply: it
    // draws them from cached layouts, and its document takes the text that
    // stays.
    txtState->DeferTextToPaint();
    connect(paintGate_, &PaintGate::AboutToPaint, txtState, &TextArea::BeforePaint);
    ConnectEvents();
    monitor.Attach(MSComm1);
    // A transaction that closed takes its reply with it. Queued: a reply that
    // closes its transaction as it arrives still reaches its receive event,
    // which the serial control raises right after the monitor heard the bytes.
    connect(
        &monitor, &LinkMonitor::TransactionClosed, this,
        [this](const Transaction& t) {
            if (awaited && awaited->transaction == t.id) awaited.reset();
        },
        Qt::QueuedConnection);
    // A port opened anew waits for no reply of the requests before.
    connect(&monitor, &LinkMonitor::StatsReset, this, [this] { awaited.reset(); });
    monitor.KeepReadings(true); // the trend window shows the whole run, whenever it is opened
    linkView = new LinkView(*this);
}

std::string FrmMain::CommSetPath() const {
    return kp::CommSetPath(programDir_);
}

void FrmMain::MsgBox(const Message& message) {
    if (boxOpen_) return; // never a box over a box
    boxOpen_ = true;
    boxes_->Show(this, message);
    boxOpen_ = false;
}

void FrmMain::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) linkView->CloseViews();
}

void FrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
        Picture2->setFocus();
    }
}

} // namespace kp
