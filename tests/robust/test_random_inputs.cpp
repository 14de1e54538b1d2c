// Random inputs from fixed seeds through the properties the fuzz targets check
// (tests/fuzz/*invariants.h), and random bursts of bytes through the real
// window after each kind of request.
#include "fuzz/cli_invariants.h"
#include "fuzz/client_invariants.h"
#include "fuzz/invariants.h"
#include "fuzz/link_invariants.h"
#include "fuzz/plan_invariants.h"
#include "support/linefixture.h"

#include <functional>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

// Both ends are included, so an index into n items needs n - 1 as high. The standard fixes what
// mt19937 yields but not the distribution's method, so a seed repeats its inputs just within one
// standard library.
int Uniform(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// Bytes where FFh is common, so that readings of 65535 and large registers occur.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    // One byte in three is set to FFh outright; the rest are drawn from the full range.
    for (uint8_t& x : b)
        x = Uniform(rng, 0, 2) == 0 ? 0xFF : static_cast<uint8_t>(Uniform(rng, 0, 255));
    return b;
}

// The length runs from 0 to maxLength. The alphabet must not be empty, or the index range would be
// 0 to -1. A character listed twice is drawn twice as often.
std::string RandomText(std::mt19937& rng, std::string_view alphabet, int maxLength) {
    std::string s(static_cast<size_t>(Uniform(rng, 0, maxLength)), ' ');
    for (char& c : s)
        c = alphabet[static_cast<size_t>(Uniform(rng, 0, static_cast<int>(alphabet.size()) - 1))];
    return s;
}

// Puts the whole context into the failure message, so that a failing case can be rebuilt without
// replaying the sequence.
std::string Describe(const kpfuzz::ReplyContext& c, const Bytes& reply) {
    return "kind " + std::to_string(c.RecvKind) + ", RecvLen " + std::to_string(c.RecvLen) + ", row " +
           std::to_string(c.ParamIndex) + ", start " + kpfuzz::Quoted(c.startText) + ", EventCount " +
           std::to_string(c.EventCount) + ", reply" + kp::ReceivedText(reply);
}

TEST(RandomInputs, RepliesDecodeByTheirRules) {
    std::mt19937 rng(7316);
    const int16_t kinds[] = {0, 1, 2, 3, 5, 4, -1};
    for (int i = 0; i < 4000; ++i) {
        kpfuzz::ReplyContext c;
        c.RecvKind = kinds[Uniform(rng, 0, static_cast<int>(std::size(kinds)) - 1)];
        // Every hundredth case takes any 16-bit length. The others stay between -8 and 60, close
        // to the 0 to 64 bytes actually supplied, so that lengths below, at and above the real
        // size occur.
        c.RecvLen = static_cast<int16_t>(i % 100 == 0 ? Uniform(rng, -32768, 32767) : Uniform(rng, -8, 60));
        // -1 and 6 step just outside rows 0 to 5.
        c.ParamIndex = static_cast<int16_t>(Uniform(rng, -1, 6));
        c.startText =
            i % 4 == 0
                ? RandomText(rng, "0123456789-+.e ", 6)
                : kpfuzz::kStartTexts[Uniform(rng, 0, static_cast<int>(std::size(kpfuzz::kStartTexts)) - 1)];
        // Half of the choices sit at or within three of the largest count, where one more event
        // meets the limit. The random entries are drawn on each pass, whichever is picked, so the
        // choice does not shift the later sequence.
        const int32_t counts[] = {0, Uniform(rng, 0, 1000), kpfuzz::kMaxCount - Uniform(rng, 0, 3),
                                  kpfuzz::kMaxCount};
        c.EventCount = counts[Uniform(rng, 0, 3)];
        const Bytes reply = RandomBytes(rng, static_cast<size_t>(Uniform(rng, 0, 64)));
        ASSERT_EQ(kpfuzz::CheckReply(c, reply), "") << Describe(c, reply);
    }
}

TEST(RandomInputs, CommSetTextsReadAsTheReferenceAndRoundTrip) {
    std::mt19937 rng(9600);
    for (int i = 0; i < 4000; ++i) {
        // Two numbers for the round trip, then text made of what a field is made of.
        std::string input = RandomText(rng,
                                       std::string_view("\0\x01\x7F\x80\xFF"
                                                        "0123456789",
                                                        15),
                                       4);
        // Padding to four bytes makes the text after it start at a fixed place. The alphabet above
        // is given its length of 15 because it begins with a NUL, and its literal is split so that
        // the digits are not read as part of the \xFF escape.
        input.resize(4, '\0');
        input += RandomText(rng, "0123456789-+,., \t\r\n\rx\xFF", 24);
        const Bytes bytes(input.begin(), input.end());
        ASSERT_EQ(kpfuzz::CheckCommSetInput(bytes), "") << kpfuzz::Quoted(input);
    }
}

