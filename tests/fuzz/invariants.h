#pragma once
// Properties of the number rules, comm.set, the receive buffer and the reply
// decoders that hold for every input. The libFuzzer targets and the bounded
// random test share them. Each check gives "" or what failed, first failure only.
#include "link/serial/inbuffer.h"
#include "proto/core/commset.h"
#include "proto/core/convert.h"
#include "proto/modbus/crc16.h"
#include "proto/modbus/frame.h"
#include "window/form/decoders.h"
#include "window/form/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kpfuzz {

// Reads values off the front of an input; past its end every value is 0.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
    uint8_t Byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    uint16_t Word() { // low byte first
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
    uint32_t Long() {
        const uint32_t low = Word();
        return low | (static_cast<uint32_t>(Word()) << 16);
    }
    std::string Text(size_t n) {
        n = std::min(n, data_.size() - pos_);
        std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    bool AtEnd() const { return pos_ >= data_.size(); }
    std::span<const uint8_t> Rest() {
        const std::span<const uint8_t> rest = data_.subspan(pos_);
        pos_ = data_.size();
        return rest;
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

inline constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();

// ---------------------------------------------------------------- numbers

inline bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}

// The accepted number grammar, written apart from ParseNumber: blanks (space,
// tab) at either end, then [+-] mantissa [(e|E) [+-] digits], where the
// mantissa is digits with at most one point and at least one digit.
inline bool MatchesNumberGrammar(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    s = s.substr(first, s.find_last_not_of(" \t") + 1 - first);
    const auto allDigits = [](std::string_view t) {
        for (char c : t)
            if (!IsDigitChar(c)) return false;
        return true;
    };
    const auto dropSign = [](std::string_view t) {
        return !t.empty() && (t[0] == '+' || t[0] == '-') ? t.substr(1) : t;
    };
    const size_t e = s.find_first_of("eE");
    std::string_view mantissa = dropSign(s.substr(0, e));
    if (e != std::string_view::npos) {
        const std::string_view exponent = dropSign(s.substr(e + 1));
        if (exponent.empty() || !allDigits(exponent)) return false;
    }
    size_t points = 0, digits = 0;
    for (char c : mantissa) {
        if (c == '.') {
            ++points;
        } else if (IsDigitChar(c)) {
            ++digits;
        } else {
            return false;
        }
    }
    return points <= 1 && digits >= 1;
}

// A fixed-point text: [-] digits '.' exactly `decimals` digits.
inline bool IsFixedText(std::string_view s, int decimals) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    const size_t point = s.find('.');
    if (point == std::string_view::npos || point == 0) return false;
    if (s.size() - point - 1 != static_cast<size_t>(decimals)) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (i != point && !IsDigitChar(s[i])) return false;
    return true;
}

// A text for a failure message, bytes outside printable ASCII as \xNN.
inline std::string Quoted(std::string_view s) {
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            q += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            q += esc;
        }
    }
    return q + "\"";
}

