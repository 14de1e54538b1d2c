#include "options.h"

#include "proto/core/commset.h"
#include "proto/core/convert.h"
#include "proto/core/netaddress.h"
#include "proto/sensor/model.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#ifndef KP_VERSION
#define KP_VERSION "unknown"
#endif

namespace kpcli {

namespace {

constexpr int kBauds[] = {4800, 9600, 14400, 19200};
// The window's range for its polling period.
constexpr int kMinIntervalMs = 50, kMaxIntervalMs = 60000;

bool KnownBaud(int baud) {
    for (int b : kBauds)
        if (b == baud) return true;
    return false;
}

// A whole decimal number within lo..hi.
std::optional<int> Whole(const QString& text, int lo, int hi) {
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (!ok || n < lo || n > hi) return std::nullopt;
    return n;
}

// A device address: a whole number within the sensor's range, 1 to 249.
std::optional<Failure> CheckAddress(const std::string& what, const std::string& text, int& into) {
    const std::optional<double> n = kp::ParseNumber(text);
    if (!n) return Refused(what + ": \"" + text + "\" is not a number");
    if (*n != kp::IntegerPart(*n) || *n < kp::kFirstAddress || *n > kp::kLastAddress)
        return Refused(what + ": " + text + " is not a device address (" + std::to_string(kp::kFirstAddress) +
                       " to " + std::to_string(kp::kLastAddress) + ")");
    into = static_cast<int>(*n);
    return std::nullopt;
}

std::optional<Format> FormatNamed(const QString& name) {
    if (name == "text") return Format::Text;
    if (name == "json") return Format::Json;
    if (name == "csv") return Format::Csv;
    return std::nullopt;
}

// A number with a sign, such as -5 or -.5: a value, never an option.
bool NegativeNumber(const QString& arg) {
    static const QRegularExpression number(R"(^-\.?[0-9])");
    return number.match(arg).hasMatch();
}

// QCommandLineParser reads every argument that starts with '-' as options, so
// "param set 4 -5" would end in "Unknown option '5'". The options go first and
// the command's words after a "--", in their order, so that a negative number
// where a word is expected is a value; a value of an option stays with it.
QStringList ValuesAfterOptions(const QStringList& arguments, const QList<QCommandLineOption>& options) {
    QStringList front{arguments.value(0)}, words;
    const auto takesValue = [&](const QString& arg) {
        for (const QCommandLineOption& o : options)
            for (const QString& name : o.names())
                if (!o.valueName().isEmpty() && arg == (name.size() == 1 ? "-" : "--") + name) return true;
        return false;
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == "--") {
            words += arguments.mid(i + 1);
            break;
        }
        if (!arg.startsWith('-') || arg == "-" || NegativeNumber(arg)) {
            words << arg;
            continue;
        }
        front << arg;
        if (takesValue(arg) && i + 1 < arguments.size()) front << arguments[++i];
    }
    return front + QStringList{"--"} + words;
}

} // namespace