TEST(RandomInputs, NumberTextsFollowTheGrammarAndReadBack) {
    std::mt19937 rng(1234);
    // A 64-bit generator of its own, so that one draw fills all the bits of a double.
    std::mt19937_64 bits(5678);
    for (int i = 0; i < 4000; ++i) {
        const std::string text = RandomText(rng, "0123456789+-.eE \tx", 12);
        ASSERT_EQ(kpfuzz::CheckNumberText(text), "") << kpfuzz::Quoted(text);
        // Any bit pattern, a value of any decimal size, and a register's hundredths.
        const uint64_t pattern = bits();
        double any;
        // Copies the bits instead of converting the number, so infinities, NaNs and subnormal
        // values can occur too.
        std::memcpy(&any, &pattern, sizeof any);
        // The factor stays below 142858, so even with 10 to the power 300 the product is finite.
        const double sized = (Uniform(rng, -999999, 999999) / 7.0) * std::pow(10.0, Uniform(rng, -300, 300));
        // Odd passes take 65536 off, as for negative readings: 65386 becomes -1.5. Even passes
        // give 0 to 655.35.
        const double hundredths = (Uniform(rng, 0, 65535) - (i % 2 ? 65536 : 0)) / 100.0;
        for (const double v : {any, sized, hundredths})
            ASSERT_EQ(kpfuzz::CheckNumberTexts(v), "") << kpfuzz::Show(v);
    }
}

// An input in a fuzz target's layout: any length up to maxLength, its bytes
// often small (table entries, lengths) or FFh (readings of 65535, long texts).
Bytes RandomInput(std::mt19937& rng, int maxLength) {
    Bytes b(static_cast<size_t>(Uniform(rng, 0, maxLength)));
    for (uint8_t& x : b) {
        // One byte in eight is FFh, two in eight are 0 to 15, and the other five may be any value.
        const int kind = Uniform(rng, 0, 7);
        x = static_cast<uint8_t>(kind == 0 ? 0xFF : kind < 3 ? Uniform(rng, 0, 15) : Uniform(rng, 0, 255));
    }
    return b;
}

// Each fuzz target's check on inputs from a fixed seed.
void RandomInputsThrough(const std::function<std::string(std::span<const uint8_t>)>& check, uint32_t seed,
                         int count, int maxLength) {
    // The check returns an empty string when all is well. ASSERT_EQ needs a void function and
    // leaves just this helper on failure, so the calling tests have no steps after it. Each call
    // makes its own generator, and one test cannot shift another's inputs.
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        const Bytes input = RandomInput(rng, maxLength);
        ASSERT_EQ(check(input), "") << "input" << kp::ReceivedText(input);
    }
}

TEST(RandomInputs, ReceivePathKeepsTheBufferAndShowsNumbersThatReadBack) {
    RandomInputsThrough(kpfuzz::CheckReceptionInput, 1024, 20000, 300);
}

TEST(RandomInputs, PlansCarryTheirTypedFieldsOrAKnownRefusal) {
    RandomInputsThrough(kpfuzz::CheckPlansInput, 53, 20000, 40);
}

TEST(RandomInputs, LinkClassifierClosesEachRequestOnceAndCountsAddUp) {
    RandomInputsThrough(kpfuzz::CheckLinkInput, 500, 20000, 200);
}

TEST(RandomInputs, TheClientFinishesEachRequestOnceWithBytesThatCameAfterIt) {
    RandomInputsThrough(kpfuzz::CheckClientInput, 485, 300, 96);
}

TEST(RandomInputs, CommandLinesGiveOptionsInRangeOrADocumentedStatus) {
    RandomInputsThrough(kpfuzz::CheckCliInput, 2, 20000, 24);
}

