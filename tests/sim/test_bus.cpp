// kp7316-sim serving a bus: a sensor at each address, each with readings,
// parameters and an address of its own; the address query answered by all
// of them at once, overlapping as on a real line; and the tray of new
// sensors put on the line one at a time.
#include "helpers.h"

#include "harness/simline.h"
#include "harness/wait.h"
#include "proto/sensor/model.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using simtest::Bytes;
using simtest::WithCrc;

const Bytes kQuery = WithCrc({0xFA, 0x25, 0x02, 0x00, 0x00, 0x01});

Bytes Read(uint8_t address, uint8_t start = 0, uint8_t count = 3) {
    return WithCrc({address, 3, 0, start, 0, count});
}

Bytes QueryReply(uint8_t address) {
    return WithCrc({0xFA, 0x25, 0x02, address, 0x00});
}

Bytes Reading(uint8_t address, unsigned lux, unsigned temperature, unsigned humidity) {
    return WithCrc({address, 3, 6, static_cast<uint8_t>(lux >> 8), static_cast<uint8_t>(lux),
                    static_cast<uint8_t>(temperature >> 8), static_cast<uint8_t>(temperature),
                    static_cast<uint8_t>(humidity >> 8), static_cast<uint8_t>(humidity)});
}

class BusTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<kptest::SimLine> line;
    std::unique_ptr<simtest::RawPort> raw;

    void Start(const QString& addresses, const QString& tray = "") {
        kptest::SimOptions o;
        o.baud = 0; // each reply in one write
        o.addresses = addresses;
        o.tray = tray;
        line = std::make_unique<kptest::SimLine>(dir.path(), o);
        ASSERT_TRUE(line->ok());
        raw = std::make_unique<simtest::RawPort>(line->portPath());
        ASSERT_TRUE(raw->ok());
    }
    // Everything that comes back within the time; a silent sensor gives nothing.
    Bytes Ask(const Bytes& request, size_t atMost = 64, int waitMs = 300) const {
        if (!raw->Write(request)) return {};
        return raw->Read(atMost, waitMs);
    }
};

TEST_F(BusTest, EachSensorAnswersForItselfWithReadingsOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(Start("1,2,5-6"));
    // The k-th sensor reads k x 100 lx, k x 0.50 degC and k x 1.00 %RH more than the first.
    EXPECT_EQ(Ask(Read(1), 11), Reading(1, 1234, 2350, 4520));
    EXPECT_EQ(Ask(Read(2), 11), Reading(2, 1334, 2400, 4620));
    EXPECT_EQ(Ask(Read(5), 11), Reading(5, 1434, 2450, 4720));
    EXPECT_EQ(Ask(Read(6), 11), Reading(6, 1534, 2500, 4820));
    EXPECT_EQ(Ask(Read(3), 11, 200), Bytes{}) << "no sensor at 3";
    EXPECT_EQ(line->SensorAddresses(), (std::vector<int>{1, 2, 5, 6}));
    EXPECT_EQ(line->OnlineSensors(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(BusTest, TheAddressQueryIsCleanFromOneSensorAndGarbledFromSeveral) {
    {
        ASSERT_NO_FATAL_FAILURE(Start("9"));
        EXPECT_EQ(Ask(kQuery, 7), QueryReply(9));
    }
    ASSERT_NO_FATAL_FAILURE(Start("1-3"));
    // All three send at once; where their bits differ a 1 wins.
    Bytes mixed = QueryReply(1);
    for (uint8_t a : {2, 3})
        for (size_t i = 0; i < mixed.size(); ++i)
            mixed[i] |= QueryReply(a)[i];
    const Bytes heard = Ask(kQuery, 7);
    EXPECT_EQ(heard, mixed);
    EXPECT_FALSE(kp::CrcOk(heard));
    EXPECT_TRUE(kp::SeveralAnswered(kQuery, heard));
    // Reads go to one sensor each and stay clean.
    EXPECT_EQ(Ask(Read(2), 11), Reading(2, 1334, 2400, 4620));
}

TEST_F(BusTest, ParametersAndAddressesAreEachSensorsOwn) {
    ASSERT_NO_FATAL_FAILURE(Start("1-3"));
    const Bytes write = WithCrc({2, 6, 0x0A, 0x04, 0x30, 0x39}); // sensor 2's scale to 12345
    EXPECT_EQ(Ask(write, 8), write);
    EXPECT_EQ(Ask(Read(2, 4, 1), 7), WithCrc({2, 3, 2, 0x30, 0x39}));
    EXPECT_EQ(Ask(Read(1, 4, 1), 7), WithCrc({1, 3, 2, 0x27, 0x10})) << "sensor 1 keeps its own";
    EXPECT_EQ(Ask(Read(3, 4, 1), 7), WithCrc({3, 3, 2, 0x27, 0x10}));

    const Bytes move = WithCrc({3, 6, 0x0B, 0x00, 0x00, 0x07}); // sensor 3 to address 7
    EXPECT_EQ(Ask(move, 8), move);
    EXPECT_TRUE(kptest::WaitUntil([&] { return line->SensorAddresses() == std::vector<int>{1, 2, 7}; }));
    EXPECT_EQ(Ask(Read(3), 11, 200), Bytes{});
    EXPECT_EQ(Ask(Read(7), 11), Reading(7, 1434, 2450, 4720)) << "the same sensor at its new address";
}

TEST_F(BusTest, TwoSensorsAtOneAddressGarbleEveryReply) {
    ASSERT_NO_FATAL_FAILURE(Start("4,4"));
    const Bytes heard = Ask(Read(4), 11);
    ASSERT_EQ(heard.size(), 11u);
    EXPECT_FALSE(kp::CrcOk(heard)) << "their readings differ, and so do their CRCs";
    // A write they both take is echoed by both alike: the one reply that stays clean.
    const Bytes write = WithCrc({4, 6, 0x0A, 0x05, 0x00, 0x02});
    EXPECT_EQ(Ask(write, 8), write);
}

TEST_F(BusTest, TheTrayPutsTheNextSensorOnTheLineAfterTheLineWasSeenEmpty) {
    ASSERT_NO_FATAL_FAILURE(Start("1", "7,8"));
    EXPECT_EQ(Ask(kQuery, 7), QueryReply(1));
    EXPECT_EQ(line->SensorAddresses(), (std::vector<int>{1, 7, 8}));
    for (uint8_t next : {7, 8}) {
        SCOPED_TRACE(next);
        line->Swap();
        ASSERT_TRUE(kptest::WaitUntil([&] { return line->OnlineSensors().empty(); }));
        EXPECT_EQ(Ask(kQuery, 7, 200), Bytes{}) << "the line is empty for the request after the swap";
        EXPECT_EQ(Ask(kQuery, 7), QueryReply(next)) << "then the next sensor of the tray answers";
    }
    line->Swap();
    EXPECT_EQ(Ask(kQuery, 7, 200), Bytes{});
    EXPECT_EQ(Ask(kQuery, 7, 200), Bytes{}) << "an empty tray leaves the line empty";
}

} // namespace