Parsed ParseCommandLine(const QStringList& arguments, const std::string& programDir) {
    Parsed out;
    QCommandLineParser parser;
    const QCommandLineOption help({"h", "help"}, "");
    const QCommandLineOption version("version", "");
    const QCommandLineOption port("port", "", "DEV");
    const QCommandLineOption baud("baud", "", "N");
    const QCommandLineOption address("address", "", "A");
    const QCommandLineOption timeout("timeout", "", "MS");
    const QCommandLineOption retries("retries", "", "N");
    const QCommandLineOption format("format", "", "FORMAT");
    const QCommandLineOption verbose("verbose", "");
    const QCommandLineOption strictTiming("strict-timing", "");
    const QCommandLineOption interval("interval", "", "MS");
    const QCommandLineOption count("count", "", "N");
    const QCommandLineOption bauds("bauds", "", "LIST");
    const QCommandLineOption addresses("addresses", "", "FIRST-LAST");
    const QList<QCommandLineOption> all{help,   version, port,         baud,     address, timeout, retries,
                                        format, verbose, strictTiming, interval, count,   bauds,   addresses};
    parser.addOptions(all);
    const bool parsed = parser.parse(ValuesAfterOptions(arguments, all));

    out.help = parser.isSet(help);
    out.version = parser.isSet(version);
    if (out.help || out.version) return out;
    const auto fail = [&](Failure f) {
        out.failure = std::move(f);
        return out;
    };

    // The format first, so that every later failure is told in it.
    if (parser.isSet(format)) {
        const std::optional<Format> f = FormatNamed(parser.value(format));
        if (!f)
            return fail(
                Usage("--format: \"" + parser.value(format).toStdString() + "\" is not text, json or csv"));
        out.format = *f;
    }
    if (!parsed) return fail(Usage(parser.errorText().toStdString()));

    Options o;
    std::string newAddressText;
    o.format = out.format;
    o.programDir = programDir;
    o.verbose = parser.isSet(verbose);
    o.strictTiming = parser.isSet(strictTiming);

    // The command and its arguments.
    QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return fail(Usage("no command: read, poll, param get|set, address get|set (see --help)"));
    const QString command = words.takeFirst();
    const auto expect = [&](int n, const char* form) -> std::optional<Failure> {
        if (words.size() != n) return Usage(std::string("usage: kp7316-cli [OPTIONS] ") + form);
        return std::nullopt;
    };
    const auto rowOf = [&](const QString& text, bool allowAll) -> std::optional<int> {
        if (allowAll && text == "all") return -1;
        return Whole(text, 0, kRows - 1);
    };
    if (command == "read" || command == "poll") {
        o.command = command == "read" ? Command::Read : Command::Poll;
        if (auto f = expect(0, command == "read" ? "read" : "poll [--interval MS] [--count N]"))
            return fail(*f);
    } else if (command == "param" && !words.isEmpty() && words[0] == "get") {
        words.removeFirst();
        o.command = Command::ParamGet;
        if (auto f = expect(1, "param get ROW|all")) return fail(*f);
        const std::optional<int> row = rowOf(words[0], true);
        if (!row)
            return fail(Usage("param get: ROW is 0 to 5 or all, not \"" + words[0].toStdString() + "\""));
        o.row = *row;
    } else if (command == "param" && !words.isEmpty() && words[0] == "set") {
        words.removeFirst();
        o.command = Command::ParamSet;
        if (auto f = expect(2, "param set ROW VALUE")) return fail(*f);
        const std::optional<int> row = rowOf(words[0], false);
        if (!row) return fail(Usage("param set: ROW is 0 to 5, not \"" + words[0].toStdString() + "\""));
        o.row = *row;
        o.value = words[1].toStdString();
    } else if (command == "address" && !words.isEmpty() && words[0] == "get") {
        words.removeFirst();
        o.command = Command::AddressGet;
        if (auto f = expect(0, "address get")) return fail(*f);
    } else if (command == "address" && !words.isEmpty() && words[0] == "set") {
        words.removeFirst();
        o.command = Command::AddressSet;
        if (auto f = expect(1, "address set NEW")) return fail(*f);
        newAddressText = words[0].toStdString();
    } else if (command == "scan") {
        o.command = Command::Scan;
        o.timeoutMs = 100; // a probe waits for the reply of a sensor that is there, not for a slow one
        if (auto f = expect(0, "scan [--bauds LIST] [--addresses FIRST-LAST]")) return fail(*f);
    } else {
        std::string all = command.toStdString();
        if (!words.isEmpty()) all += " " + words.join(' ').toStdString();
        return fail(
            Usage("unknown command \"" + all + "\": read, poll, param get|set, address get|set, scan"));
    }

    // The options of the command line itself.
    const auto number = [&](const QCommandLineOption& option, int lo, int hi,
                            int& into) -> std::optional<Failure> {
        if (!parser.isSet(option)) return std::nullopt;
        const std::optional<int> n = Whole(parser.value(option), lo, hi);
        if (!n)
            return Usage("--" + option.names().first().toStdString() + ": \"" +
                         parser.value(option).toStdString() + "\" is not a whole number from " +
                         std::to_string(lo) + " to " + std::to_string(hi));
        into = *n;
        return std::nullopt;
    };
    if (auto f = number(timeout, 1, 600000, o.timeoutMs)) return fail(*f);
    if (auto f = number(retries, 0, 100, o.retries)) return fail(*f);
    if (auto f = number(interval, kMinIntervalMs, kMaxIntervalMs, o.intervalMs)) return fail(*f);
    if (auto f = number(count, 1, 1'000'000'000, o.count)) return fail(*f);
    if (o.command != Command::Poll && (parser.isSet(interval) || parser.isSet(count)))
        return fail(Usage("--interval and --count are options of poll"));
    if (o.command != Command::Scan && (parser.isSet(bauds) || parser.isSet(addresses)))
        return fail(Usage("--bauds and --addresses are options of scan"));
    if (parser.isSet(bauds)) {
        o.bauds.clear();
        for (const QString& item : parser.value(bauds).split(',')) {
            const std::optional<int> b = Whole(item, 1, 1'000'000);
            if (!b || !KnownBaud(*b))
                return fail(
                    Usage("--bauds: \"" + item.toStdString() + "\" is not 4800, 9600, 14400 or 19200"));
            o.bauds.push_back(*b);
        }
    }
    if (parser.isSet(addresses)) {
        const QStringList range = parser.value(addresses).split('-');
        const std::optional<int> first = Whole(range.value(0), kp::kFirstAddress, kp::kLastAddress);
        const std::optional<int> last =
            range.size() == 2 ? Whole(range[1], kp::kFirstAddress, kp::kLastAddress) : first;
        if (range.size() > 2 || !first || !last || *last < *first)
            return fail(Usage("--addresses: \"" + parser.value(addresses).toStdString() +
                              "\" is not FIRST-LAST within 1-249"));
        o.firstAddress = *first;
        o.lastAddress = *last;
    }
    if (parser.isSet(baud)) {
        const std::optional<int> b = Whole(parser.value(baud), 1, 1'000'000);
        if (!b || !KnownBaud(*b))
            return fail(Usage("--baud: \"" + parser.value(baud).toStdString() +
                              "\" is not 4800, 9600, 14400 or 19200"));
        o.baud = *b;
    }

    // The port: given, or the one saved in comm.set with its rate; a scan
    // without --port searches every port that exists.
    o.portGiven = parser.isSet(port);
    if (o.command == Command::Scan && !o.portGiven) {
    } else if (parser.isSet(port)) {
        const QString name = parser.value(port);
        static const QRegularExpression com("^COM([0-9]{1,5})$", QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = com.match(name);
        if (m.hasMatch()) {
            o.comPort = m.captured(1).toInt();
        } else if (name.isEmpty()) {
            return fail(Usage("--port: no device given"));
        } else if (kp::IsNetworkName(name.toStdString())) {
            // A gateway: checked here, so that a malformed URL is a usage error.
            std::string why;
            const std::optional<kp::NetAddress> a = kp::ParseNetAddress(name.toStdString(), &why);
            if (!a) return fail(Usage("--port: " + name.toStdString() + ": " + why));
            o.device = a->Url();
        } else {
            o.device = name.toStdString();
        }
    } else {
        const std::string path = kp::CommSetPath(programDir);
        const kp::CommSettings saved = kp::ReadCommSet(path);
        if (saved.CommNum < 1) return fail(Usage("no --port given, and " + path + " names no port"));
        o.comPort = saved.CommNum;
        if (!parser.isSet(baud)) {
            // No rate, as in a file that is missing one, is 9600 as in the window.
            o.baud = saved.CommRate == 0 ? 9600 : saved.CommRate;
            if (!KnownBaud(o.baud))
                return fail(Usage(path + " gives the baud rate " + std::to_string(saved.CommRate) +
                                  ", not 4800, 9600, 14400 or 19200: give --baud"));
        }
    }

    // Values that would go to the sensor.
    if (parser.isSet(address))
        if (auto f = CheckAddress("--address", parser.value(address).toStdString(), o.address))
            return fail(*f);
    if (o.command == Command::AddressSet)
        if (auto f = CheckAddress("the new address", newAddressText, o.newAddress)) return fail(*f);

    out.options = std::move(o);
    return out;
}

std::string HelpText() {
    return "kp7316-cli " KP_VERSION "\n"
           "usage: kp7316-cli [OPTIONS] COMMAND [ARGS]\n"
           "Talks Modbus RTU to the KP7316 illuminance, temperature and humidity sensor on a serial line:\n"
           "data on standard output, messages on standard error. Needs no display.\n"
           "\n"
           "Commands:\n"
           "  read                  one measurement: illuminance, temperature and humidity\n"
           "  poll [--interval MS] [--count N]\n"
           "                        a measurement every MS ms (default 1000, 50 to 60000), one line each as\n"
           "                        it comes, N times or until Ctrl-C; then a summary on standard error\n"
           "                        that says how many requests were answered\n"
           "  param get ROW|all     a configuration value, or all six: 0 light scaling factor, 1 "
           "communication\n"
           "                        mode, 2 upload interval, 3 illuminance, 4 temperature and 5 humidity\n"
           "                        correction (each record also has the window's label, e.g. 光照缩放系数)\n"
           "  param set ROW VALUE   writes one, as the tool does (row 0 a factor such as 1.25; row 3 takes\n"
           "                        1, 2, 4 or 8); a negative number is a value: param set 4 -5\n"
           "  address get           asks the sensor on the line for its device address\n"
           "  address set NEW       moves the sensor from --address to NEW, then reads a measurement at\n"
           "                        NEW to confirm that it answers there\n"
           "  scan [--bauds LIST] [--addresses FIRST-LAST]\n"
           "                        searches for sensors: on --port, or on every port that exists (COM1 to\n"
           "                        COM16 and the COMn entries), at each rate of LIST (default\n"
           "                        4800,9600,14400,19200) with the address query, and with --addresses\n"
           "                        also a measurement read at each address of the range; one record a\n"
           "                        sensor found; --timeout is the wait of each probe (default 100);\n"
           "                        over a gateway once (no rates) and always reading each address\n"
           "\n"
           "Options:\n"
           "  --port DEV      a device such as /dev/ttyUSB0, or a port name COMn as the tool maps it\n"
           "                  (an entry COMn in the program's directory, then in the configuration\n"
           "                  directory, then the fixed rule). Without it: the port saved in comm.set\n"
           "  --port tcp://HOST:PORT\n"
           "                  a gateway that passes RTU frames through (RTU over TCP)\n"
           "  --port modbus-tcp://HOST[:PORT]\n"
           "                  a gateway that speaks Modbus TCP (port 502 unless given; the unit id is\n"
           "                  the device address). A COMn entry may be a text file holding such a URL.\n"
           "                  Over a gateway --baud and --bauds do not apply; a lost connection is made\n"
           "                  again at the next request (connecting waits up to 3 s)\n"
           "  --baud N        4800, 9600, 14400 or 19200 (default 9600; without --port the rate saved\n"
           "                  in comm.set, 9600 when it has none; a saved rate not in the list needs "
           "--baud)\n"
           "  --address A     the device address, 1 to 249 (default 1)\n"
           "  --timeout MS    how long to wait for a reply, 1 to 600000 (default 500)\n"
           "  --retries N     send a request that failed up to N times more (default 0, at most 100); an\n"
           "                  exception reply is an answer and is not repeated\n"
           "  --format F      text (default), json (one object a line) or csv (a header, then rows);\n"
           "                  each json object and csv row has the local time with milliseconds and\n"
           "                  its offset (\"time\", the first column), e.g. 2026-12-31T09:15:02.123+01:00\n"
           "  --verbose       each frame sent and received, in hex, on standard error; over Modbus TCP\n"
           "                  also each ADU with its MBAP header (transaction id, length, unit id)\n"
           "  --strict-timing a reply whose bytes pause for more than 1.5 characters fails (status 6);\n"
           "                  without it that is only a warning (USB adapters deliver in bursts)\n"
           "  --help          this text\n"
           "  --version       the version\n"
           "\n"
           "Readings are numbers: illuminance in lux, temperature in degrees Celsius and humidity in %RH,\n"
           "from hundredths, a register above 20000 being negative. A temperature or humidity register of\n"
           "65535 is the sensor's \"no valid reading\": null in json with \"invalid\":[KEYS], an empty "
           "field\n"
           "in csv with invalid in the error column, \"invalid\" in text.\n"
           "\n"
           "In json, a failure is an object {\"error\":KIND,\"detail\":TEXT} (an exception adds \"code\" "
           "and\n"
           "\"meaning\"); KIND is timeout, incomplete, crc, exception, wrong_address, wrong_function,\n"
           "wrong_byte_count, extra_bytes, char_gap, wrong_transaction, connection, port, usage or\n"
           "refused. In csv a failed exchange is a "
           "row with "
           "the columns error\n"
           "and detail filled.\n"
           "\n"
           "Exit status:\n"
           "  0    success; poll: at least one request got a good reply, after its count or Ctrl-C\n"
           "  1    a write to standard output failed (a full disk, a closed pipe); killed by SIGPIPE\n"
           "       instead, the shell says 141\n"
           "  2    usage: an unknown option or command, a bad option value, a baud rate not in the list\n"
           "  3    the port cannot be opened (absent, no permission, held by another program, not a\n"
           "       serial device), or it went away\n"
           "  4    timeout: no reply; poll: no good reply at all (else the last failure's status, 5 or 6);\n"
           "       scan: no sensor answered; over a gateway also: the connection closed before the reply,\n"
           "       or could not be made again (poll goes on and connects again)\n"
           "  5    an exception reply (its code and meaning are shown)\n"
           "  6    a CRC error or a malformed reply (incomplete, wrong address, function or byte count,\n"
           "       extra bytes, a Modbus TCP transaction id that is not the request's; with\n"
           "       --strict-timing, a pause within the reply)\n"
           "  7    a refused value: a device address not 1 to 249, a parameter value that cannot be sent\n"
           "  8    read: the sensor answered, but a reading is not valid (65535); poll counts these\n"
           "  130  interrupted by Ctrl-C, in any command but poll\n"
           "\n"
           "comm.set is the tool's: in the program's directory when it is there or the directory is\n"
           "writable, otherwise (as for /usr/bin) in $XDG_CONFIG_HOME/kp7316, by default ~/.config/kp7316.\n"
           "\n"
           "param get all stops at the first row that fails. More in kp7316-cli(1).\n";
}

} // namespace kpcli