// A command line of a command and options, their values mostly at the edges
// of what they take, in any order.
QStringList RandomCommandLine(std::mt19937& rng) {
    const auto pick = [&](std::initializer_list<const char*> from) {
        // The choice is uniform over the entries as listed, so repeating an entry raises its
        // share.
        return QString(*(from.begin() + Uniform(rng, 0, static_cast<int>(from.size()) - 1)));
    };
    const auto number = [&] {
        return pick({"0",          "1",   "2",   "5",     "49",    "50",     "100",    "101",
                     "246",        "247", "248", "60000", "60001", "600000", "600001", "1000000000",
                     "1000000001", "-1",  "1.5", "1e2",   "x",     ""});
    };
    const auto rate = [&] { return pick({"1200", "4800", "9600", "14400", "19200", "0", "9600.0"}); };
    const auto address = [&] { return pick({"0", "1", "2.0", "1e2", "247", "248", "-3", "x", "+5"}); };
    // "-" is listed twice and so joins half of the ranges. An address of -3 after it gives texts
    // such as "1--3", and an empty joiner runs two addresses together.
    const auto range = [&] { return address() + pick({"-", "-", "--", ""}) + address(); };
    // A device address, a list of them, or where they come from.
    const auto addresses = [&] {
        switch (Uniform(rng, 0, 3)) {
        case 0:
            return address();
        case 1:
            return range();
        case 2:
            return address() + pick({",", ",,", ", "}) + pick({"1-3", "5", "248", "x", ""});
        default:
            return pick({"-", "@", "@found.json", "1,1", "1-249", ",", " 1 , 2 "});
        }
    };
    // A command or option stays in one list with its values, so the shuffle below moves them
    // together.
    std::vector<QStringList> parts;
    // 6 gives a misspelt, unfinished or empty command and 8 gives none at all, so that refusals
    // are reached as well as good commands.
    switch (Uniform(rng, 0, 8)) {
    case 0:
        parts.push_back({"read"});
        break;
    case 1:
        parts.push_back({"poll"});
        break;
    case 2:
        parts.push_back({"param", "get", pick({"0", "5", "6", "-1", "all", "x"})});
        break;
    case 3:
        parts.push_back({"param", "set", pick({"0", "3", "5", "6", "all"}), pick({"1.5", "-5", "x", ""})});
        break;
    case 4:
        parts.push_back({"address", pick({"get", "set"})});
        // One time in four the address is left off, for get and set alike.
        if (Uniform(rng, 0, 3) != 0) parts.back() << address();
        break;
    case 5:
        parts.push_back({"scan"});
        break;
    case 6:
        parts.push_back({pick({"reed", "param", "address", ""})});
        break;
    case 7:
        parts.push_back({"commission"});
        break;
    default:
        break;
    }
    // Up to four options, and the same one may come up again. Both 12 and 13 reach the default,
    // which makes --addresses twice as likely as the others.
    for (int n = Uniform(rng, 0, 4); n > 0; --n) {
        switch (Uniform(rng, 0, 13)) {
        case 0:
            parts.push_back({"--port", pick({"COM3", "com12", "COM0", "/dev/null", "", "COM123456"})});
            break;
        case 1:
            parts.push_back({"--baud", rate()});
            break;
        case 2:
            parts.push_back({"--address", addresses()});
            break;
        case 3:
            parts.push_back({"--timeout", number()});
            break;
        case 4:
            parts.push_back({"--retries", number()});
            break;
        case 5:
            parts.push_back({"--format", pick({"text", "json", "csv", "xml"})});
            break;
        case 6:
            parts.push_back({"--verbose"});
            break;
        case 7:
            parts.push_back({"--interval", number()});
            break;
        case 8:
            parts.push_back({"--count", number()});
            break;
        case 9:
            parts.push_back({"--bauds", rate() + pick({"", ",", ",4800", ",19200,9600"})});
            break;
        case 10:
            parts.push_back({pick({"--from", "--next"}), address()});
            break;
        case 11:
            parts.push_back({"--yes"});
            break;
        default:
            parts.push_back({"--addresses", range()});
            break;
        }
    }
    std::shuffle(parts.begin(), parts.end(), rng);
    // The program name is added after the shuffle because it has to stay first.
    QStringList line{"kp7316-cli"};
    for (const QStringList& part : parts)
        line << part;
    // One line in ten gets a "--" anywhere after the program name, even at the very end or between
    // an option and its value.
    if (Uniform(rng, 0, 9) == 0) line.insert(Uniform(rng, 1, static_cast<int>(line.size())), "--");
    return line;
}

TEST(RandomInputs, CommandLinesOfKnownWordsGiveOptionsInRangeOrADocumentedStatus) {
    std::mt19937 rng(19200);
    for (int i = 0; i < 20000; ++i) {
        const QStringList line = RandomCommandLine(rng);
        ASSERT_EQ(kpfuzz::CheckArguments(line, kpfuzz::ProgramDirs()[static_cast<size_t>(i)], i % 8 == 0),
                  "");
    }
}

// Fewer: each input saves a file, synced to disk where there is no tmpfs.
TEST(RandomInputs, CommSetFilesReadAsTheReferenceAndSaveExactlyTheirLine) {
    // Declared ahead of the run because the lambda uses its path for each input.
    const kpfuzz::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    RandomInputsThrough(
        [&](std::span<const uint8_t> b) { return kpfuzz::CheckCommSetFilesInput(b, dir.path()); }, 4096, 2000,
        40);
}

