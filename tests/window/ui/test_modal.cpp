// While a message box is open: ticks are dropped, no second box opens, and
// serial events are still handled.
#include "harness/ptypair.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A person who reads each box for a while before closing it; the window's
// events go on meanwhile, as under a real modal box.
class SlowReader : public kp::MessageBoxes {
public:
    SlowReader(std::vector<kp::Message>* log, std::function<void()> whileOpen)
        : log_(log), whileOpen_(std::move(whileOpen)) {}
    void Show(QWidget*, const kp::Message& message) override {
        log_->push_back(message);
        if (whileOpen_) whileOpen_();
        QEventLoop loop;
        QTimer::singleShot(400, &loop, &QEventLoop::quit);
        loop.exec();
    }

private:
    std::vector<kp::Message>* log_;
    std::function<void()> whileOpen_;
};

// The window on COM3 with a device on the other end; the slow reader's
// action while a box is open is set by each test.
class ModalBox : public ::testing::Test {
protected:
    kptest::ProgramDir dir;
    kptest::PtyPair line{dir.qpath()};
    QSerialPort device;
    std::vector<kp::Message> messages;
    std::function<void()> whileOpen;
    std::unique_ptr<kp::FrmMain> f;

    void SetUp() override {
        ASSERT_TRUE(line.ok());
        dir.MapPort(3, line.pathA());
        dir.WriteCommSet("3,9600\r\n");
        device.setPortName(line.pathB());
        ASSERT_TRUE(device.open(QIODevice::ReadWrite));
        f = std::make_unique<kp::FrmMain>(dir.path(), std::make_unique<SlowReader>(&messages, [this] {
                                              if (whileOpen) whileOpen();
                                          }));
        kp::StartUp(*f);
        ASSERT_TRUE(f->MSComm1.PortOpen());
        f->MSComm1.SetRThreshold(1);
    }
    void DeviceSends() {
        device.write("\x01\x02\x03", 3);
        device.flush();
    }
};

TEST_F(ModalBox, TicksAreDroppedWhileABoxIsOpen) {
    whileOpen = [this] { DeviceSends(); };
    f->MSComm1.SetPortOpen(false); // every tick's query finds the port closed
    f->st.PortReady = kp::kTrue;
    f->txtTimerSet->SetText("50");
    f->cmdOneM->click();
    ASSERT_TRUE(kptest::WaitUntil([&] { return !messages.empty(); }));
    ASSERT_TRUE(kptest::WaitUntil([&] { return !f->MessageBoxOpen(); }));
    QTest::qWait(200); // ticks after the box find PortReady 0 and send nothing
    f->cmdStopOnce->click();

    EXPECT_EQ(messages.size(), 1u) << "no box over a box, no tick ran while it was open";
    EXPECT_EQ(f->lblCounter->Caption(), "2") << "only the first tick passed the gate";
    EXPECT_EQ(f->st.PortReady, kp::kFalse);
}

TEST_F(ModalBox, SerialEventsAreHandledWhileABoxIsOpen) {
    int32_t eventsSeenInBox = -1;
    whileOpen = [&] {
        DeviceSends();
        kptest::WaitUntil([&] { return f->st.EventCount > 0; }, 2000);
        eventsSeenInBox = f->st.EventCount;
    };
    f->txtDataLength->SetText("25"); // refused: its message box opens
    f->comDoOnce->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(eventsSeenInBox, 1);
    EXPECT_EQ(f->txtState->Text(), " 01 02 03");
}

} // namespace
