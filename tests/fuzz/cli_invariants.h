/*
 * Turns fuzz bytes into an argument vector, runs the parser on it and returns an empty string, or
 * a text naming the first property that fails. CheckCliInput builds the vector and picks a program
 * directory; CheckArguments parses the line as it stands and, if asked, twice more with a leading
 * help or version option. CheckCommandLine sorts each result into help or version, options, or
 * failure, and passes options on to CheckOptions for the field by field check. The program
 * directories are made once and shared by all runs, so the checks must leave them unchanged.
 */
#pragma once
// Properties of the command line's argument parser for any argument vector:
// the result is help, the version, options within their documented ranges,
// or a failure with exit status 2 (usage) or 7 (refused value); --help and
// --version are recognized wherever the rest of the line goes wrong. Shared
// by fuzz_cli and the random test; needs Qt Core.
#include "cli/options.h"
#include "fuzz/invariants.h"

#include <QString>
#include <QStringList>

namespace kpfuzz {

// Words of the command line and values at the edges of its ranges; an
// argument past the table comes from the input.
inline constexpr const char* kCliWords[] = {"read",
                                            "poll",
                                            "param",
                                            "get",
                                            "set",
                                            "address",
                                            "scan",
                                            "all",
                                            "--port",
                                            "--baud",
                                            "--address",
                                            "--timeout",
                                            "--retries",
                                            "--format",
                                            "--verbose",
                                            "--interval",
                                            "--count",
                                            "--bauds",
                                            "--addresses",
                                            "--help",
                                            "-h",
                                            "--version",
                                            "--",
                                            "-",
                                            "json",
                                            "csv",
                                            "text",
                                            "/dev/null",
                                            "COM3",
                                            "com12",
                                            "COM0",
                                            "COM99999",
                                            "COM123456",
                                            "4800",
                                            "9600",
                                            "14400",
                                            "19200",
                                            "1200",
                                            "0",
                                            "1",
                                            "-1",
                                            "5",
                                            "6",
                                            "247",
                                            "248",
                                            "1.5",
                                            "1e2",
                                            "2-5",
                                            "5-2",
                                            "1-247",
                                            "0-3",
                                            "4800,9600",
                                            "9600,",
                                            "x",
                                            "",
                                            "--port=COM3",
                                            "--baud=9600",
                                            "--format=json",
                                            "-v",
                                            "--formatx",
                                            "1.0",
                                            " 1",
                                            "600000",
                                            "600001",
                                            "49",
                                            "50",
                                            "60000",
                                            "60001",
                                            "1000000000",
                                            "100",
                                            "101",
                                            "--timeout=0",
                                            "-5",
                                            "--count=1",
                                            "-hv",
                                            "--help=1",
                                            "2147483648"};

// Program directories: without comm.set, and with a port and rate, a rate
// not in the list, no port, no rate.
class CliDirs {
public:
    CliDirs() {
        // The index of an entry is also the name of its subdirectory and the number an input
        // selects it by, so reordering the entries changes what existing inputs test. A null entry
        // makes a directory without the file, which differs from one with an empty file.
        const char* contents[] = {nullptr, "3,9600\r\n", "3,1234\r\n", "0,9600\r\n", "7\r\n"};
        for (size_t i = 0; i < std::size(contents); ++i) {
            const std::string dir = scratch_.path() + "/" + std::to_string(i);
            std::filesystem::create_directory(dir);
            if (contents[i]) WriteFile(dir + "/comm.set", contents[i]);
            dirs_.push_back(dir);
        }
    }
    // The index wraps, so any number selects a directory: with five of them, 5 gives the first
    // again and 7 the third.
    const std::string& operator[](size_t i) const { return dirs_[i % dirs_.size()]; }

private:
    // Owns the directories on disk: its destructor removes them, so the paths in dirs_ are good
    // only while this object lives.
    ScratchDir scratch_;
    std::vector<std::string> dirs_;
};

inline const CliDirs& ProgramDirs() {
    // Built on the first call and kept until the program exits, so the files are written once
    // rather than for each input, and returned references stay valid between runs.
    static const CliDirs dirs;
    return dirs;
}

// Each argument gets a leading space and quotes, so empty arguments and those with blanks stay
// visible in a failure message.
inline std::string ShowArguments(const QStringList& arguments) {
    std::string text;
    for (const QString& a : arguments)
        text += " " + Quoted(a.toStdString());
    return text;
}

inline bool IsPlainWhole(const std::string& text, int lo, int hi) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() && n >= lo && n <= hi &&
           text == std::to_string(n);
}