class RandomBurstTest : public kptest::LineFixture {};

// With a receive threshold of 1 every burst arrives as one or more receive
// events. The window shows each byte once and in order, its boxes keep number
// texts, it shows no message and its event count only grows.
TEST_F(RandomBurstTest, GarbageAfterEachRequestKeepsTheWindowSound) {
    // send works the window's own controls, and kind is what RecvKind must hold once the request
    // is out.
    struct Request {
        const char* name;
        std::function<void()> send;
        int16_t kind;
    };
    const Request requests[] = {
        {"measurement of 24 registers",
         [&] {
             f().txtDataLength->SetText("24");
             f().comDoOnce->click();
         },
         kp::RecvMeasure},
        {"parameter read", [&] { f().cmdREAD(0)->click(); }, kp::RecvParamRead},
        {"address read", [&] { f().cmdReadAdd->click(); }, kp::RecvAddress},
        {"parameter write", [&] { f().cmdSet(2)->click(); }, kp::RecvParamWrite},
    };
    // Twelve boxes in all, each with its name for the failure message: the station, the new
    // address, four readings and six parameters.
    std::vector<std::pair<std::string, kp::TextBox*>> boxes{{"txtStationID", f().txtStationID},
                                                            {"txtSetID(0)", f().txtSetID(0)}};
    for (int i = 0; i < 4; ++i)
        boxes.emplace_back("txtValue(" + std::to_string(i) + ")", f().txtValue(i));
    for (int i = 0; i < 6; ++i)
        boxes.emplace_back("txtsetValue(" + std::to_string(i) + ")", f().txtsetValue(i));

    std::string shown; // the received texts of the receive events, joined
    // Declared after shown, so it is destroyed first. That ends the connection before the string
    // the lambda writes to is gone, while the port belongs to the fixture and lives on.
    QObject watcher;
    QObject::connect(&f().MSComm1, &kp::MSComm::OnComm, &watcher, [&] {
        if (f().MSComm1.CommEvent() == kp::kCommEvReceive) shown += f().txtState->Text();
    });

    std::mt19937 rng(42);
    for (const Request& r : requests) {
        SCOPED_TRACE(r.name);
        f().txtStationID->SetText("1"); // an address reply may have put 0 there
        // A value that row 2 accepts, set again for each request so that the parameter write is
        // not refused.
        f().txtsetValue(2)->SetText("1000");
        r.send();
        // All four requests are 8 bytes long. Waiting for them ensures that the garbage arrives
        // after the request and not in the middle of sending.
        ASSERT_EQ(Heard(8).size(), 8);
        ASSERT_EQ(f().st.RecvKind, r.kind);
        ASSERT_EQ(f().MSComm1.SetRThreshold(1), kp::CommStatus::Ok);
        // Starts the comparison afresh, in step with the new sent string below.
        shown.clear();
        std::string sent;
        for (int burst = 0; burst < 8; ++burst) {
            // A burst may be empty. It then adds nothing to sent, and the wait below is over at
            // once.
            const Bytes bytes = RandomBytes(rng, static_cast<size_t>(Uniform(rng, 0, 300)));
            const int32_t before = f().st.EventCount;
            sent += kp::ReceivedText(bytes);
            Reply(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size())));
            // The wait goes by length, so that wrong bytes end it too and are reported by the
            // comparison after it. Each byte shows as a space and two digits, hence the division
            // by 3.
            ASSERT_TRUE(kptest::WaitUntil([&] { return shown.size() >= sent.size(); }))
                << shown.size() / 3 << " of " << sent.size() / 3 << " bytes shown";
            EXPECT_EQ(shown, sent);
            EXPECT_TRUE(kpfuzz::BytesOfReceivedText(f().txtState->Text())) << f().txtState->Text();
            // One burst may be split over several receive events, so just the minimum is fixed:
            // one more for a burst with bytes, none for an empty one.
            EXPECT_GE(f().st.EventCount, before + (bytes.empty() ? 0 : 1));
            EXPECT_EQ(f().lblErrCounter->Caption(), std::to_string(f().st.EventCount));
            for (const auto& [name, box] : boxes)
                EXPECT_TRUE(kp::IsNumeric(box->Text())) << name << ": " << box->Text();
        }
    }
    // Looked at once, after all the requests, so a message raised at any point in the test is
    // caught.
    EXPECT_TRUE(w->messages.empty()) << w->LastMessage();
}

} // namespace
