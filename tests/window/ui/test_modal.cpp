// While a message box is open: ticks are dropped, no second box opens, and
// serial events are still handled.
#include "support/linefixture.h"

namespace {

// A person who reads each box until something has happened meanwhile, then
// closes it; the window's events go on while the box is open, as under a
// real modal box. The wait is bounded: a box never stays open for good.
class Reader : public kp::MessageBoxes {
public:
    Reader(std::vector<kp::Message>* log, std::function<void()> onOpen, std::function<bool()> closeWhen)
        : log_(log), onOpen_(std::move(onOpen)), closeWhen_(std::move(closeWhen)) {}
    void Show(QWidget*, const kp::Message& message) override {
        log_->push_back(message);
        onOpen_();
        kptest::WaitUntil(closeWhen_);
    }

private:
    std::vector<kp::Message>* log_;
    std::function<void()> onOpen_;
    std::function<bool()> closeWhen_;
};

// The window on COM3 with a device on the other end and a threshold of 1;
// each test says what happens while a box is open and when it is closed.
class ModalBox : public kptest::LineFixture {
protected:
    std::function<void()> onOpen = [] {};
    std::function<bool()> closeWhen = [] { return true; };

    std::unique_ptr<kp::MessageBoxes> MakeBoxes(std::vector<kp::Message>* log) override {
        return std::make_unique<Reader>(
            log, [this] { onOpen(); }, [this] { return closeWhen(); });
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LineFixture::SetUp());
        f().MSComm1.SetRThreshold(1);
    }
};

// A box opened while polling runs: the ticks that fall due meanwhile are
// dropped. The first tick after it finds the port closed: its own box, then
// PortReady 0 keeps every later tick from the gate.
TEST_F(ModalBox, TicksAreDroppedWhileABoxIsOpen) {
    int ticks = 0; // counted after the window's own handler of each tick
    QObject watcher;
    QObject::connect(f().Timer2, &kp::Timer::Tick, &watcher, [&] { ++ticks; });
    closeWhen = [&] { return ticks >= 3; };
    f().MSComm1.SetPortOpen(false);
    f().st.PortReady = kp::kTrue;
    f().txtTimerSet->SetText("50");
    f().cmdOneM->click();
    f().txtsetValue(2)->SetText("abc"); // refused before the first tick: its box opens
    f().cmdSet(2)->click();
    ASSERT_GE(ticks, 3);
    EXPECT_EQ(f().lblCounter->Caption(), "1") << "no tick ran while the box was open";

    ASSERT_TRUE(kptest::WaitUntil([&] { return w->messages.size() >= 2; }));
    const int after = ticks;
    ASSERT_TRUE(kptest::WaitUntil([&] { return ticks >= after + 3; }));
    f().cmdStopOnce->click();
    ASSERT_EQ(w->messages.size(), 2u) << "no box over a box, and the closed port reported once";
    EXPECT_EQ(w->messages[0].text, "你输入的值有误!");
    EXPECT_EQ(w->messages[1].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(f().lblCounter->Caption(), "2") << "only the first tick after the box passed the gate";
    EXPECT_EQ(f().st.PortReady, kp::kFalse);
}

TEST_F(ModalBox, SerialEventsAreHandledWhileABoxIsOpen) {
    int32_t eventsSeenInBox = -1;
    onOpen = [this] { Reply("\x01\x02\x03"); };
    closeWhen = [&] {
        if (f().st.EventCount == 0) return false;
        eventsSeenInBox = f().st.EventCount;
        return true;
    };
    f().txtDataLength->SetText("25"); // refused: its message box opens
    f().comDoOnce->click();
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(eventsSeenInBox, 1);
    EXPECT_EQ(f().txtState->Text(), " 01 02 03");
}

} // namespace
