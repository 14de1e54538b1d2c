// Faults end to end: the device going away while polling, and a long soak.
#include "core/convert.h"
#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "measure/query.h"

#include <fstream>

#include <gtest/gtest.h>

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

TEST(Faults, DeviceGoesAwayWhilePollingAndPollingResumesOnTheNewDevice) {
    kptest::ProgramDir dir;
    auto sim = std::make_unique<kptest::SimLine>(dir.qpath());
    ASSERT_TRUE(sim->ok());
    dir.WriteCommSet("3,9600\r\n");
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    f.txtTimerSet->SetText("50");
    f.cmdOneM->click();
    ASSERT_TRUE(WaitUntil([&] { return f.st.EventCount >= 5; }));

    // The peer dies: replies stop, the ticks go on and nothing breaks.
    sim->KillSimulator();
    const std::string ticks = f.lblCounter->Caption();
    ASSERT_TRUE(WaitUntil([&] { return f.lblCounter->Caption() != ticks; }));
    EXPECT_TRUE(f.MSComm1.PortOpen());

    // The line goes away: the event is counted and the next tick reports the closed port.
    const int32_t events = f.st.EventCount;
    sim->ClosePty();
    ASSERT_TRUE(WaitUntil([&] { return !f.MSComm1.PortOpen(); }));
    EXPECT_GT(f.st.EventCount, events);
    ASSERT_TRUE(WaitUntil([&] { return f.st.PortReady == kp::kFalse; }));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(kptest::FrontLamp(f), "red");

    // A new sensor on COM3; selecting the port again resumes polling without a new start.
    sim = std::make_unique<kptest::SimLine>(dir.qpath());
    ASSERT_TRUE(sim->ok());
    const int32_t before = f.st.EventCount;
    emit f.Combo1->activated(2);
    ASSERT_TRUE(WaitUntil([&] { return f.st.EventCount >= before + 3; }));
    EXPECT_EQ(f.txtValue(0)->Text(), "1234");
    EXPECT_EQ(w.messages.size(), 1u);
    f.cmdStopOnce->click();
}

// Garbage and torn replies at random points of a polling run never crash the
// window, and the next good reply is decoded again.
TEST(Faults, TornAndGarbageRepliesWhilePolling) {
    kptest::ProgramDir dir;
    kptest::SimOptions options;
    options.extraArgs = {"--split",         "5:30", "--extra-bytes", "7",
                         "--bad-crc-every", "3",    "--drop-every",  "4"};
    kptest::SimLine sim(dir.qpath(), options);
    ASSERT_TRUE(sim.ok());
    dir.WriteCommSet("3,9600\r\n");
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    f.txtTimerSet->SetText("50");
    f.cmdOneM->click();
    ASSERT_TRUE(WaitUntil([&] { return f.lblCounter->Caption() == "60"; }, 20000));
    f.cmdStopOnce->click();
    EXPECT_TRUE(w.messages.empty());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(kp::IsNumeric(f.txtValue(i)->Text())) << f.txtValue(i)->Text();
    // Split replies with gaps longer than the period are torn by the next query; some get through.
    EXPECT_GT(f.st.EventCount, 1);
}

// Many queries through the pseudo-terminal, one after another as fast as the
// replies come: every reply is decoded and memory stays flat.
TEST(Faults, SoakOfTwentyThousandPollsKeepsMemoryFlat) {
    kptest::ProgramDir dir;
    kptest::SimOptions options;
    options.baud = 0; // no pacing: as fast as the line goes
    kptest::SimLine sim(dir.qpath(), options);
    ASSERT_TRUE(sim.ok());
    dir.WriteCommSet("3,9600\r\n");
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    const int polls = kSanitized ? 2000 : 20000;
    long warmed = 0;
    f.st.EventCount = 0;
    for (int i = 1; i <= polls; ++i) {
        kp::SingleQuery(f);
        ASSERT_TRUE(WaitUntil([&] { return f.st.EventCount >= i; })) << "poll " << i;
        if (i == 2000) warmed = ResidentKiB();
    }
    EXPECT_EQ(f.st.EventCount, polls);
    EXPECT_EQ(f.txtValue(0)->Text(), "1234");
    EXPECT_TRUE(w.messages.empty());
    if (!kSanitized) {
        const long grown = ResidentKiB() - warmed;
        EXPECT_LT(grown, 2048) << "resident memory grew by " << grown << " KiB over " << polls - 2000
                               << " polls";
    }
}

} // namespace
