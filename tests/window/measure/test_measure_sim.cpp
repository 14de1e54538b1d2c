// The measurement path end to end: the window on COM3, the simulated sensor
// (and an independent libmodbus slave) on the other end of a real line.
#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

using kptest::WaitUntil;

class MeasureSimTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir;
    std::unique_ptr<kptest::SimLine> sim;
    std::unique_ptr<kptest::Window> w;

    void Start(const kptest::SimOptions& options = {}) {
        sim = std::make_unique<kptest::SimLine>(dir.qpath(), options);
        ASSERT_TRUE(sim->ok());
        dir.WriteCommSet("3,9600\r\n");
        w = std::make_unique<kptest::Window>(dir.path());
        ASSERT_TRUE(f().MSComm1.PortOpen());
    }
    kp::FrmMain& f() { return *w->f; }
    bool Answered(int32_t events = 1) {
        return WaitUntil([&] { return f().st.EventCount >= events; });
    }
};

TEST_F(MeasureSimTest, SingleQueryShowsTheReadingsInTheirFormats) {
    kptest::SimOptions options;
    options.temp = -150;
    Start(options);
    f().comDoOnce->click();
    EXPECT_EQ(f().txtCommand->Text(), "01 03 00 00 00 03 05 CB ");
    ASSERT_TRUE(Answered());
    EXPECT_EQ(f().txtValue(0)->Text(), "1234");
    EXPECT_EQ(f().txtValue(1)->Text(), "-1.50");
    EXPECT_EQ(f().txtValue(2)->Text(), "45.2");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f().txtValue(i)->ForeColor(), QColor(Qt::black));
    EXPECT_EQ(f().txtState->Text().substr(0, 27), " 01 03 06 04 D2 FF 6A 11 A8");
    EXPECT_EQ(f().txtState->Text().size(), 33u);
    EXPECT_EQ(kptest::FrontLamp(f()), "green");
}

TEST_F(MeasureSimTest, ClosedPortIsReported) {
    Start();
    f().MSComm1.SetPortOpen(false);
    f().comDoOnce->click();
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(kptest::FrontLamp(f()), "red");
    EXPECT_EQ(f().st.PortReady, kp::kFalse);
}

// At 50 ms a 9600-baud line has time for every reply: the counters move together.
TEST_F(MeasureSimTest, PollingAtFiftyMillisecondsLosesNoReply) {
    kptest::SimOptions drifting;
    drifting.fixed = false;
    Start(drifting);
    f().txtTimerSet->SetText("50");
    f().cmdOneM->click();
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

// A closed port stops the sending; selecting the port again resumes it without a new start.
TEST_F(MeasureSimTest, PollingResumesOnceThePortIsSelectedAgain) {
    Start();
    f().txtTimerSet->SetText("50");
    f().cmdOneM->click();
    ASSERT_TRUE(WaitUntil([&] { return f().st.EventCount >= 4; }));
    f().MSComm1.SetPortOpen(false);
    ASSERT_TRUE(WaitUntil([&] { return f().st.PortReady == kp::kFalse; }));
    const std::string stood = f().lblCounter->Caption();
    QTest::qWait(300); // bounded: six periods in which nothing may be sent
    EXPECT_EQ(f().lblCounter->Caption(), stood);
    EXPECT_EQ(w->messages.size(), 1u) << "the closed port is reported once";
    EXPECT_TRUE(f().Timer2->Enabled());

    const int32_t events = f().st.EventCount;
    emit f().Combo1->activated(2);
    ASSERT_TRUE(WaitUntil([&] { return f().st.EventCount >= events + 3; }));
    EXPECT_NE(f().lblCounter->Caption(), stood);
    f().cmdStopOnce->click();
}

// With threshold 1 (the port just selected) a reply in pieces is decoded piece by piece.
TEST_F(MeasureSimTest, SplitRepliesAreDecodedPieceByPiece) {
    // Unpaced, so that each piece arrives as one unit.
    Start({.extraArgs = {"--no-pacing", "--split", "4:20"}});
    f().comDoOnce->click();
    ASSERT_TRUE(Answered());
    EXPECT_EQ(f().txtValue(0)->Text(), "1234") << "with threshold 11 the pieces wait for the whole reply";
    emit f().Combo1->activated(2);
    ASSERT_EQ(f().MSComm1.RThreshold(), 1);
    f().st.EventCount = 0;
    f().MSComm1.Output(std::vector<uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB});
    ASSERT_TRUE(Answered(3)); // 11 bytes in pieces of 4, 4, 3
    EXPECT_EQ(f().txtState->Text().size(), 9u) << "the last piece alone is shown";
    EXPECT_EQ(f().st.EventCount, 3);
}

TEST_F(MeasureSimTest, OverLongAndCorruptRepliesAreShownAndDecodedAtFixedPositions) {
    Start({.extraArgs = {"--extra-bytes", "20", "--bad-crc-every", "1"}});
    f().comDoOnce->click();
    ASSERT_TRUE(Answered());
    EXPECT_EQ(f().txtValue(0)->Text(), "1234");
    EXPECT_EQ(f().txtValue(1)->Text(), "23.5");
    EXPECT_GE(f().txtState->Text().size(), 33u);
}

TEST_F(MeasureSimTest, ReadingsOf65535RaiseTheEventCount) {
    Start({.extraArgs = {"--report-65535"}});
    f().comDoOnce->click();
    ASSERT_TRUE(Answered());
    EXPECT_EQ(f().txtValue(0)->Text(), "65535");
    EXPECT_EQ(f().txtValue(1)->Text(), "0");
    EXPECT_EQ(f().txtValue(2)->Text(), "0");
    EXPECT_EQ(f().st.EventCount, 3);
    EXPECT_EQ(f().lblErrCounter->Caption(), "3");
}

// An independent slave (libmodbus) answers the same requests.
TEST(MeasureLibmodbusPeer, QueryAndParameterReadAgainstLibmodbus) {
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    dir.MapPort(3, line.pathA());
    dir.WriteCommSet("3,9600\r\n");
    QProcess server;
    server.start(KP_BIN_DIR "/kp7316-mbserver",
                 {line.pathB(), "1", "321", QString::number(65536 - 150), "5000", "0", "12345", "2"});
    ASSERT_TRUE(server.waitForReadyRead(5000));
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
    server.kill();
    server.waitForFinished();
}

} // namespace
