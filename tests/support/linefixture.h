#pragma once
// The window on COM3 with something on the other end of a real line:
// LineFixture, a scripted device (the test reads each request and writes the
// reply); SimFixture, the simulated sensor.
#include "harness/ptypair.h"
#include "harness/simline.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "proto/modbus/crc16.h"

#include <QSerialPort>

#include <gtest/gtest.h>

namespace kptest {

// Clicks and waits for the reply's receive event and for the rest of the
// reply: echoes are 8 bytes but raise their event at 6, and the request after
// them would otherwise start while the last bytes are on the way. The rest is
// there when it is counted, or when the link monitor heard it: the handler
// empties the receive buffer, and a byte that reached the driver before that
// (the event handled a little late) goes with it.
inline bool ClickAndWaitForReply(kp::FrmMain& f, QAbstractButton* button, int replyLength) {
    const int32_t before = f.st.EventCount;
    button->click();
    const uint64_t closed = f.monitor.Stats().requests; // the request before closed when this one went
    return WaitUntil([&] {
        if (f.st.EventCount <= before) return false;
        const int shown = static_cast<int>(f.txtState->Text().size() / 3);
        if (shown + f.MSComm1.InBufferCount() >= replyLength) return true;
        const std::optional<kp::Transaction>& heard = f.monitor.Last();
        return f.monitor.Stats().requests > closed && heard &&
               heard->reply.size() >= static_cast<size_t>(replyLength);
    });
}

inline QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The bytes with their CRC appended, low-order byte first: a reply as a sensor sends it.
inline QByteArray Sealed(const char* text) {
    QByteArray b = Hex(text);
    const uint16_t crc =
        kp::Crc16({reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size())});
    b.append(static_cast<char>(crc & 0xFF));
    b.append(static_cast<char>(crc >> 8));
    return b;
}

class LineFixture : public ::testing::Test {
protected:
    ProgramDir dir;
    PtyPair line{dir.qpath()};
    QSerialPort device;
    std::unique_ptr<Window> w;
    QByteArray heard; // bytes the device has received and not yet taken

    // The window's message boxes; by default each is recorded and closed at once.
    virtual std::unique_ptr<kp::MessageBoxes> MakeBoxes(std::vector<kp::Message>* log) {
        return std::make_unique<RecordingBoxes>(log);
    }

    void SetUp() override {
        ASSERT_TRUE(line.ok());
        dir.MapPort(3, line.pathA());
        dir.WriteCommSet("3,9600\r\n");
        device.setPortName(line.pathB());
        ASSERT_TRUE(device.open(QIODevice::ReadWrite));
        w = std::make_unique<Window>(dir.path(),
                                     [this](std::vector<kp::Message>* log) { return MakeBoxes(log); });
        ASSERT_TRUE(f().MSComm1.PortOpen());
    }

    kp::FrmMain& f() { return *w->f; }

    // The next n bytes that reached the device, or fewer after the bound.
    QByteArray Heard(int n, int timeoutMs = 3000) {
        WaitUntil(
            [&] {
                heard += device.readAll();
                return heard.size() >= n;
            },
            timeoutMs);
        const QByteArray taken = heard.left(n);
        heard.remove(0, taken.size());
        return taken;
    }

    // Nothing has reached the device that was not taken yet: a marker written
    // on the window's port now (opened for it if closed) comes after anything
    // the window wrote before, and must be the first thing the device hears.
    ::testing::AssertionResult NothingSent() {
        const QByteArray marker = Hex("7E 81 7E 81");
        if (!f().MSComm1.PortOpen() && f().MSComm1.SetPortOpen(true) != kp::CommStatus::Ok)
            return ::testing::AssertionFailure() << "the port cannot be opened for the marker";
        f().MSComm1.Output(
            {reinterpret_cast<const uint8_t*>(marker.data()), static_cast<size_t>(marker.size())});
        const QByteArray first = Heard(static_cast<int>(marker.size()));
        if (first == marker) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the device heard " << first.toHex(' ').toStdString() << " before the marker";
    }

    void Reply(const QByteArray& bytes) {
        device.write(bytes);
        device.flush();
    }

    // Replies and waits until the window has handled one more receive event.
    bool ReplyAndWait(const QByteArray& bytes, int events = 1) {
        const int32_t before = f().st.EventCount;
        Reply(bytes);
        return WaitUntil([&] { return f().st.EventCount >= before + events; });
    }
};

class SimFixture : public ::testing::Test {
protected:
    ProgramDir dir;
    std::unique_ptr<SimLine> sim;
    std::unique_ptr<Window> w;

    // The simulator on COM3 with these options, and the window on it at 9600 baud.
    void Start(const SimOptions& options = {}) {
        sim = std::make_unique<SimLine>(dir.qpath(), options);
        ASSERT_TRUE(sim->ok());
        dir.WriteCommSet("3,9600\r\n");
        w = std::make_unique<Window>(dir.path());
        ASSERT_TRUE(f().MSComm1.PortOpen());
    }

    kp::FrmMain& f() { return *w->f; }

    // Polls at 50 ms, the shortest period.
    void StartPolling() {
        f().txtTimerSet->SetText("50");
        f().cmdOneM->click();
    }

    bool ClickAndWait(QAbstractButton* button, int replyLength = 8) {
        return ClickAndWaitForReply(f(), button, replyLength);
    }
};

} // namespace kptest
