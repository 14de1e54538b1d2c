#pragma once
// The window on COM3 with a scripted device on the other end of a real
// pseudo-terminal pair: the test reads each request and writes the reply.
#include "harness/ptypair.h"
#include "harness/wait.h"
#include "harness/window.h"

#include <QSerialPort>

#include <gtest/gtest.h>

namespace kptest {

class LineFixture : public ::testing::Test {
protected:
    ProgramDir dir;
    PtyPair line{dir.qpath()};
    QSerialPort device;
    std::unique_ptr<Window> w;
    QByteArray heard; // bytes the device has received and not yet taken

    void SetUp() override {
        ASSERT_TRUE(line.ok());
        dir.MapPort(3, line.pathA());
        dir.WriteCommSet("3,9600\r\n");
        device.setPortName(line.pathB());
        ASSERT_TRUE(device.open(QIODevice::ReadWrite));
        w = std::make_unique<Window>(dir.path());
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

    // Nothing reaches the device within a short bound.
    bool Silent(int ms = 150) {
        QTest::qWait(ms);
        heard += device.readAll();
        return heard.isEmpty();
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

inline QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace kptest
