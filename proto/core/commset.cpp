#include "core/commset.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kp {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Takes one field from pos on and moves pos past its delimiter.
std::string_view NextField(std::string_view s, size_t& pos) {
    while (pos < s.size() && IsBlank(s[pos]))
        ++pos;
    const size_t begin = pos;
    while (pos < s.size() && s[pos] != ',' && s[pos] != '\r' && s[pos] != '\n')
        ++pos;
    size_t end = pos;
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    if (pos < s.size()) {
        if (s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') ++pos;
        ++pos;
    }
    return s.substr(begin, end - begin);
}

int16_t DecimalInt16(std::string_view field) {
    if (field.empty()) return 0;
    const size_t digitsFrom = field[0] == '-' ? 1 : 0;
    if (digitsFrom == field.size()) return 0;
    for (size_t i = digitsFrom; i < field.size(); ++i)
        if (field[i] < '0' || field[i] > '9') return 0;
    int16_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return 0;
    return value;
}

} // namespace

CommSettings ParseCommSet(std::string_view content) {
    size_t pos = 0;
    CommSettings s;
    s.CommNum = DecimalInt16(NextField(content, pos));
    s.CommRate = DecimalInt16(NextField(content, pos));
    return s;
}

std::string FormatCommSet(int16_t CommNum, int16_t CommRate) {
    return std::to_string(CommNum) + "," + std::to_string(CommRate) + "\r\n";
}

CommSettings ReadCommSet(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // Two short fields are all that is read; a stray large file is not loaded whole.
    std::string content(4096, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    return ParseCommSet(content);
}

std::string WriteCommSet(const std::string& path, int16_t CommNum, int16_t CommRate) {
    const std::string temp = path + ".new";
    const std::string line = FormatCommSet(CommNum, CommRate);
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return std::strerror(errno);
    std::string why;
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0)
        why = std::strerror(errno);
    if (std::fclose(out) != 0 && why.empty()) why = std::strerror(errno);
    if (!why.empty()) {
        std::remove(temp.c_str());
        return why;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        return ec.message();
    }
    return "";
}

} // namespace kp