// Returns at the first broken rule, and some later rules lean on earlier ones having passed. Most
// rules tie a field to the command: a field the command does not use must still hold its default.
inline std::string CheckOptions(const kpcli::Options& o, const std::string& dir) {
    using kpcli::Command;
    const auto knownBaud = [](int b) { return b == 4800 || b == 9600 || b == 14400 || b == 19200; };
    if (!knownBaud(o.baud)) return "baud " + std::to_string(o.baud);
    if (o.address < 1 || o.address > 249) return "address " + std::to_string(o.address);
    // The addresses: a list of distinct ones within range, the first being address, or a file to read.
    const bool listed =
        o.command == Command::Read || o.command == Command::Poll || o.command == Command::ParamGet;
    // Exactly one of the two must be filled: the comparison is true, and the check fails, when
    // both are empty or both are set.
    if (o.addressSource.empty() == o.addresses.empty()) return "addresses and a source of them";
    if (!o.addressSource.empty() && !listed) return "an address source for " + std::to_string(int(o.command));
    if (o.addresses.size() > 1 && !listed) return "a list of addresses for one sensor";
    // The pairwise search stays short however long the list is: entries already passed are
    // distinct and within 1 to 249, so the 250th at the latest ends the loop with a failure.
    for (size_t i = 0; i < o.addresses.size(); ++i) {
        if (o.addresses[i] < 1 || o.addresses[i] > 249) return "address " + std::to_string(o.addresses[i]);
        for (size_t j = 0; j < i; ++j)
            if (o.addresses[j] == o.addresses[i])
                return "address " + std::to_string(o.addresses[i]) + " twice";
    }
    // The list may be empty here when a source is named instead; address is then held only to its
    // own range.
    if (!o.addresses.empty() && o.addresses.front() != o.address) return "address not the list's first";
    const bool commission = o.command == Command::Commission;
    // Both addresses must be in range for every command. Commissioning also needs them to differ;
    // any other command must keep the defaults 1 and 2, with yes unset.
    if (o.from < 1 || o.from > 249 || o.next < 1 || o.next > 249 || (commission && o.from == o.next) ||
        (!commission && (o.from != 1 || o.next != 2 || o.yes)))
        return "commission " + std::to_string(o.from) + " " + std::to_string(o.next);
    // The conditional covers the whole test: setting an address needs 1 to 249, while any other
    // command must leave 0.
    if (o.command == Command::AddressSet ? o.newAddress < 1 || o.newAddress > 249 : o.newAddress != 0)
        return "new address " + std::to_string(o.newAddress);
    if (o.timeoutMs < 1 || o.timeoutMs > 600000) return "timeout " + std::to_string(o.timeoutMs);
    if (o.retries < 0 || o.retries > 100) return "retries " + std::to_string(o.retries);
    // The word table holds both sides of these limits, such as 49 and 50 or 60000 and 60001, so a
    // limit moved here needs new words there.
    if (o.intervalMs < 50 || o.intervalMs > 60000) return "interval " + std::to_string(o.intervalMs);
    // Zero is accepted for every command; another count only for polling and commissioning.
    if (o.count < 0 || o.count > 1'000'000'000 || (o.count != 0 && o.command != Command::Poll && !commission))
        return "count " + std::to_string(o.count);
    const bool rowed = o.command == Command::ParamGet || o.command == Command::ParamSet;
    // Reading a parameter allows rows -1 to 5 and setting one 0 to 5, so a set must name its row.
    // Other commands must hold exactly -1.
    if (rowed ? o.row < (o.command == Command::ParamGet ? -1 : 0) || o.row > 5 : o.row != -1)
        return "row " + std::to_string(o.row);
    if (o.command != Command::ParamSet && !o.value.empty()) return "a value for no param set";
    if (o.bauds.empty()) return "no rates to scan";
    for (const int b : o.bauds)
        if (!knownBaud(b)) return "scan rate " + std::to_string(b);
    // Either a proper range or the pair 0 and 0, which stands for no range given. A result of 5 to
    // 2 is neither and fails, as does 0 to 3.
    const bool range = o.firstAddress >= 1 && o.firstAddress <= o.lastAddress && o.lastAddress <= 249;
    if (!range && (o.firstAddress != 0 || o.lastAddress != 0))
        return "addresses " + std::to_string(o.firstAddress) + "-" + std::to_string(o.lastAddress);
    if (range && o.command != Command::Scan) return "an address range for no scan";
    // A device, or a port number: from --port COMn any, from comm.set 1 or more.
    // Without --port and with a file of addresses, the file may name the port.
    const bool port = o.device.empty()
                          ? o.comPort >= 1 || (o.comPort == 0 && (o.portGiven || !o.addressSource.empty()))
                          : o.comPort == 0;
    // Only a scan may end up with neither device nor port number when no port was given; any other
    // command needs one, or a file of addresses.
    const bool searchAll = o.command == Command::Scan && !o.portGiven && o.device.empty() && o.comPort == 0;
    // The bounds hold for every case. A device path together with a nonzero port number fails too,
    // because port is then false and searchAll needs an empty device.
    if (o.comPort < 0 || o.comPort > 99999 || !(port || searchAll))
        return "port " + Quoted(o.device) + " COM" + std::to_string(o.comPort);
    if (o.programDir != dir) return "program directory " + Quoted(o.programDir);
    return "";
}

inline std::string CheckCommandLine(const QStringList& arguments, const std::string& dir) {
    const kpcli::Parsed p = kpcli::ParseCommandLine(arguments, dir);
    // Built only when a check fails, so passing runs do not pay for quoting the arguments.
    const auto at = [&] { return "arguments" + ShowArguments(arguments) + ": "; };
    // Help and version come first because they rule out options; the failure fields are not looked
    // at in this case.
    if (p.help || p.version) {
        if (p.options) return at() + "help or version with options";
    } else if (p.options) {
        const std::string why = CheckOptions(*p.options, dir);
        if (!why.empty()) return at() + why;
        // The format is held both beside the options and in them, and the two must agree.
        if (p.options->format != p.format) return at() + "two formats";
    } else {
        const kpcli::Failure& f = p.failure;
        const bool usage = f.exit == kpcli::kExitUsage && f.kind == "usage";
        // A value is refused (7) only for a device address: --address, --from, --next or address set.
        const bool addressGiven = std::any_of(arguments.begin(), arguments.end(),
                                              [](const QString& a) {
                                                  // Matches the bare option or the option with an
                                                  // equals sign, so --address=300 counts but
                                                  // --addresses does not. Position is ignored: the
                                                  // word counts even where it stands as another
                                                  // option's value.
                                                  for (const char* option : {"--address", "--from", "--next"})
                                                      if (a == option || a.startsWith(QString(option) + "="))
                                                          return true;
                                                  return false;
                                              }) ||
                                  (arguments.contains("address") && arguments.contains("set"));
        const bool refused = f.exit == kpcli::kExitRefused && f.kind == "refused" && addressGiven;
        // Either kind of failure must also explain itself with a detail text and leave code unset.
        if (!(usage || refused) || f.detail.empty() || f.code)
            return at() + "failure " + Quoted(f.kind) + " with exit " + std::to_string(f.exit) + ": " +
                   Quoted(f.detail);
    }
    return "";
}

// The line; with front, also the line with --help, and with --version, in front.
inline std::string CheckArguments(const QStringList& arguments, const std::string& dir, bool front) {
    // The line as given is checked in full first; its failure is reported before the variants are
    // tried.
    std::string why = CheckCommandLine(arguments, dir);
    if (!why.empty() || !front) return why;
    for (const char* first : {"--help", "--version"}) {
        QStringList asked = arguments;
        // Index 1 is just behind the program name, so the list must not be empty; CheckCliInput
        // ensures this by starting with a name.
        asked.insert(1, first);
        const kpcli::Parsed p = kpcli::ParseCommandLine(asked, dir);
        // The character after the two dashes tells the options apart: h for help, otherwise
        // version. Options must be absent even if the rest of the line is valid.
        if (!(first[2] == 'h' ? p.help : p.version) || p.options)
            return "arguments" + ShowArguments(asked) + ": " + first + " not recognized";
    }
    return "";
}

// Input: a byte for the program directory (low three bits) and whether the
// line is also tried with --help and with --version in front (bit 3), then
// arguments, each a table word or (a byte from C0h on) that many bytes of
// the input, as UTF-8.
inline std::string CheckCliInput(std::span<const uint8_t> data) {
    ByteReader in(data);
    // An empty input reads as 0 here, which gives the first directory and a line of the program
    // name alone.
    const uint8_t first = in.Byte();
    QStringList arguments{"kp7316-cli"};
    // The limit includes the program name, so at most 23 arguments come from the input.
    while (!in.AtEnd() && arguments.size() < 24) {
        const uint8_t b = in.Byte();
        if (b < 0xC0) {
            // The remainder keeps the index inside the table. Bytes below C0h reach at most 192
            // entries, and a change in the table's size shifts which word a given byte picks.
            arguments << QString::fromUtf8(kCliWords[b % std::size(kCliWords)]);
        } else {
            // C0h gives an empty argument, C3h takes three bytes and FFh 63, or fewer where the
            // input ends. The size is passed on explicitly, so zero bytes stay in the argument.
            const std::string raw = in.Text(b - 0xC0u);
            arguments << QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
        }
    }
    // A first byte of 09h, for example, selects directory 1, with port 3 and rate 9600, and also
    // tries the two variants.
    return CheckArguments(arguments, ProgramDirs()[first & 7], first & 8);
}

} // namespace kpfuzz