// A double with all the digits that tell it apart.
inline std::string Show(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The texts and roundings of one finite value.
inline std::string CheckNumberTexts(double v) {
    if (!std::isfinite(v)) return "";
    const std::string general = kp::GeneralNumber(v);
    if (!MatchesNumberGrammar(general) || general.find_first_of("eE") != std::string::npos)
        return "GeneralNumber(" + Show(v) + ") = " + Quoted(general) + " is no plain number";
    if (general.find('.') != std::string::npos && (general.back() == '0' || general.back() == '.'))
        return "GeneralNumber is not trimmed: " + general;
    if ((general[0] == '-') != (v < 0)) return "GeneralNumber has the wrong sign: " + general;
    // 15 significant digits: within 5e-15 relative, plus half a step where doubles
    // are subnormal. Close to the largest double the rounded text is past it.
    if (std::fabs(v) <= 1e308) {
        const std::optional<double> g = kp::ParseNumber(general);
        if (!g || std::fabs(*g - v) > 1e-14 * std::fabs(v) + std::numeric_limits<double>::denorm_min())
            return "GeneralNumber(" + Show(v) + ") = " + general + " does not read back";
    }

    for (const int decimals : {2, 4}) {
        const std::string fixed = kp::FixedDecimals(v, decimals);
        const std::optional<double> p = kp::ParseNumber(fixed);
        if (!IsFixedText(fixed, decimals) || !p)
            return "FixedDecimals(" + Show(v) + ", " + std::to_string(decimals) + ") = " + Quoted(fixed);
        const double half = decimals == 2 ? 0.005 : 0.00005;
        if (std::fabs(*p - v) > half * (1 + 1e-9) + std::fabs(v) * std::numeric_limits<double>::epsilon())
            return "FixedDecimals(" + Show(v) + ", " + std::to_string(decimals) + ") = " + fixed +
                   " reads back as " + Show(*p);
    }

    const double whole = kp::IntegerPart(v);
    if (std::floor(whole) != whole || whole > v || (whole + 1 <= v && whole != v))
        return "IntegerPart(" + Show(v) + ") = " + Show(whole);
    // The distance to the nearest integer is exact in long double: it is the
    // value itself below 0.5, and needs at most 54 bits above.
    const double nearest = kp::RoundHalfEven(v);
    const long double off = std::fabs(static_cast<long double>(v) - nearest);
    if (std::floor(nearest) != nearest || off > 0.5L || (off == 0.5L && std::fmod(nearest, 2.0) != 0))
        return "RoundHalfEven(" + Show(v) + ") = " + Show(nearest);

    if (std::fabs(whole) < 0x1p62) {
        const auto integer = static_cast<long long>(whole);
        const std::string plain = kp::PlainDecimal(integer);
        if (plain != std::to_string(integer) || kp::ParseNumber(plain) != whole)
            return "PlainDecimal(" + std::to_string(integer) + ") = " + Quoted(plain);
    }

    const std::optional<uint8_t> byte = kp::ToByte(whole);
    if (byte.has_value() != (whole >= 0 && whole <= 255) || (byte && *byte != whole))
        return "ToByte(" + Show(whole) + ") is wrong";
    return "";
}

// ParseNumber and IsNumeric on one text, and the texts of what it reads as.
inline std::string CheckNumberText(std::string_view text) {
    const std::optional<double> v = kp::ParseNumber(text);
    if (kp::IsNumeric(text) != v.has_value())
        return "IsNumeric disagrees with ParseNumber on " + Quoted(text);
    const bool grammar = MatchesNumberGrammar(text);
    if (v && !grammar) return "accepted outside the grammar: " + Quoted(text);
    if (!v && grammar) {
        // Only a value beyond the double range may be turned down.
        const std::string t(text);
        if (std::isfinite(std::strtod(t.c_str(), nullptr)))
            return "turned down a number in range: " + Quoted(text);
        return "";
    }
    if (!v) return "";
    if (!std::isfinite(*v)) return "not finite: " + Quoted(text);
    // Cross-check the value with from_chars, which takes no blanks and no '+'.
    std::string_view t = text.substr(text.find_first_not_of(" \t"));
    t = t.substr(0, t.find_last_not_of(" \t") + 1);
    if (t[0] == '+') t.remove_prefix(1);
    double other = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), other);
    if (ec == std::errc() && end == t.data() + t.size() && other != *v && !(other == 0 && *v == 0))
        return Quoted(text) + " reads as " + Show(*v) + ", from_chars gives " + Show(other);
    return CheckNumberTexts(*v);
}

// Input: the text itself; its first eight bytes are also taken as a double.
inline std::string CheckNumericInput(std::span<const uint8_t> data) {
    const std::string why = CheckNumberText({reinterpret_cast<const char*>(data.data()), data.size()});
    if (!why.empty() || data.size() < sizeof(double)) return why;
    double v;
    std::memcpy(&v, data.data(), sizeof v);
    return CheckNumberTexts(v);
}

// ---------------------------------------------------------------- comm.set

// The first two fields of comm.set, read apart from ParseCommSet.
inline kp::CommSettings ReferenceCommSet(std::string_view content) {
    const auto field = [&](std::string_view& rest) {
        const size_t end = std::min(rest.find_first_of(",\r\n"), rest.size());
        std::string_view f = rest.substr(0, end);
        rest.remove_prefix(end);
        if (rest.starts_with("\r\n")) {
            rest.remove_prefix(2);
        } else if (!rest.empty()) {
            rest.remove_prefix(1);
        }
        const size_t first = f.find_first_not_of(" \t");
        f = first == std::string_view::npos ? "" : f.substr(first, f.find_last_not_of(" \t") + 1 - first);
        const bool negative = f.starts_with('-');
        if (negative) f.remove_prefix(1);
        if (f.empty()) return int16_t{0};
        long long value = 0;
        for (char c : f) {
            if (!IsDigitChar(c)) return int16_t{0};
            value = std::min(value * 10 + (c - '0'), 1LL << 20);
        }
        if (negative) value = -value;
        return value < -32768 || value > 32767 ? int16_t{0} : static_cast<int16_t>(value);
    };
    kp::CommSettings s;
    s.CommNum = field(content);
    s.CommRate = field(content);
    return s;
}

