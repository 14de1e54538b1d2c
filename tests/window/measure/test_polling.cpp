// Cyclic polling: the start's checks, the tick's gate and counters.
#include "support/linefixture.h"
#include "window/measure/polling.h"

#include <QTimer>

#include <chrono>
#include <thread>

namespace {

using kptest::Hex;

class PollingTest : public kptest::LineFixture {
protected:
    // The device answers the request it heard, and the line is free again.
    void AnswerAndWait(const char* reply) {
        Reply(kptest::Sealed(reply));
        ASSERT_TRUE(kptest::WaitUntil([&] { return !f().monitor.Waiting(); }));
    }
};

TEST_F(PollingTest, StartChecksThePeriodAfterResettingTheCounters) {
    struct Case {
        const char* period;
        const char* message; // nullptr: accepted
        int interval;
    };
    const Case table[] = {
        {"1000", nullptr, 1000},
        {"50", nullptr, 50},
        {"60000.4", nullptr, 60000},
        {"50.5", nullptr, 50},
        {"51.5", nullptr, 52},
        {"49.9", "你输入的定时时长格式有误，应该为数字，值范围为50-60000!", 0},
        {"60001", "你输入的定时时长格式有误，应该为数字，值范围为50-60000!", 0},
        {"abc", "你输入的定时时长格式有误，应该为数字，值范围为100-60000!", 0},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.period);
        f().Timer2->SetEnabled(false);
        f().Timer2->SetInterval(777);
        w->messages.clear();
        f().lblCounter->SetCaption("41");
        f().lblErrCounter->SetCaption("42");
        f().txtTimerSet->SetText(c.period);
        f().cmdOneM->click();
        EXPECT_EQ(f().lblCounter->Caption(), "1");
        EXPECT_EQ(f().lblErrCounter->Caption(), "1");
        EXPECT_EQ(f().st.EventCount, 1);
        if (c.message) {
            ASSERT_EQ(w->messages.size(), 1u);
            EXPECT_EQ(w->messages[0].text, c.message);
            EXPECT_FALSE(f().Timer2->Enabled());
            EXPECT_EQ(f().Timer2->Interval(), 777);
        } else {
            EXPECT_TRUE(w->messages.empty());
            EXPECT_TRUE(f().Timer2->Enabled());
            EXPECT_EQ(f().Timer2->Interval(), c.interval);
        }
    }
    f().Timer2->SetEnabled(false);
}

TEST_F(PollingTest, RefusedStartKeepsTheRunningPeriod) {
    f().txtTimerSet->SetText("60000");
    f().cmdOneM->click();
    f().txtTimerSet->SetText("10");
    f().cmdOneM->click();
    EXPECT_TRUE(f().Timer2->Enabled());
    EXPECT_EQ(f().Timer2->Interval(), 60000);
    f().cmdStopOnce->click();
    EXPECT_FALSE(f().Timer2->Enabled());
    EXPECT_EQ(f().lblCounter->Caption(), "1") << "stop leaves the counters";
}

TEST_F(PollingTest, TickGateAndCounterRules) {
    // A tick that passes the gate counts and sends one query.
    f().lblCounter->SetCaption("1");
    kp::PollTick(f());
    EXPECT_EQ(f().lblCounter->Caption(), "2");
    EXPECT_EQ(Heard(8), Hex("01 03 00 00 00 03 05 CB"));
    AnswerAndWait("01 03 06 00 01 00 02 00 03");
    // A non-numeric register count becomes "1" before the query.
    f().txtDataLength->SetText("many");
    kp::PollTick(f());
    EXPECT_EQ(f().txtDataLength->Text(), "1");
    EXPECT_EQ(Heard(8).left(6), Hex("01 03 00 00 00 01"));
    AnswerAndWait("01 03 02 00 01");
    // Past 65535 the counter falls to 0 and, with the gate open, goes on at 1.
    f().lblCounter->SetCaption("65536");
    kp::PollTick(f());
    EXPECT_EQ(f().lblCounter->Caption(), "1");
    Heard(8);
    AnswerAndWait("01 03 02 00 01");
    // With PortReady 0 only the first two steps run.
    f().st.PortReady = kp::kFalse;
    f().lblCounter->SetCaption("65536");
    f().txtDataLength->SetText("?");
    kp::PollTick(f());
    EXPECT_EQ(f().lblCounter->Caption(), "0");
    EXPECT_EQ(f().txtDataLength->Text(), "1");
    kp::PollTick(f());
    EXPECT_EQ(f().lblCounter->Caption(), "0");
    EXPECT_TRUE(NothingSent());
}

// One request at a time: a tick while the last request waits for its reply
// sends nothing and counts nothing but a skipped tick, also when the event
// loop stalled past several periods; the next tick after the reply sends.
// No request ever closed another one early.
TEST_F(PollingTest, ATickWhileARequestWaitsIsSkippedNotQueued) {
    f().monitor.SetReplyTimeoutMs(2000);
    f().txtTimerSet->SetText("50");
    f().cmdOneM->click();
    EXPECT_EQ(Heard(8), Hex("01 03 00 00 00 03 05 CB"));
    const std::string counted = f().lblCounter->Caption();
    // The machine stalls for four periods while the request waits.
    QTimer::singleShot(0, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    ASSERT_TRUE(kptest::WaitUntil([&] { return f().monitor.Stats().skipped >= 3; }));
    EXPECT_EQ(f().lblCounter->Caption(), counted);
    EXPECT_EQ(f().monitor.LastRequestId(), 1u) << "nothing more was written";
    const uint64_t skipped = f().monitor.Stats().skipped;
    Reply(kptest::Sealed("01 03 06 00 01 00 02 00 03"));
    EXPECT_EQ(Heard(8), Hex("01 03 00 00 00 03 05 CB")) << "the next tick after the reply sends";
    f().cmdStopOnce->click();
    EXPECT_GE(f().monitor.Stats().skipped, skipped);
    EXPECT_EQ(f().monitor.Stats().timeout, 0u) << "no request was closed by the next one";
}

// A refusal shows its box once while the typed texts stay the same: the
// timer and the counter go on, nothing is sent, and the mended input sends
// at the next tick.
TEST_F(PollingTest, ARefusedQueryShowsItsMessageOnceUntilTheInputChanges) {
    const auto counter = [&] { return std::stoi(f().lblCounter->Caption()); };
    f().txtStationID->SetText("x");
    f().txtTimerSet->SetText("50");
    f().cmdOneM->click();
    ASSERT_TRUE(kptest::WaitUntil([&] { return counter() >= 5; }));
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].text, "你输入的设备地址格式有误!");
    EXPECT_TRUE(f().Timer2->Enabled());
    EXPECT_TRUE(NothingSent()) << "a refused tick sends nothing";

    f().txtStationID->SetText("1");
    EXPECT_EQ(Heard(8), Hex("01 03 00 00 00 03 05 CB"));

    // Refused again after a tick that sent: the message is shown again, once.
    f().txtStationID->SetText("x");
    const int from = counter();
    ASSERT_TRUE(kptest::WaitUntil([&] { return counter() >= from + 4; }));
    f().cmdStopOnce->click();
    EXPECT_EQ(w->messages.size(), 2u);
}

} // namespace
