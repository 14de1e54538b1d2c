// The single measurement query against a scripted device on a real line.
#include "proto/modbus/crc16.h"
#include "proto/modbus/frame.h"
#include "support/linefixture.h"
#include "window/ui/paintgate.h"

#include <QElapsedTimer>

namespace {

using kptest::Hex;

class QueryTest : public kptest::LineFixture {};

// The reply with its CRC-16, low byte first.
QByteArray WithCrc(QByteArray bytes) {
    const uint16_t crc =
        kp::Crc16({reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size())});
    return bytes.append(static_cast<char>(crc & 0xFF)).append(static_cast<char>(crc >> 8));
}

// Each query turns the boxes red and the lamp yellow until the reply renews them.
TEST_F(QueryTest, StartUpValuesSendTheDefaultFrameAndTheReplyFillsTheBoxes) {
    const struct {
        const char* readings; // lux, hundredths of a degree and of a percent
        const char *lux, *temperature, *humidity;
    } replies[] = {
        {"04 D2 09 2E 11 A8", "1234", "23.5", "45.2"},
        {"04 D2 FF 6A 11 A8", "1234", "-1.50", "45.2"},
    };
    for (const auto& r : replies) {
        SCOPED_TRACE(r.temperature);
        f().comDoOnce->click();
        EXPECT_EQ(Heard(8), Hex("01 03 00 00 00 03 05 CB"));
        EXPECT_EQ(f().st.RecvLen, 11);
        EXPECT_EQ(f().MSComm1.RThreshold(), 11);
        EXPECT_EQ(f().st.RecvKind, kp::RecvMeasure);
        EXPECT_EQ(f().txtCommand->Text(), "01 03 00 00 00 03 05 CB ");
        EXPECT_EQ(kptest::FrontLamp(f()), "yellow");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f().txtValue(i)->ForeColor(), QColor(255, 0, 0));
        EXPECT_EQ(f().txtValue(3)->ForeColor(), QColor(Qt::black)) << "the fourth box keeps its colour";

        const QByteArray reply = WithCrc(Hex("01 03 06") + Hex(r.readings));
        ASSERT_TRUE(ReplyAndWait(reply));
        EXPECT_EQ(f().txtValue(0)->Text(), r.lux);
        EXPECT_EQ(f().txtValue(1)->Text(), r.temperature);
        EXPECT_EQ(f().txtValue(2)->Text(), r.humidity);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f().txtValue(i)->ForeColor(), QColor(Qt::black));
        EXPECT_EQ(f().txtState->Text(), " " + reply.toHex(' ').toUpper().toStdString());
        EXPECT_EQ(kptest::FrontLamp(f()), "green");
        EXPECT_EQ(f().MSComm1.InBufferCount(), 0);
    }
}

// What a person sees of one query: the value boxes painted red while the
// reply is awaited, then painted black with the new values. The window paints
// at most about once a frame; the waiting state still reaches the screen.
class PaintLog : public QObject {
public:
    explicit PaintLog(kp::TextBox* box) : box_(box) { box->installEventFilter(this); }
    std::vector<std::pair<QColor, std::string>> seen; // colour and text at each paint

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen.emplace_back(box_->ForeColor(), box_->Text());
        return false;
    }

private:
    kp::TextBox* box_;
};

TEST_F(QueryTest, ASingleQueryPaintsTheWaitingRedThenTheNewBlackValues) {
    f().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f()));
    PaintLog log(f().txtValue(0));
    const auto paintedAt = [&](const QColor& colour, const std::string& text) {
        return std::find_if(log.seen.begin(), log.seen.end(),
                            [&](const auto& p) { return p.first == colour && p.second == text; }) -
               log.seen.begin();
    };
    const auto painted = [&](const QColor& colour, const std::string& text) {
        return paintedAt(colour, text) < static_cast<long>(log.seen.size());
    };
    // Clicked as a person clicks: a frame or more after the window was last painted.
    QElapsedTimer sincePaint;
    sincePaint.start();
    QObject::connect(f().findChild<kp::PaintGate*>(), &kp::PaintGate::AboutToPaint, &f(),
                     [&] { sincePaint.start(); });
    ASSERT_TRUE(kptest::WaitUntil([&] { return sincePaint.elapsed() > kp::PaintGate::kFrameMs; }));

    // A reply that is on the line at once: the waiting state is still painted, and first.
    f().comDoOnce->click();
    EXPECT_EQ(Heard(8), Hex("01 03 00 00 00 03 05 CB"));
    ASSERT_TRUE(ReplyAndWait(WithCrc(Hex("01 03 06 04 D2 09 2E 11 A8"))));
    ASSERT_TRUE(kptest::WaitUntil([&] { return painted(QColor(Qt::black), "1234"); }));
    EXPECT_LT(paintedAt(QColor(255, 0, 0), "0"), paintedAt(QColor(Qt::black), "1234"))
        << "the waiting state is painted while the line carries the request";
    EXPECT_EQ(log.seen.back().second, "1234");

    // A reply that does not come: the waiting state stays painted.
    f().comDoOnce->click();
    EXPECT_EQ(Heard(8), Hex("01 03 00 00 00 03 05 CB"));
    ASSERT_TRUE(kptest::WaitUntil(
        [&] { return log.seen.back() == std::make_pair(QColor(255, 0, 0), std::string("1234")); }));
}

