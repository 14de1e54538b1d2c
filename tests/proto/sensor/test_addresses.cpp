// Lists of device addresses as people write them, and the reply to the
// address query that tells two or more sensors answering at once.
#include "proto/modbus/crc16.h"
#include "proto/sensor/addresses.h"
#include "proto/sensor/model.h"
#include "proto/sensor/requests.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;
using kp::AddressListError;

TEST(AddressList, ItemsRangesAndTheFirstItemThatFails) {
    // A range is split at its first inner dash, so "1-2-3" is 1 and "2-3", and the second half is
    // the item blamed. A missing end blames the whole "1-", while an end out of range is blamed
    // alone, as with 300 in "300-301".
    const struct {
        const char* text;
        std::vector<int> addresses;
        std::optional<AddressListError::Kind> error;
        // Stays empty for the Empty errors, which have no text to quote.
        const char* item = "";
    } cases[] = {
        {"1", {1}, std::nullopt},
        {"249", {249}, std::nullopt},
        {"1,2,5-8", {1, 2, 5, 6, 7, 8}, std::nullopt},
        {" 3 , 1-2 ", {3, 1, 2}, std::nullopt},     // the order as written
        {"2,2,1-3", {2, 2, 1, 2, 3}, std::nullopt}, // repeats kept: the simulator puts two sensors there
        {"2.0", {2}, std::nullopt},                 // a number as the numeric test reads it
        {"7-7", {7}, std::nullopt},
        {"1-249", {}, std::nullopt}, // checked by size below
        {"", {}, AddressListError::Empty},
        {"1,,2", {}, AddressListError::Empty},
        {"1,", {}, AddressListError::Empty},
        {"x", {}, AddressListError::NotANumber, "x"},
        {"1-", {}, AddressListError::NotANumber, "1-"},
        {"1-2-3", {}, AddressListError::NotANumber, "2-3"},
        {"0", {}, AddressListError::NotAnAddress, "0"},
        {"250", {}, AddressListError::NotAnAddress, "250"},
        {"-1", {}, AddressListError::NotAnAddress, "-1"}, // a sign, not a range
        {"1.5", {}, AddressListError::NotAnAddress, "1.5"},
        {"5,300-301", {}, AddressListError::NotAnAddress, "300"},
        {"8-5", {}, AddressListError::Descending, "8-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const kp::AddressList list = kp::ParseAddressList(c.text);
        EXPECT_EQ(list.Ok(), !c.error);
        if (c.error) {
            // Stops the test before the error is dereferenced below.
            ASSERT_TRUE(list.error);
            EXPECT_EQ(list.error->kind, *c.error);
            EXPECT_EQ(list.error->item, c.item);
            // One bad item discards the whole list: "5,300-301" does not leave the 5 behind.
            EXPECT_TRUE(list.addresses.empty());
        } else if (std::string(c.text) == "1-249") {
            EXPECT_EQ(list.addresses.size(), 249u);
        } else {
            EXPECT_EQ(list.addresses, c.addresses);
        }
    }
}

TEST(AddressList, TextReadsBackAndRepeatsGoOnce) {
    // The first occurrence of a number keeps its place; the result is not sorted.
    EXPECT_EQ(kp::Distinct({2, 2, 1, 2, 3}), (std::vector<int>{2, 1, 3}));
    // Three or more consecutive rising numbers become a range. A pair stays "1,2", and falling
    // numbers or steps of two are listed one by one. Each text must also parse back to the same
    // list.
    const std::vector<std::vector<int>> lists{{1},       {1, 2},   {1, 2, 3}, {1, 2, 3, 5, 7, 8, 9},
                                              {9, 8, 7}, {4, 6, 8}};
    const char* const texts[] = {"1", "1,2", "1-3", "1-3,5,7-9", "9,8,7", "4,6,8"};
    for (size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(kp::AddressListText(lists[i]), texts[i]);
        EXPECT_EQ(kp::ParseAddressList(kp::AddressListText(lists[i])).addresses, lists[i]);
    }
}

// A sealed seven-byte reply to the address query, with the sensor's address in the fourth byte.
Bytes QueryReply(uint8_t address) {
    Bytes b{kp::kQueryStation, 0x25, 0x02, address, 0x00};
    const uint16_t crc = kp::Crc16(b);
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

// Models replies sent at the same moment by combining their bits. The result has the length of a,
// and b must be at least as long because it is read at the same index.
Bytes Ored(const Bytes& a, const Bytes& b) {
    Bytes out(a);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] |= b[i];
    return out;
}

TEST(SeveralAnswered, OverlappingRepliesToTheAddressQueryButNotOneSensorsReply) {
    const kp::Frame query = kp::AddressQueryFrame();
    Bytes twoApart = QueryReply(1);
    const Bytes second = QueryReply(2);
    twoApart.insert(twoApart.end(), second.begin(), second.end());
    const Bytes one = QueryReply(1);
    // Five of the seven bytes: the CRC is missing.
    const Bytes cut(one.begin(), one.begin() + 5);
    Bytes noisyHeader = Ored(QueryReply(1), QueryReply(2));
    // Changes the function code from 25h to 27h, so the bytes no longer begin like a reply to the
    // query.
    noisyHeader[1] = 0x27;
    // Mixed bytes show up through a CRC that does not fit. Addresses 4 and 6 escape this: 04h |
    // 06h is 06h, and the CRC bytes 54 18 and 55 78 combine to 55 78, so the result is exactly the
    // reply of sensor 6. Two replies in a row count as several, but one reply followed by EE EE
    // does not.
    const struct {
        const char* what;
        Bytes reply;
        bool several;
    } cases[] = {
        {"one sensor", QueryReply(1), false},
        {"two at once, their bytes mixed", Ored(QueryReply(1), QueryReply(2)), true},
        {"three at once", Ored(Ored(QueryReply(1), QueryReply(2)), QueryReply(3)), true},
        {"two, one after the other", twoApart, true},
        {"a mixture that happens to be a valid reply", Ored(QueryReply(4), QueryReply(6)), false},
        {"cut short", cut, false},
        {"a garbled function code: noise, not the query's reply", noisyHeader, false},
        {"one reply and two bytes of noise",
         [] {
             Bytes b = QueryReply(1);
             b.push_back(0xEE);
             b.push_back(0xEE);
             return b;
         }(),
         false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kp::SeveralAnswered(query, c.reply), c.several);
    }
    // Only a reply to the address query tells this.
    const kp::Frame read = kp::ReadFrame(1, 3, 0, 3);
    // The same mixed bytes that count as several above, now set against a register read.
    EXPECT_FALSE(kp::SeveralAnswered(read, Ored(QueryReply(1), QueryReply(2))));
}

} // namespace
