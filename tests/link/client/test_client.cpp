// The request/reply client on a line in memory: a good reply is taken as it
// comes, but the request finishes only once the line has been quiet for the
// silence after it, so bytes within that silence still count against it and
// the next request never follows a reply too closely.
#include "fuzz/client_invariants.h"
#include "proto/modbus/crc16.h"

#include <QSignalSpy>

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

} // namespace