// Input: CommNum and CommRate for the round trip (two bytes each), then
// content that is read as a whole file and also follows the written line.
inline std::string CheckCommSetInput(std::span<const uint8_t> data) {
    const auto same = [](kp::CommSettings a, kp::CommSettings b) {
        return a.CommNum == b.CommNum && a.CommRate == b.CommRate;
    };
    const std::string_view whole(reinterpret_cast<const char*>(data.data()), data.size());
    const kp::CommSettings read = kp::ParseCommSet(whole);
    if (!same(read, ReferenceCommSet(whole)))
        return Quoted(whole) + " reads as " + std::to_string(read.CommNum) + "," +
               std::to_string(read.CommRate);

    ByteReader in(data);
    const auto n = static_cast<int16_t>(in.Word());
    const auto r = static_cast<int16_t>(in.Word());
    const std::string rest = in.Text(data.size());
    const std::string line = kp::FormatCommSet(n, r);
    const std::string padded = " \t" + std::to_string(n) + "  ,\t" + std::to_string(r) + " \r\n";
    for (const std::string& content : {line, line + rest, padded + rest}) {
        const kp::CommSettings back = kp::ParseCommSet(content);
        if (back.CommNum != n || back.CommRate != r)
            return Quoted(content) + " does not read back as " + std::to_string(n) + "," + std::to_string(r);
    }
    return "";
}

// A directory of its own for the files of the comm.set checks, on tmpfs
// where there is one (a save syncs to disk), removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string name = std::string(base ? base : "/tmp") + "/kpfuzz-XXXXXX";
        if (::mkdtemp(name.data())) path_ = name;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline bool WriteFile(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool whole = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && whole;
}

// The first 64 bytes of a file: more than a saved line has.
inline std::optional<std::string> FileBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

