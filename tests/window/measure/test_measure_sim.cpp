// The measurement path end to end: the window on COM3, the simulated sensor
// (and an independent libmodbus slave) on the other end of a real line.
// Polling at full speed, through faults of the line and the replies, and a soak.
#include "harness/mbslave.h"
#include "proto/core/convert.h"
#include "support/linefixture.h"
#include "window/measure/query.h"

#include <QProcess>

#include <fstream>

namespace {

using kptest::WaitUntil;

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class MeasureSimTest : public kptest::SimFixture {};

// At 50 ms a 9600-baud line has time for every reply: the counters move together.
TEST_F(MeasureSimTest, PollingAtFiftyMillisecondsLosesNoReply) {
    kptest::SimOptions drifting;
    drifting.fixed = false;
    ASSERT_NO_FATAL_FAILURE(Start(drifting));
    StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return f().lblCounter->Caption() == "201"; }, 30000));
    f().cmdStopOnce->click();
    ASSERT_TRUE(WaitUntil([&] { return f().lblErrCounter->Caption() == "201"; }, 2000))
        << "ticks " << f().lblCounter->Caption() << ", events " << f().lblErrCounter->Caption();
    EXPECT_TRUE(w->messages.empty());
    EXPECT_EQ(f().txtValue(0)->ForeColor(), QColor(Qt::black));

    // A new start sets both counters back to 1.
    f().cmdOneM->click();
    EXPECT_EQ(f().lblCounter->Caption(), "1");
    EXPECT_EQ(f().lblErrCounter->Caption(), "1");
    f().cmdStopOnce->click();
}

// The peer dying leaves the port open and the ticks going. The line going
// away closes the port: the next tick reports it once, later ticks send
// nothing, and selecting the port again resumes polling without a new start.
TEST_F(MeasureSimTest, DeviceGoesAwayWhilePollingAndPollingResumesOnTheNewDevice) {
    ASSERT_NO_FATAL_FAILURE(Start());
    int ticks = 0; // counted after the window's own handler of each tick
    QObject watcher;
    QObject::connect(f().Timer2, &kp::Timer::Tick, &watcher, [&] { ++ticks; });
    StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return f().st.EventCount >= 5; }));

    sim->KillSimulator();
    const std::string ticked = f().lblCounter->Caption();
    ASSERT_TRUE(WaitUntil([&] { return f().lblCounter->Caption() != ticked; }));
    EXPECT_TRUE(f().MSComm1.PortOpen());

    const int32_t events = f().st.EventCount;
    sim->ClosePty();
    ASSERT_TRUE(WaitUntil([&] { return !f().MSComm1.PortOpen(); }));
    EXPECT_GT(f().st.EventCount, events) << "the device's going away is an event";
    ASSERT_TRUE(WaitUntil([&] { return f().st.PortReady == kp::kFalse; }));
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(kptest::FrontLamp(f()), "red");

    const std::string stood = f().lblCounter->Caption();
    const int from = ticks;
    ASSERT_TRUE(WaitUntil([&] { return ticks >= from + 6; }));
    EXPECT_EQ(f().lblCounter->Caption(), stood) << "ticks with PortReady 0 pass no gate";
    EXPECT_EQ(w->messages.size(), 1u) << "the closed port is reported once";
    EXPECT_TRUE(f().Timer2->Enabled());

    sim = std::make_unique<kptest::SimLine>(dir.qpath());
    ASSERT_TRUE(sim->ok());
    const int32_t before = f().st.EventCount;
    emit f().Combo1->activated(2);
    ASSERT_TRUE(WaitUntil([&] { return f().st.EventCount >= before + 3; }));
    EXPECT_NE(f().lblCounter->Caption(), stood);
    EXPECT_EQ(f().txtValue(0)->Text(), "1234");
    EXPECT_EQ(w->messages.size(), 1u);
    f().cmdStopOnce->click();
}

// Garbage and torn replies at random points of a polling run never crash the
// window, and the next good reply is decoded again.
TEST_F(MeasureSimTest, TornAndGarbageRepliesWhilePolling) {
    ASSERT_NO_FATAL_FAILURE(Start({.extraArgs = {"--split", "5:30", "--extra-bytes", "7", "--bad-crc-every",
                                                 "3", "--drop-every", "4"}}));
    StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return f().lblCounter->Caption() == "60"; }, 20000));
    f().cmdStopOnce->click();
    EXPECT_TRUE(w->messages.empty());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(kp::IsNumeric(f().txtValue(i)->Text())) << f().txtValue(i)->Text();
    // Split replies with gaps longer than the period are torn by the next query; some get through.
    EXPECT_GT(f().st.EventCount, 1);
}

// Many queries through the pseudo-terminal, one after another as fast as the
// replies come: every reply is decoded and memory stays flat. The link
// monitor's traffic log holds up to 100 000 rows by design and is paused, so
// that what grows is a leak.
TEST_F(MeasureSimTest, SoakOfTwentyThousandPollsKeepsMemoryFlat) {
    kptest::SimOptions unpaced;
    unpaced.baud = 0; // as fast as the line goes
    ASSERT_NO_FATAL_FAILURE(Start(unpaced));
    f().monitor.SetLogPaused(true);
    const int polls = kSanitized ? 2000 : 20000;
    long warmed = 0;
    f().st.EventCount = 0;
    for (int i = 1; i <= polls; ++i) {
        kp::SingleQuery(f());
        ASSERT_TRUE(WaitUntil([&] { return f().st.EventCount >= i; })) << "poll " << i;
        if (i == 2000) warmed = ResidentKiB();
    }
    EXPECT_EQ(f().st.EventCount, polls);
    EXPECT_EQ(f().txtValue(0)->Text(), "1234");
    EXPECT_TRUE(w->messages.empty());
    if (!kSanitized) {
        const long grown = ResidentKiB() - warmed;
        EXPECT_LT(grown, 2048) << "resident memory grew by " << grown << " KiB over " << polls - 2000
                               << " polls";
    }
}

// An independent slave (libmodbus) answers the same requests.
TEST(MeasureLibmodbusPeer, QueryAndParameterReadAgainstLibmodbus) {
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    dir.MapPort(3, line.pathA());
    dir.WriteCommSet("3,9600\r\n");
    kptest::ModbusSlave server(line.pathB(), 1,
                               {"321", QString::number(65536 - 150), "5000", "0", "12345", "2"});
    ASSERT_TRUE(server.ok());
    kptest::Window w(dir.path());
    w->comDoOnce->click();
    ASSERT_TRUE(WaitUntil([&] { return w->st.EventCount >= 1; }));
    EXPECT_EQ(w->txtValue(0)->Text(), "321");
    EXPECT_EQ(w->txtValue(1)->Text(), "-1.50");
    EXPECT_EQ(w->txtValue(2)->Text(), "50");
    w->cmdREAD(0)->click();
    ASSERT_TRUE(WaitUntil([&] { return w->st.EventCount >= 2; }));
    EXPECT_EQ(w->txtsetValue(0)->Text(), "1.2345");
    w->cmdREAD(1)->click();
    ASSERT_TRUE(WaitUntil([&] { return w->st.EventCount >= 3; }));
    EXPECT_EQ(w->txtsetValue(1)->Text(), "2");
}

} // namespace
