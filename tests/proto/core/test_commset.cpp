#include "core/commset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(CommSetText, ReadsTwoFieldsAndGivesZeroForAnythingElse) {
    struct Case {
        const char* content;
        int num, rate;
    };
    const Case table[] = {
        {"3,9600\r\n", 3, 9600},
        {"3,9600", 3, 9600},
        {"3\r\n9600\r\n", 3, 9600},
        {" 5, 19200\r\n", 5, 19200},
        {"2,14400,junk", 2, 14400},
        {"17,2400\r\n", 17, 2400},
        {"3,0\r\n", 3, 0},
        {"", 0, 0},
        {"3", 3, 0},
        {"x,9600", 0, 9600},
        {"3,abc", 3, 0},
        {"3,40000", 3, 0},
        {"-4,-9600", -4, -9600},
        {"32767,-32768", 32767, -32768},
        {"3.5,9600", 0, 9600},
        {"\x01\xff\xfe", 0, 0},
        {"+3,9600", 0, 9600},
    };
    for (const Case& c : table) {
        const kp::CommSettings s = kp::ParseCommSet(c.content);
        EXPECT_EQ(s.CommNum, c.num) << c.content;
        EXPECT_EQ(s.CommRate, c.rate) << c.content;
    }
}

TEST(CommSetFile, WritesEightBytesAndReadsThemBack) {
    EXPECT_EQ(kp::FormatCommSet(3, 9600), "3,9600\r\n");
    const auto dir = std::filesystem::temp_directory_path() / ("kp-commset-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "comm.set").string();
    EXPECT_EQ(kp::ReadCommSet(path).CommNum, 0) << "missing file reads as 0";
    ASSERT_EQ(kp::WriteCommSet(path, 2, 14400), "");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "2,14400\r\n");
    const kp::CommSettings back = kp::ReadCommSet(path);
    EXPECT_EQ(back.CommNum, 2);
    EXPECT_EQ(back.CommRate, 14400);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    std::filesystem::remove_all(dir);
}

} // namespace