inline int FileMode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Input: CommNum and CommRate for the save (two bytes each); a byte for how
// the files stand; then the content of the comm.set that is read. Bits 0
// and 4 of that byte, both set, put 4081 to 4095 blanks before the content,
// so that its fields cross the 4 KiB that are read. Bits 1 to 3 say what is
// at the path that is saved to: nothing, a file of mode 0600, a symlink to a
// file of mode 0640, a directory; or the path lies in one or two directories
// that do not exist yet. With a directory there, that directory, a FIFO and
// a missing path read as 0 and 0. Everything happens in dir, left empty.
inline std::string CheckCommSetFilesInput(std::span<const uint8_t> data, const std::string& dir) {
    namespace fs = std::filesystem;
    const auto same = [](kp::CommSettings a, kp::CommSettings b) {
        return a.CommNum == b.CommNum && a.CommRate == b.CommRate;
    };
    const auto show = [](kp::CommSettings s) {
        return std::to_string(s.CommNum) + "," + std::to_string(s.CommRate);
    };
    ByteReader in(data);
    const auto n = static_cast<int16_t>(in.Word());
    const auto r = static_cast<int16_t>(in.Word());
    const uint8_t how = in.Byte();
    std::string content = in.Text(data.size());
    if ((how & 0x11) == 0x11) content.insert(0, 4096 - (how >> 4), ' ');

    std::string why;
    const std::string read = dir + "/comm.set";
    if (!WriteFile(read, content)) return "cannot write " + read;
    const kp::CommSettings got = kp::ReadCommSet(read);
    if (!same(got, ReferenceCommSet(std::string_view(content).substr(0, 4096))))
        why = "the file " + Quoted(content.substr(0, 80)) + " of " + std::to_string(content.size()) +
              " bytes reads as " + show(got);

    // The save, over what stands at the path.
    const int stands = (how >> 1) & 7;
    const std::vector<std::string> made = stands < 4   ? std::vector<std::string>{}
                                          : stands < 6 ? std::vector<std::string>{dir + "/d"}
                                                       : std::vector<std::string>{dir + "/d", dir + "/d/e"};
    const std::string target = (made.empty() ? dir : made.back()) + "/w.set", real = dir + "/real.set";
    std::set<std::string> names{"comm.set", made.empty() ? "w.set" : "d"};
    if (stands == 1) {
        WriteFile(target, "old\r\n");
        ::chmod(target.c_str(), 0600);
    } else if (stands == 2) {
        WriteFile(real, "old\r\n");
        ::chmod(real.c_str(), 0640);
        fs::create_symlink("real.set", target);
        names.insert("real.set");
    } else if (stands == 3) {
        fs::create_directory(target);
    }
    const std::string saved = kp::WriteCommSet(target, n, r).text;
    char line[24];
    std::snprintf(line, sizeof line, "%d,%d\r\n", n, r);
    const std::string holder = stands == 2 ? real : target;
    if (!why.empty()) {
    } else if (stands == 3) {
        if (saved.empty() || !fs::is_directory(target)) why = "a save over a directory was not refused";
        // Nothing but a regular file is read, and a FIFO does not block the read.
        const std::string fifo = dir + "/fifo";
        ::mkfifo(fifo.c_str(), 0600);
        for (const std::string& other : {target, fifo, dir + "/missing"})
            if (why.empty() && !same(kp::ReadCommSet(other), kp::CommSettings{}))
                why = other + " reads as " + show(kp::ReadCommSet(other));
        names.insert("fifo");
    } else if (!saved.empty()) {
        why = "the save of " + std::string(line, std::strlen(line) - 2) + " failed: " + saved;
    } else if (FileBytes(holder) != std::string(line)) {
        why = "the saved file holds " + Quoted(FileBytes(holder).value_or("")) + ", not " + Quoted(line);
    } else if (!same(kp::ReadCommSet(target), kp::CommSettings{n, r})) {
        why = "the saved file reads as " + show(kp::ReadCommSet(target));
    } else if (FileMode(holder) != (stands == 1 ? 0600 : stands == 2 ? 0640 : 0644)) {
        why = "the saved file has mode " + std::to_string(FileMode(holder));
    } else if (stands == 2 && !fs::is_symlink(target)) {
        why = "the symlink was replaced";
    }
    for (const std::string& d : made)
        if (why.empty() && ((FileMode(d) & 077) != 0 || (FileMode(d) & 0700) == 0))
            why = "a directory made for the save has mode " + std::to_string(FileMode(d));
    std::error_code ec;
    for (const fs::path& sub : {fs::path(dir), fs::path(made.empty() ? "" : made.back())}) {
        if (sub.empty()) continue;
        for (const fs::directory_entry& e : fs::directory_iterator(sub, ec)) {
            const std::string name = e.path().filename().string();
            const bool expected =
                sub == fs::path(dir) ? names.count(name) > 0 : name == "w.set" || name == "e";
            if (why.empty() && !expected) why = "the save left " + name + " behind";
        }
    }
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        fs::remove_all(e.path(), ec);
    return why;
}

// ---------------------------------------------------------------- replies