// The checks run in this order; the first that fails shows its message and ends the query.
TEST_F(QueryTest, InputChecksWithTheirMessagesAndOrder) {
    struct Case {
        const char *station, *fun, *length, *start, *message;
    };
    const Case table[] = {
        {"x", "y", "z", "w", "你输入的设备地址格式有误!"},
        {"1", "", "3", "0", "你输入的功能码格式有误!"},
        {"1", "3", "abc", "q", "你输入的数据长度格式有误!"},
        {"1", "3", "3", "q", "你输入的起始地址格式有误!"},
        {"1", "3", "25", "q", "你输入的起始地址格式有误!"},
        {"1", "3", "25", "0", "你输入的数据长度格式有误,正确的值应该为1-24!"},
        {"1", "3", "0", "0", "你输入的数据长度格式有误,正确的值应该为1-24!"},
        {"1", "3", "-1", "0", "你输入的数据长度格式有误,正确的值应该为1-24!"},
        {"1", "3", "0.5", "0", "你输入的数据长度格式有误,正确的值应该为1-24!"},
    };
    f().txtCommand->SetText("earlier");
    f().txtState->SetText(" 01");
    for (const Case& c : table) {
        SCOPED_TRACE(c.message);
        w->messages.clear();
        f().txtStationID->SetText(c.station);
        f().txtFunID->SetText(c.fun);
        f().txtDataLength->SetText(c.length);
        f().txtStartID->SetText(c.start);
        f().comDoOnce->click();
        ASSERT_EQ(w->messages.size(), 1u);
        EXPECT_EQ(w->messages[0].text, c.message);
        EXPECT_EQ(kp::ShownTitle(w->messages[0]), kp::kProgramTitle);
        EXPECT_EQ(f().txtCommand->Text(), "earlier");
        EXPECT_EQ(f().txtState->Text(), " 01");
        EXPECT_EQ(f().txtValue(0)->ForeColor(), QColor(Qt::black));
        EXPECT_TRUE(f().st.CmdText.empty());
    }
    EXPECT_TRUE(NothingSent());
}

TEST_F(QueryTest, FieldsBeyondAByteGoOutAsZeroAndRoundingRules) {
    struct Case {
        const char *station, *fun, *start, *length, *frame;
        int RecvLen;
    };
    const Case table[] = {
        {"300", "3", "0", "3", "00 03 00 00 00 03", 11},  {"-1", "3", "0", "3", "00 03 00 00 00 03", 11},
        {"1", "3", "256", "3", "01 03 00 00 00 03", 11},  {"1", "3.5", "0", "3", "01 04 00 00 00 03", 11},
        {"1", "2.5", "0", "3", "01 02 00 00 00 03", 11},  {"1", "3", "0", "24", "01 03 00 00 00 18", 53},
        {"1", "3", "0", "24.9", "01 03 00 00 00 18", 53}, {"2.9", "3", "10.7", "1", "02 03 00 0A 00 01", 7},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.frame);
        f().txtStationID->SetText(c.station);
        f().txtFunID->SetText(c.fun);
        f().txtStartID->SetText(c.start);
        f().txtDataLength->SetText(c.length);
        f().comDoOnce->click();
        const QByteArray sent = Heard(8);
        EXPECT_EQ(sent.left(6), Hex(c.frame));
        const uint16_t crc = kp::Crc16({reinterpret_cast<const uint8_t*>(sent.data()), 6});
        EXPECT_EQ(static_cast<uint8_t>(sent[6]), crc & 0xFF);
        EXPECT_EQ(static_cast<uint8_t>(sent[7]), crc >> 8);
        EXPECT_EQ(f().st.RecvLen, c.RecvLen);
        EXPECT_EQ(f().MSComm1.RThreshold(), c.RecvLen);
        EXPECT_EQ(f().txtCommand->Text().size(), 24u);
    }
    EXPECT_TRUE(w->messages.empty());
}

TEST_F(QueryTest, ClosedPortIsReportedAndNothingSent) {
    f().comDoOnce->click();
    Heard(8);
    const std::string before = f().txtCommand->Text();
    f().MSComm1.SetPortOpen(false);
    f().txtState->SetText(" 99");
    f().comDoOnce->click();
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(kptest::FrontLamp(f()), "red");
    EXPECT_EQ(f().st.PortReady, kp::kFalse);
    EXPECT_EQ(f().txtState->Text(), "");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f().txtValue(i)->ForeColor(), QColor(255, 0, 0));
    EXPECT_EQ(f().txtCommand->Text(), before);
    EXPECT_TRUE(f().st.CmdText.empty());
    EXPECT_TRUE(NothingSent());
}

// Bytes that wait when a query starts, such as the late end of an earlier reply, are discarded.
TEST_F(QueryTest, WaitingBytesAreDiscardedBeforeTheQuery) {
    Reply(Hex("AA BB CC"));
    ASSERT_TRUE(kptest::WaitUntil([&] { return f().MSComm1.InBufferCount() == 3; }));
    f().comDoOnce->click();
    Heard(8);
    EXPECT_EQ(f().MSComm1.InBufferCount(), 0);
    ASSERT_TRUE(ReplyAndWait(Hex("01 03 06 00 01 00 02 00 03 00 00")));
    EXPECT_EQ(f().txtState->Text(), " 01 03 06 00 01 00 02 00 03 00 00");
}

} // namespace
