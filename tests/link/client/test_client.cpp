// The request/reply client on a line in memory: a good reply is taken as it
// comes, but the request finishes only once the line has been quiet for the
// silence after it, so bytes within that silence still count against it and
// the next request never follows a reply too closely.
#include "fuzz/client_invariants.h"
#include "harness/ptypair.h"
#include "harness/wait.h"
#include "harness/window.h"
#include "link/client/transport.h"
#include "proto/modbus/crc16.h"

#include <QSerialPort>
#include <QSignalSpy>

#include <sys/ioctl.h>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sealed(Bytes b) {
    const uint16_t crc = kp::Crc16(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

const Bytes kRequest = Sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x03});
const Bytes kReply = Sealed({0x01, 0x03, 0x06, 0x05, 0x05, 0x09, 0x70, 0x12, 0x23});

TEST(ClientSilence, AGoodReplyFinishesAfterTheSilenceAndBytesWithinItMakeItExtra) {
    const struct {
        const char* name;
        Bytes after; // arrives right after the reply, within the silence
        kp::LinkResult result;
    } cases[] = {
        {"nothing follows", {}, kp::LinkResult::Ok},
        {"bytes follow", {0x00, 0x00, 0x00}, kp::LinkResult::ExtraBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kp::Client client;
        auto line = std::make_unique<kpfuzz::MemoryLine>();
        kpfuzz::MemoryLine* memory = line.get();
        client.SetTransport(std::move(line));
        client.SetReplyTimeoutMs(1000);
        QSignalSpy finished(&client, &kp::Client::Finished);
        ASSERT_TRUE(client.Send(kRequest));
        memory->Arrive(kReply);
        EXPECT_TRUE(client.Busy()); // the silence after the reply has not passed
        EXPECT_FALSE(client.Send(kRequest));
        if (!c.after.empty()) memory->Arrive(c.after);
        ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
        const auto e = finished.takeFirst().at(0).value<kp::Exchanged>();
        ASSERT_EQ(e.status, kp::Exchanged::Closed);
        EXPECT_EQ(e.transaction->result, c.result);
        EXPECT_FALSE(client.Busy());
        EXPECT_EQ(memory->written.size(), 1u);
    }
}

// Bytes that come a while after the reply, still within the silence, make it
// ExtraBytes: the request waits for the revision, which comes once the line
// has been quiet after them, not only for the silence after the reply.
TEST(ClientSilence, BytesLateInTheSilenceStillMakeTheReplyExtra) {
    struct SlowLine : kpfuzz::MemoryLine {
        int64_t SilenceNs() const override { return 50'000'000; } // 50 ms: the pause below is well within
    };
    kp::Client client;
    auto line = std::make_unique<SlowLine>();
    SlowLine* memory = line.get();
    client.SetTransport(std::move(line));
    client.SetReplyTimeoutMs(1000);
    QSignalSpy finished(&client, &kp::Client::Finished);
    ASSERT_TRUE(client.Send(kRequest));
    memory->Arrive(kReply);
    kpfuzz::LetTimePass(10);
    ASSERT_EQ(finished.count(), 0);
    memory->Arrive({0x00, 0x00});
    ASSERT_TRUE(finished.wait(5000));
    const auto e = finished.takeFirst().at(0).value<kp::Exchanged>();
    ASSERT_EQ(e.status, kp::Exchanged::Closed);
    EXPECT_EQ(e.transaction->result, kp::LinkResult::ExtraBytes);
}

// A line that goes away between requests: the next request is told that it
// went away and why, as one that waited when it went, not only that no line
// is open.
TEST(ClientLoss, TheRequestAfterALineWentAwayIsToldWhy) {
    kp::Client client;
    auto line = std::make_unique<kpfuzz::MemoryLine>();
    kpfuzz::MemoryLine* memory = line.get();
    client.SetTransport(std::move(line));
    memory->open = false;
    emit memory->Lost("hang-up");
    for (int i = 0; i < 2; ++i) {
        const kp::Exchanged e = client.Exchange(kRequest);
        EXPECT_EQ(e.status, kp::Exchanged::Lost);
        EXPECT_EQ(e.why, "hang-up");
    }
    client.SetTransport(std::make_unique<kpfuzz::MemoryLine>());
    client.Close();
    EXPECT_EQ(client.Exchange(kRequest).status, kp::Exchanged::NotOpen) << "a new line was never lost";
}

// The serial transport asks the driver for a reply's bytes up to the next
// point that decides something: what the driver holds comes up when the
// monitor asks (ReadHeld), the rest of the reply in one piece, and once the
// reply's time is over every byte as it comes.
TEST(SerialTransportGather, AReplyComesUpWhereItDecidesSomethingAndHeldBytesWhenAsked) {
    kptest::ProgramDir dir;
    kptest::PtyPair line(dir.qpath());
    ASSERT_TRUE(line.ok());
    kp::SerialTransport transport;
    ASSERT_FALSE(transport.Open(line.pathA().toStdString(), 9600).has_value());
    QSerialPort peer;
    peer.setPortName(line.pathB());
    ASSERT_TRUE(peer.open(QIODevice::ReadWrite));
    std::vector<qsizetype> chunks;
    QObject::connect(&transport, &kp::Transport::Received,
                     [&](const QByteArray& b) { chunks.push_back(b.size()); });
    const auto send = [&](const Bytes& b) {
        peer.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
        peer.flush();
    };
    // Until the driver of the transport's side holds n bytes.
    const int fd = kptest::DescriptorOf(line.deviceA()); // the transport's own
    ASSERT_GE(fd, 0);
    const auto held = [&](int n) {
        return kptest::WaitUntil([&] {
            int waiting = 0;
            return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= n;
        });
    };

    ASSERT_EQ(transport.Write(kRequest), "");
    ASSERT_TRUE(kptest::WaitUntil([&] { return peer.readAll().size() > 0 || peer.bytesAvailable() > 0; }));
    send({kReply.begin(), kReply.begin() + 3});
    ASSERT_TRUE(held(3));
    QCoreApplication::processEvents();
    EXPECT_TRUE(chunks.empty()) << "three bytes stay with the driver";
    transport.ReadHeld(false);
    EXPECT_EQ(chunks, std::vector<qsizetype>{3});
    send({kReply.begin() + 3, kReply.end()});
    ASSERT_TRUE(kptest::WaitUntil([&] { return chunks.size() == 2; }));
    EXPECT_EQ(chunks[1], 8);
    transport.ReadHeld(true);
    send({0x00});
    ASSERT_TRUE(kptest::WaitUntil([&] { return chunks.size() == 3; }));
    EXPECT_EQ(chunks[2], 1);
}

} // namespace