// The bytes of a received text (" XX" for each byte, upper-case), or nothing.
inline std::optional<std::vector<uint8_t>> BytesOfReceivedText(std::string_view text) {
    if (text.size() % 3 != 0) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (IsDigitChar(c)) return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 3) {
        const int high = nibble(text[i + 1]), low = nibble(text[i + 2]);
        if (text[i] != ' ' || high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

// What the reception handler keeps between events and decodes with.
struct ReplyContext {
    int16_t RecvKind = 0;
    int16_t RecvLen = 0;
    int16_t ParamIndex = 0;
    std::string startText = "0";
    int32_t EventCount = 0;
};

// Start-address texts, the last ones odd: a text past the table comes from the input.
inline constexpr const char* kStartTexts[] = {"0",   "1",     "2",      "3",  "12",  "13", "-1",  "1.5",
                                              " 2 ", "1e300", "-1e300", "24", "abc", "",   "-500"};

// The longest reply worth decoding: all the receive buffer holds, and the CRC.
inline constexpr int16_t kMaxRecvLen = kp::kInBufferSize + 2;

// Input layout: kind; RecvLen (one byte 0 to 239, or F0h to FFh and two more
// bytes: a negative 16-bit value, or one up to kMaxRecvLen); ParamIndex;
// start text (a table entry, or the input's next n bytes); EventCount (small,
// near the largest, or any four bytes).
inline ReplyContext TakeReplyContext(ByteReader& in) {
    static constexpr int16_t kinds[] = {0, 1, 2, 3, 5, 4, -1, 6};
    static constexpr int16_t rows[] = {0, 1, 2, 3, 4, 5, -1, 6};
    ReplyContext c;
    c.RecvKind = kinds[in.Byte() % 8];
    const uint8_t length = in.Byte();
    if (length < 0xF0) {
        c.RecvLen = length;
    } else {
        const auto any = static_cast<int16_t>(in.Word());
        c.RecvLen = any < 0 ? any : static_cast<int16_t>(any % (kMaxRecvLen + 1));
    }
    c.ParamIndex = rows[in.Byte() % 8];
    const uint8_t start = in.Byte();
    const size_t table = std::size(kStartTexts);
    c.startText = start % 16 < table ? kStartTexts[start % 16] : in.Text(start / 16);
    const uint8_t count = in.Byte();
    switch (count % 4) {
    case 0:
        c.EventCount = count / 4;
        break;
    case 1:
        c.EventCount = kMaxCount - count / 4 % 4;
        break;
    case 2:
        c.EventCount = kMaxCount;
        break;
    default:
        c.EventCount = static_cast<int32_t>(in.Long());
        break;
    }
    return c;
}

inline std::string CheckReceivedText(std::span<const uint8_t> bytes) {
    const std::string text = kp::ReceivedText(bytes);
    if (text.size() != 3 * bytes.size()) return "received text of " + std::to_string(bytes.size()) + " bytes";
    const std::optional<std::vector<uint8_t>> back = BytesOfReceivedText(text);
    if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()))
        return "received text " + Quoted(text) + " does not show its bytes";
    return "";
}

// A reply's CRC appended low byte first makes the CRC of the whole zero; so
// does the seal of a request frame made of the reply's first six bytes.
inline std::string CheckCrc(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> sealed(bytes.begin(), bytes.end());
    const uint16_t crc = kp::Crc16(sealed);
    kp::ProgramState st;
    kp::Crc16(sealed, static_cast<int16_t>(sealed.size() - 1), st);
    if (!st.HiByte || *st.HiByte != (crc & 0xFF) || st.LoByte != crc >> 8)
        return "the form's Crc16 and the CRC value disagree";
    sealed.push_back(static_cast<uint8_t>(crc & 0xFF));
    sealed.push_back(static_cast<uint8_t>(crc >> 8));
    if (kp::Crc16(sealed) != 0) return "the CRC of a sealed reply is not zero";

    kp::Frame frame{};
    std::copy_n(bytes.begin(), std::min<size_t>(6, bytes.size()), frame.begin());
    kp::SealFrame(frame);
    kp::Crc16(frame, 5, st);
    if (kp::Crc16(frame) != 0 || st.HiByte != frame[6] || st.LoByte != frame[7])
        return "a sealed frame's CRC is not zero";
    if (kp::SentText(frame) != kp::ReceivedText(frame).substr(1) + " ")
        return "sent text " + Quoted(kp::SentText(frame)) + " does not show its frame";
    return "";
}

inline std::string CheckMeasure(const ReplyContext& c, std::span<const uint8_t> b, int32_t& EventCount) {
    const int32_t before = EventCount;
    const kp::MeasureDecoded d = kp::DecodeMeasure(b, c.startText, c.RecvLen, EventCount);
    const size_t loops = c.RecvLen >= 6 ? static_cast<size_t>((c.RecvLen - 6) / 2 + 1) : 0;
    if (d.writes.size() != loops)
        return std::to_string(d.writes.size()) + " writes for RecvLen " + std::to_string(c.RecvLen);
    const int first = kp::FirstSlot(c.startText);
    if (first < -1000 || first > 23)
        return "FirstSlot(" + Quoted(c.startText) + ") = " + std::to_string(first);

    // Registers from position 3 on; a byte past the end keeps the one read before.
    unsigned high = 0, low = 0;
    long long expectedCount = before;
    for (size_t k = 0; k < loops; ++k) {
        const kp::SlotWrite& w = d.writes[k];
        const auto at = [&] { return "slot " + std::to_string(w.slot) + " text " + Quoted(w.text); };
        if (w.slot != first + static_cast<int>(k)) return at() + " out of order";
        const std::optional<double> shown = kp::ParseNumber(w.text);
        if (!shown) return at() + " is no number";
        const size_t i = 3 + 2 * k;
        if (i < b.size()) high = b[i];
        if (i + 1 < b.size()) low = b[i + 1];
        const unsigned value = high * 256 + low;
        bool right;
        if (w.slot == 0) {
            right = w.text == std::to_string(value);
        } else if (value == 65535) {
            right = w.text == "0";
            ++expectedCount;
        } else if (value > 20000) {
            right = IsFixedText(w.text, 2) &&
                    std::fabs(*shown * 100 - (static_cast<double>(value) - 65536)) < 1e-6;
        } else {
            right = std::fabs(*shown * 100 - value) < 1e-6;
        }
        if (!right) return at() + " for register " + std::to_string(value);
    }
    if (EventCount < before) return "EventCount went back from " + std::to_string(before);
    if (EventCount != std::min<long long>(expectedCount, kMaxCount))
        return "EventCount " + std::to_string(EventCount) + " after " +
               std::to_string(expectedCount - before) + " readings of 65535 from " + std::to_string(before);
    if (d.eventCountRaised != (expectedCount > before)) return "eventCountRaised is wrong";
    return "";
}

inline std::string CheckParam(const ReplyContext& c, std::span<const uint8_t> b) {
    const std::string text = kp::DecodeParam(b, c.ParamIndex);
    const unsigned value = (b.size() > 3 ? b[3] : 0) * 256u + (b.size() > 4 ? b[4] : 0);
    const std::optional<double> shown = kp::ParseNumber(text);
    const bool right = c.ParamIndex == 0
                           ? IsFixedText(text, 4) && shown && kp::RoundHalfEven(*shown * 10000) == value
                           : text == std::to_string(value);
    if (!right)
        return "row " + std::to_string(c.ParamIndex) + " shows " + Quoted(text) + " for " +
               std::to_string(value);
    return "";
}

inline std::string CheckAddress(std::span<const uint8_t> b) {
    const std::optional<std::string> text = kp::DecodeAddress(b);
    if (text.has_value() != (b.size() >= 4))
        return "address decoded from " + std::to_string(b.size()) + " bytes";
    if (!text) return "";
    // The echo of an address change carries the new address in byte 5.
    const bool echo = b.size() >= 6 && b[1] == 6 && b[2] == 0x0B && b[3] == 0;
    const uint8_t carried = echo ? b[5] : b[3];
    const std::optional<double> v = kp::ParseNumber(*text);
    if (!v || *v < 0 || *v > 255 || *v != carried || *text != std::to_string(carried))
        return "address text " + Quoted(*text) + " for byte " + std::to_string(carried);
    return "";
}

// The event count as the window's counter shows it reads back as the count.
inline std::string CheckCounterText(int32_t EventCount) {
    const std::string caption = kp::PlainDecimal(EventCount);
    const std::optional<double> v = kp::ParseNumber(caption);
    if (!v || *v != EventCount) return "counter " + Quoted(caption) + " for " + std::to_string(EventCount);
    return "";
}

// One receive event as the reception handler runs it on the bytes it took:
// count it, show the bytes, decode them as the kind says.
inline std::string CheckReceiveEvent(const ReplyContext& c, std::span<const uint8_t> bytes,
                                     int32_t& EventCount) {
    const int32_t before = EventCount;
    kp::CountEvent(EventCount);
    if (EventCount != (before == kMaxCount ? kMaxCount : before + 1))
        return "CountEvent from " + std::to_string(before) + " gave " + std::to_string(EventCount);
    std::string why = CheckCounterText(EventCount);
    if (why.empty()) why = CheckReceivedText(bytes);
    if (why.empty()) why = CheckCrc(bytes);
    if (!why.empty()) return why;
    switch (c.RecvKind) {
    case kp::RecvMeasure:
        why = CheckMeasure(c, bytes, EventCount);
        return why.empty() ? CheckCounterText(EventCount) : why;
    case kp::RecvParamRead:
        return CheckParam(c, bytes);
    case kp::RecvAddress:
        return CheckAddress(bytes);
    default:
        return "";
    }
}

inline std::string CheckReply(const ReplyContext& c, std::span<const uint8_t> bytes) {
    int32_t EventCount = c.EventCount;
    return CheckReceiveEvent(c, bytes, EventCount);
}

// ---------------------------------------------------------------- receive path

// Input layout: the reply context as above; the receive threshold (a table
// entry or any value up to past the buffer); the input length (0, 1, small,
// or up to past the buffer); then chunks of bytes as the line delivers them,
// each a length byte (below 80h the length, above it 9 times the rest, so
// up to 1143) and its bytes, FFh where the input has run out.
//
// Each chunk goes through the serial control's receive buffer as it does on
// the line: bytes past 1024 are dropped with an overflow event, then a
// receive event is raised if the threshold is reached. Each event runs the
// reception handler: count it; for a receive event take the input, empty the
// buffer, show and decode (a measurement sets the input length to 0).
inline std::string CheckReceptionInput(std::span<const uint8_t> data) {
    ByteReader in(data);
    ReplyContext c = TakeReplyContext(in);
    const uint8_t t = in.Byte();
    const int16_t thresholds[] = {0, 1, 6, 7, 11, 53, c.RecvLen, kp::kInBufferSize, kp::kInBufferSize + 1};
    const int16_t RThreshold =
        t % 16 < std::size(thresholds) ? thresholds[t % 16] : static_cast<int16_t>(in.Word() % 1100);
    const uint8_t l = in.Byte();
    int InputLen = l % 4 == 0 ? 0 : l % 4 == 1 ? 1 : l % 4 == 2 ? l / 4 : in.Word() % 1100;

    kp::InBuffer buffer;
    std::vector<uint8_t> waiting; // what the buffer holds, kept apart from it
    int32_t EventCount = c.EventCount;
    long long events = 0;
    for (int chunk = 0; chunk < 8 && !in.AtEnd(); ++chunk) {
        const uint8_t h = in.Byte();
        const size_t n = h < 0x80 ? h : (h - 0x80u) * 9;
        std::string text = in.Text(n);
        text.resize(n, '\xFF');
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), n);
        const auto at = [&] { return "chunk " + std::to_string(chunk) + " of " + std::to_string(n) + ": "; };

        const size_t room = kp::kInBufferSize - waiting.size();
        const size_t kept = buffer.Append(bytes);
        if (kept != std::min(room, n))
            return at() + "kept " + std::to_string(kept) + " with room for " + std::to_string(room);
        waiting.insert(waiting.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(kept));
        if (buffer.Count() != waiting.size() || buffer.Count() > kp::kInBufferSize)
            return at() + "the buffer holds " + std::to_string(buffer.Count());
        if (kept < n) { // overflow: counted, nothing else
            ++events;
            kp::CountEvent(EventCount);
        }
        const bool due = RThreshold > 0 && waiting.size() >= static_cast<size_t>(RThreshold);
        if (buffer.Reaches(RThreshold) != due)
            return at() + "threshold " + std::to_string(RThreshold) + " with " +
                   std::to_string(waiting.size()) + " waiting";
        if (!due) continue;
        ++events;
        const std::vector<uint8_t> taken = buffer.Take(InputLen);
        const size_t expected = InputLen == 0 ? waiting.size() : std::min<size_t>(InputLen, waiting.size());
        if (taken.size() != expected || !std::equal(taken.begin(), taken.end(), waiting.begin()))
            return at() + "Input gave " + std::to_string(taken.size()) + " bytes, not the first " +
                   std::to_string(expected) + " waiting";
        if (buffer.Count() != waiting.size() - expected) return at() + "Input left the wrong count";
        buffer.Clear();
        waiting.clear();
        if (buffer.Count() != 0) return at() + "the emptied buffer holds bytes";
        const std::string why = CheckReceiveEvent(c, taken, EventCount);
        if (!why.empty()) return at() + why;
        if (c.RecvKind == kp::RecvMeasure) InputLen = 0;
    }
    if (EventCount < std::min<long long>(c.EventCount + events, kMaxCount))
        return "EventCount " + std::to_string(EventCount) + " after " + std::to_string(events) +
               " events from " + std::to_string(c.EventCount);
    return CheckCounterText(EventCount);
}

} // namespace kpfuzz
