/*
 * Turns the program's arguments into an Options value, or into a Failure that carries the message
 * to show. ParseCommandLine reorders the arguments, then settles the output format, the command
 * and its words, the options that go with that command, the port and rate, and last the device
 * addresses. When addresses come from a file or standard input it only notes the source;
 * ResolveAddresses has to run afterwards to read it, and may then replace the port and rate that
 * parsing left. The Check functions fill their output parameter and return nullopt when the text
 * is accepted.
 */
#include "options.h"

#include "serve/config.h"

#include "link/serial/portcheck.h"
#include "link/serial/portname.h"
#include "proto/core/commset.h"
#include "proto/core/convert.h"
#include "proto/core/netaddress.h"
#include "proto/sensor/addresses.h"
#include "proto/sensor/model.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdio>
#include <set>

#ifndef KP_VERSION
// Used when the build defines no version. The value has to be a string literal, because HelpText
// joins it to the literals next to it at compile time; a macro that expands to a variable or a
// bare number would not build there.
#define KP_VERSION "unknown"
#endif

namespace kpcli {

namespace {

// The one list that decides which rates are accepted, whether typed, saved in comm.set or named by
// a record. The messages and the help text spell the four rates out by hand, so a rate added here
// has to be added to those texts too.
constexpr int kBauds[] = {4800, 9600, 14400, 19200};

// A plain search of kBauds. CheckBaud, the --bauds list, the rate saved in comm.set and the rate
// taken from address records all go through it.
bool KnownBaud(int baud) {
    for (int b : kBauds)
        if (b == baud) return true;
    return false;
}

// A whole decimal number within lo..hi.
std::optional<int> Whole(const QString& text, int lo, int hi) {
    // QString::toInt clears ok for empty text, trailing letters, a fraction such as 2.5 and a
    // number too large for an int, so those cases give nullopt just as a number outside lo..hi
    // does. The explicit base 10 keeps 0x10 from being read as hexadecimal and 010 from being read
    // as octal.
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (!ok || n < lo || n > hi) return std::nullopt;
    return n;
}

// Built from the same constants that the address checks compare with, so the messages follow a
// change of the range. The --addresses message and the help text have 1 and 249 written out
// instead.
std::string Range() {
    return std::to_string(kp::kFirstAddress) + " to " + std::to_string(kp::kLastAddress);
}

// A device address: a whole number within the sensor's range, 1 to 249.
std::optional<Failure> CheckAddress(const std::string& what, const std::string& text, int& into) {
    // The text is read as a number first, so that a word and a number outside the range get
    // different messages. Both are refusals rather than usage errors, which the help text lists
    // under separate exit statuses (7 and 2).
    const std::optional<double> n = kp::ParseNumber(text);
    if (!n) return Refused(what + ": \"" + text + "\" is not a number");
    // Compared as a double before the cast below: a number too large for an int is refused here
    // instead of being cast to a type that cannot hold it. 2.5 fails because its integer part is
    // 2, and 0 and 250 fail on the range.
    if (*n != kp::IntegerPart(*n) || *n < kp::kFirstAddress || *n > kp::kLastAddress)
        return Refused(what + ": " + text + " is not a device address (" + Range() + ")");
    into = static_cast<int>(*n);
    return std::nullopt;
}

// Names a command in the message that refuses a list of addresses. The switch has no default, so a
// compiler can warn when a new Command is left out; Serve leaves the switch and gets its name from
// the last line, which also gives every path a return value.
const char* CommandName(Command c) {
    switch (c) {
    case Command::Read:
        return "read";
    case Command::Poll:
        return "poll";
    case Command::ParamGet:
        return "param get";
    case Command::ParamSet:
        return "param set";
    case Command::AddressGet:
        return "address get";
    case Command::AddressSet:
        return "address set";
    case Command::Scan:
        return "scan";
    case Command::Commission:
        return "commission";
    case Command::Serve:
        break;
    }
    return "serve";
}

// The comparison is exact, including case: JSON in capitals gives nullopt, and the caller turns
// that into a usage error.
std::optional<Format> FormatNamed(const QString& name) {
    if (name == "text") return Format::Text;
    if (name == "json") return Format::Json;
    if (name == "csv") return Format::Csv;
    return std::nullopt;
}

// A number with a sign, such as -5 or -.5: a value, never an option.
bool NegativeNumber(const QString& arg) {
    // Only the start is tested: a minus, perhaps a point, then one digit. An argument such as -5x
    // therefore also counts as a word, and it is left to the check of that word to turn it down,
    // where the parser would have complained about an unknown option.
    static const QRegularExpression number(R"(^-\.?[0-9])");
    return number.match(arg).hasMatch();
}

// QCommandLineParser reads every argument that starts with '-' as options, so
// "param set 4 -5" would end in "Unknown option '5'". The options go first and
// the command's words after a "--", in their order, so that a negative number
// where a word is expected is a value; a value of an option stays with it.
QStringList ValuesAfterOptions(const QStringList& arguments, const QList<QCommandLineOption>& options) {
    // The program name stays in front because QCommandLineParser skips the first element. Example:
    // "kp7316-cli param set 4 -5 --address 7" gives the front part "kp7316-cli --address 7" and
    // the words "param set 4 -5", and the parser gets them joined by "--". value(0) gives an empty
    // string for an empty list, where operator[] would be out of range.
    QStringList front{arguments.value(0)}, words;
    // Tells whether the argument after this one belongs to it. An option has a value exactly when
    // it was declared with a value name, so a new option needs one for its value to stay beside
    // it. The form --port=DEV does not equal a bare name and gives false, which is right because
    // its value is already inside the argument.
    const auto takesValue = [&](const QString& arg) {
        for (const QCommandLineOption& o : options)
            for (const QString& name : o.names())
                if (!o.valueName().isEmpty() && arg == (name.size() == 1 ? "-" : "--") + name) return true;
        return false;
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // What follows a "--" typed by the user is all words, even if it looks like an option. The
        // typed "--" itself is dropped, since one is put in at the end anyway.
        if (arg == "--") {
            words += arguments.mid(i + 1);
            break;
        }
        // A lone "-" reaches this test only where no option is waiting for a value; in "--address
        // -" it has already been taken together with --address below, and so still means standard
        // input.
        if (!arg.startsWith('-') || arg == "-" || NegativeNumber(arg)) {
            words << arg;
            continue;
        }
        front << arg;
        // Takes the value along whatever it looks like, and the ++i keeps the loop from sorting it
        // a second time. In "--interval -5" the -5 stays the value of --interval, to be refused by
        // the range check instead of becoming a word of the command.
        if (takesValue(arg) && i + 1 < arguments.size()) front << arguments[++i];
    }
    return front + QStringList{"--"} + words;
}

} // namespace

// Accepts a list such as 1,2,5-8 and replaces the content of into; on failure into is left as it
// was. Each message starts with what and a colon, and ReadListed cuts that prefix off to put a
// line number in its place, so the two have to change together.
std::optional<Failure> CheckAddressList(const std::string& what, const std::string& text,
                                        std::vector<int>& into) {
    const kp::AddressList list = kp::ParseAddressList(text);
    if (list.Ok()) {
        into = kp::Distinct(list.addresses);
        return std::nullopt;
    }
    // A list that is not Ok carries its error, so the dereference is valid here. Descending is the
    // kind that leaves the switch: an item such as 8-5 ends in the last return.
    const kp::AddressListError& e = *list.error;
    switch (e.kind) {
    case kp::AddressListError::Empty:
        return Refused(what + ": \"" + text + "\" has an empty item (a list is 1,2,5-8)");
    case kp::AddressListError::NotANumber:
        return Refused(what + ": \"" + e.item + "\" is not a number");
    case kp::AddressListError::NotAnAddress:
        return Refused(what + ": " + e.item + " is not a device address (" + Range() + ")");
    case kp::AddressListError::Descending:
        break;
    }
    return Refused(what + ": " + e.item + " is not a range (its first address comes first)");
}

// Sorts the text into one of two results: COMn sets comPort and leaves device empty, anything else
// sets device and leaves comPort 0. Whether a device exists is not looked at here.
// ResolveAddresses tells the two forms apart by the same rule, an empty device meaning that
// comPort counts.
std::optional<Failure> CheckPort(const std::string& what, const std::string& text, std::string& device,
                                 int& comPort) {
    // Case does not matter, so com3 is port 3. At most five digits keeps toInt well inside an int;
    // a longer number does not match and is taken as a device name. The same pattern stands in
    // DeviceOf and in ResolveAddresses and has to stay equal in all three, or a port would be read
    // one way from --port and another way from a record.
    static const QRegularExpression com("^COM([0-9]{1,5})$", QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(QString::fromStdString(text));
    // Both outputs are reset before any case is chosen, so that a value left from before cannot
    // stand beside the new one. After a failure they are therefore empty, unlike in the other
    // Check functions, which leave their output alone.
    device.clear();
    comPort = 0;
    if (m.hasMatch()) {
        comPort = m.captured(1).toInt();
    } else if (text.empty()) {
        return Usage(what + ": no device given");
    } else if (kp::IsNetworkName(text)) {
        // A gateway: checked here, so that a malformed URL is a usage error.
        std::string why;
        const std::optional<kp::NetAddress> a = kp::ParseNetAddress(text, &why);
        if (!a) return Usage(what + ": " + text + ": " + why);
        // The address is stored as the parsed form writes it, not as it was typed, so later code
        // gets one spelling.
        device = a->Url();
    } else {
        device = text;
    }
    return std::nullopt;
}

// The limits given to Whole only bound the number; KnownBaud decides. 9600 passes both, 38400
// passes the first and is turned down by the second, with the same message as text that is no
// number at all.
std::optional<Failure> CheckBaud(const std::string& what, const std::string& text, int& into) {
    const std::optional<int> b = Whole(QString::fromStdString(text), 1, 1'000'000);
    if (!b || !KnownBaud(*b)) return Usage(what + ": \"" + text + "\" is not 4800, 9600, 14400 or 19200");
    into = *b;
    return std::nullopt;
}

// Both limits are inclusive. On failure into keeps its value, and the message names the range, so
// callers need no text of their own.
std::optional<Failure> CheckWhole(const std::string& what, const std::string& text, int lo, int hi,
                                  int& into) {
    const std::optional<int> n = Whole(QString::fromStdString(text), lo, hi);
    if (!n)
        return Usage(what + ": \"" + text + "\" is not a whole number from " + std::to_string(lo) + " to " +
                     std::to_string(hi));
    into = *n;
    return std::nullopt;
}

// Returns one of three results: help or version set, a failure, or complete options. The steps run
// in a fixed order because later ones lean on earlier ones: the command decides which options are
// allowed and may change a default, and the choice of port decides whether comm.set is read. The
// first problem found is the one reported.
Parsed ParseCommandLine(const QStringList& arguments, const std::string& programDir) {
    Parsed out;
    QCommandLineParser parser;
    // The descriptions are empty because HelpText supplies the help. The third argument is what
    // marks an option as taking a value, both for the parser and for ValuesAfterOptions.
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
    const QCommandLineOption from("from", "", "A");
    const QCommandLineOption next("next", "", "A");
    const QCommandLineOption yes("yes", "");
    const QCommandLineOption config("config", "", "FILE");
    const QCommandLineOption metrics("metrics", "", "HOST:PORT");
    const QCommandLineOption mqtt("mqtt", "", "URL");
    const QCommandLineOption mqttPasswordFile("mqtt-password-file", "", "FILE");
    // Every option has to be in this list: it is what the parser knows, and what
    // ValuesAfterOptions searches to keep a value beside its option. The order has no meaning.
    const QList<QCommandLineOption> all{
        help,   version, port,         baud,     address, timeout, retries,
        format, verbose, strictTiming, interval, count,   bauds,   addresses,
        from,   next,    yes,          config,   metrics, mqtt,    mqttPasswordFile};
    parser.addOptions(all);
    // parse only reports success or failure, where process would print a message and end the
    // program by itself. The result is kept and looked at further down, so that --help and
    // --version still work beside an unknown option.
    const bool parsed = parser.parse(ValuesAfterOptions(arguments, all));

    out.help = parser.isSet(help);
    out.version = parser.isSet(version);
    if (out.help || out.version) return out;
    // Stores the failure and returns a copy of out, with options still unset. The format is
    // already in out once it has been accepted, so the caller can tell the failure in the form
    // that was asked for.
    const auto fail = [&](Failure f) {
        out.failure = std::move(f);
        return out;
    };

    // The format first, so that every later failure is told in it.
    if (parser.isSet(format)) {
        // This comes before the parser's own error: with both a bad --format and an unknown
        // option, the format is what gets reported.
        const std::optional<Format> f = FormatNamed(parser.value(format));
        if (!f)
            return fail(
                Usage("--format: \"" + parser.value(format).toStdString() + "\" is not text, json or csv"));
        out.format = *f;
    }
    if (!parsed) return fail(Usage(parser.errorText().toStdString()));

    // Filled step by step and moved into the result only at the very end, so a caller does not see
    // options that passed just some of the checks.
    Options o;
    // The word of "address set" waits here as text until the options and the port have been
    // checked; CheckAddress reads it near the end.
    std::string newAddressText;
    o.format = out.format;
    o.programDir = programDir;
    o.verbose = parser.isSet(verbose);
    o.strictTiming = parser.isSet(strictTiming);

    // The command and its arguments.
    QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return fail(Usage(
            "no command: read, poll, param get|set, address get|set, scan, commission, serve (see --help)"));
    const QString command = words.takeFirst();
    // Counts the words still left. The branches for param and address remove get or set first, so
    // n covers the arguments alone: "param set 4 -5" leaves 4 and -5, which is the 2 that form
    // expects.
    const auto expect = [&](int n, const char* form) -> std::optional<Failure> {
        if (words.size() != n) return Usage(std::string("usage: kp7316-cli [OPTIONS] ") + form);
        return std::nullopt;
    };
    // -1 stands for all six rows and comes only from the word all, since Whole accepts nothing
    // below 0. Only param get passes allowAll; for param set the word all is just a bad row.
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
        // Kept as typed: only the row is checked in this function. "param set 4 -5" gives row 4
        // and the text "-5".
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
        // Set before --timeout is read further down, which then replaces it; the other way round,
        // a scan would ignore the option.
        o.timeoutMs = 100; // a probe waits for the reply of a sensor that is there, not for a slow one
        if (auto f = expect(0, "scan [--bauds LIST] [--addresses FIRST-LAST]")) return fail(*f);
    } else if (command == "commission") {
        o.command = Command::Commission;
        if (auto f = expect(0, "commission [--from A] [--next A] [--count N] [--yes]")) return fail(*f);
    } else if (command == "serve") {
        o.command = Command::Serve;
        if (auto f = expect(0, "serve [--config FILE] [--metrics HOST:PORT] [--mqtt URL]")) return fail(*f);
    } else {
        std::string all = command.toStdString();
        if (!words.isEmpty()) all += " " + words.join(' ').toStdString();
        return fail(Usage("unknown command \"" + all +
                          "\": read, poll, param get|set, address get|set, scan, commission, serve"));
    }

    // The options of the command line itself.
    const auto number = [&](const QCommandLineOption& option, int lo, int hi,
                            int& into) -> std::optional<Failure> {
        // An option that is not given leaves into alone, so the default of Options stays, or the
        // value the command has set above.
        if (!parser.isSet(option)) return std::nullopt;
        return CheckWhole("--" + option.names().first().toStdString(), parser.value(option).toStdString(), lo,
                          hi, into);
    };
    if (auto f = number(timeout, kMinTimeoutMs, kMaxTimeoutMs, o.timeoutMs)) return fail(*f);
    // The number alone cannot tell a default from the same value typed by the user, so it is noted
    // separately that the option was given; the same goes for the interval.
    o.timeoutGiven = parser.isSet(timeout);
    o.intervalGiven = parser.isSet(interval);
    if (auto f = number(retries, 0, 100, o.retries)) return fail(*f);
    if (auto f = number(interval, kMinIntervalMs, kMaxIntervalMs, o.intervalMs)) return fail(*f);
    if (auto f = number(count, 1, 1'000'000'000, o.count)) return fail(*f);
    // From here on, options that belong to another command are refused rather than ignored, so
    // that a mistyped command line does not run with part of it dropped. The value ranges were
    // checked just before, so "read --count 0" is told about the range and not about the command.
    if (o.command != Command::Poll && o.command != Command::Serve && parser.isSet(interval))
        return fail(Usage("--interval is one of the options of poll and serve"));
    const bool serveOutputs =
        parser.isSet(config) || parser.isSet(metrics) || parser.isSet(mqtt) || parser.isSet(mqttPasswordFile);
    if (o.command != Command::Serve && serveOutputs)
        return fail(Usage("--config, --metrics, --mqtt and --mqtt-password-file are options of serve"));
    if (o.command == Command::Serve &&
        (parser.isSet(retries) || parser.isSet(strictTiming) || parser.isSet(format)))
        return fail(
            Usage("serve takes no --retries, --strict-timing or --format: it polls on, and logs in words"));
    // An option that was not given has an empty value, so empty means "not given" in these fields.
    // That is why an empty file name typed by the user has to be caught here with isSet; later it
    // could not be told apart. The checks of the metrics address and the MQTT URL run in both
    // cases.
    if (o.command == Command::Serve) {
        o.configPath = parser.value(config).toStdString();
        o.metrics = parser.value(metrics).toStdString();
        o.mqtt = parser.value(mqtt).toStdString();
        o.mqttPasswordFile = parser.value(mqttPasswordFile).toStdString();
        if (parser.isSet(config) && o.configPath.empty()) return fail(Usage("--config: no file given"));
        if (parser.isSet(mqttPasswordFile) && o.mqttPasswordFile.empty())
            return fail(Usage("--mqtt-password-file: no file given"));
        if (auto f = kpserve::CheckMetricsAddress("--metrics", o.metrics)) return fail(*f);
        if (auto f = kpserve::CheckMqttUrl("--mqtt", o.mqtt)) return fail(*f);
    }
    if (o.command != Command::Poll && o.command != Command::Commission && parser.isSet(count))
        return fail(Usage("--count is one of the options of poll and commission"));
    if (o.command != Command::Commission && (parser.isSet(from) || parser.isSet(next) || parser.isSet(yes)))
        return fail(Usage("--from, --next and --yes are options of commission"));
    if (o.command == Command::Commission && parser.isSet(address))
        return fail(Usage("commission takes --from and --next, not --address"));
    if (o.command != Command::Scan && (parser.isSet(bauds) || parser.isSet(addresses)))
        return fail(Usage("--bauds and --addresses are options of scan"));
    // The list replaces the default rates instead of adding to them. 4800,19200 leaves just those
    // two, in that order. An empty item, as in 4800,,9600 or an empty value, is no number and
    // fails.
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
    // A single number is a range of one: 10 gives 10 to 10, and 5-8 gives 5 to 8. 8-5 fails on the
    // order, 1-2-3 on its three parts, and -5 because the part before the minus is empty.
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
    // ResolveAddresses needs to know this: a rate given here wins over the rates in the records,
    // while a rate from comm.set or the default gives way to them.
    o.baudGiven = parser.isSet(baud);
    if (parser.isSet(baud))
        if (auto f = CheckBaud("--baud", parser.value(baud).toStdString(), o.baud)) return fail(*f);

    // The port: given, or the one saved in comm.set with its rate; a scan
    // without --port searches every port that exists.
    o.portGiven = parser.isSet(port);
    // Addresses from a file or standard input: the port and the rate may come with them.
    const QString addressText = parser.isSet(address) ? parser.value(address) : QString();
    // The two forms of a source: "-" for standard input and "@" followed by a file name. An option
    // that was not given has empty text and is neither.
    const bool fromSource = addressText == "-" || addressText.startsWith('@');
    if (fromSource) {
        if (o.command != Command::Read && o.command != Command::Poll && o.command != Command::ParamGet &&
            o.command != Command::Serve)
            return fail(Usage("--address @FILE and - are for read, poll, param get and serve"));
        if (addressText == "@") return fail(Usage("--address @FILE: no file given"));
        o.addressSource = addressText == "-" ? "-" : addressText.mid(1).toStdString();
        // Empties the default list, so the addresses stay empty until ResolveAddresses has read
        // the source. Code that uses them has to call it first; parsing itself does not touch the
        // file or standard input.
        o.addresses.clear();
    }
    // With --config and no --port there is no line on the command line that an address or a rate
    // could belong to.
    if (o.command == Command::Serve && parser.isSet(config) && !o.portGiven &&
        (parser.isSet(address) || parser.isSet(baud)))
        return fail(
            Usage("serve --config: --address and --baud go with --port (the file's lines have their own)"));
    // Scan and serve with a configuration file are the two cases that may go on without a port;
    // device and comPort then keep their defaults, and comm.set is not read.
    if ((o.command == Command::Scan || (o.command == Command::Serve && parser.isSet(config))) &&
        !o.portGiven) {
        // A search of every port; a configuration file that names its own lines.
    } else if (parser.isSet(port)) {
        if (auto f = CheckPort("--port", parser.value(port).toStdString(), o.device, o.comPort))
            return fail(*f);
    } else {
        const std::string path = kp::CommSetPath(programDir);
        const kp::CommSettings saved = kp::ReadCommSet(path);
        // A file of addresses may name the port; ResolveAddresses says when nothing does.
        if (saved.CommNum < 1 && !fromSource)
            return fail(Usage("no --port given, and " + path + " names no port"));
        o.comPort = saved.CommNum;
        // --baud wins over the saved rate. baudGiven stays false in this branch, so records that
        // name a rate can still replace the saved one.
        if (!parser.isSet(baud)) {
            // No rate, as in a file that is missing one, is 9600 as in the window.
            o.baud = saved.CommRate == 0 ? 9600 : saved.CommRate;
            // A saved rate outside the list is not rounded or replaced: 38400 stops here with the
            // path of the file, and giving --baud skips the whole step.
            if (!KnownBaud(o.baud))
                return fail(Usage(path + " gives the baud rate " + std::to_string(saved.CommRate) +
                                  ", not 4800, 9600, 14400 or 19200: give --baud"));
        }
    }

    // Values that would go to the sensor.
    if (parser.isSet(address) && !fromSource) {
        if (auto f = CheckAddressList("--address", addressText.toStdString(), o.addresses)) return fail(*f);
        // These commands go through o.addresses one sensor after another; the others work with a
        // single sensor. The count is taken after CheckAddressList has run the list through
        // Distinct.
        const bool list = o.command == Command::Read || o.command == Command::Poll ||
                          o.command == Command::ParamGet || o.command == Command::Serve;
        if (!list && o.addresses.size() > 1)
            return fail(Usage("--address: " + std::string(CommandName(o.command)) +
                              " takes one address; a list is for read, poll, param get and serve"));
        // The single-sensor commands read this field. front needs at least one element, which an
        // accepted list has: empty text is one of the errors of the list.
        o.address = o.addresses.front();
    }
    if (parser.isSet(from))
        if (auto f = CheckAddress("--from", parser.value(from).toStdString(), o.from)) return fail(*f);
    if (parser.isSet(next))
        if (auto f = CheckAddress("--next", parser.value(next).toStdString(), o.next)) return fail(*f);
    // Checked after both options are in, because the defaults take part. With the defaults from
    // the help text, 1 and 2, "commission --from 2" without --next fails here: the first address
    // to hand out would be the one the new sensors already have.
    if (o.command == Command::Commission && o.from == o.next)
        return fail(Refused("--next: " + std::to_string(o.next) +
                            " is the new sensors' address (--from); give the first address to hand out"));
    o.yes = parser.isSet(yes);
    if (o.command == Command::AddressSet)
        if (auto f = CheckAddress("the new address", newAddressText, o.newAddress)) return fail(*f);

    out.options = std::move(o);
    return out;
}

namespace {

// One sensor of a file of addresses: where it was found, when the record says.
struct Listed {
    // Already checked against the sensor's range when the entry is made; the 0 is only the value
    // before that.
    int address = 0;
    std::string port; // as scan gives it for --port: COMn or a device
    // Used only when port is empty. With both empty the entry is tied to no port and counts for
    // whichever port is chosen.
    std::string device;
    // 0 means that no rate was named, and such an entry fits any rate.
    int baud = 0;
};

// The device a port text stands for: COMn as the options resolve it, or the path itself.
std::string DeviceOf(const std::string& port, const std::string& programDir) {
    static const QRegularExpression com("^COM([0-9]{1,5})$", QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(QString::fromStdString(port));
    // Both spellings of a port are brought to one form so that they can be compared: a record that
    // says COM3 and one that gives the device behind COM3 then count as the same port. programDir
    // is needed because the COMn entries are looked up from there.
    return kp::RealDevice(m.hasMatch() ? kp::ResolvePort(m.captured(1).toInt(), programDir) : port);
}

// Appends one entry per address, in the order of the lines. An empty source is no failure here;
// ResolveAddresses reports it when nothing is left. On a failure into may already hold the lines
// before the bad one, and the caller drops it.
std::optional<Failure> ReadListed(const std::string& source, std::vector<Listed>& into) {
    QByteArray text;
    if (source == "-") {
        char buffer[4096];
        size_t n = 0;
        // Reads until the end of the input, so a command that is fed by a pipe starts its work
        // only once the other program has closed its side.
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            text.append(buffer, static_cast<qsizetype>(n));
    } else {
        QFile file(QString::fromStdString(source));
        if (!file.open(QIODevice::ReadOnly))
            return Usage("--address @" + source + ": " + file.errorString().toStdString());
        text = file.readAll();
    }
    const std::string name = source == "-" ? "standard input" : source;
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        // Counted before blank lines are skipped, so the number in a message is the one an editor
        // shows. trimmed also takes off the carriage return of files with Windows line ends.
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) continue;
        const std::string where = name + " line " + std::to_string(number);
        if (line.startsWith('{')) {
            // A record of scan --format json; a failure record names no sensor.
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            // Skipped so that the output of a scan can be given back whole, including what it
            // wrote about ports it could not use.
            if (o.contains("error")) continue;
            // -1 is the value for an address that is absent or not a number, and it fails the
            // range test below. A line that is not valid JSON becomes an empty object and ends in
            // the same refusal, so broken lines are not passed over in silence.
            const double a = o.value("address").toDouble(-1);
            if (a != kp::IntegerPart(a) || a < kp::kFirstAddress || a > kp::kLastAddress)
                return Refused(where + ": no device address (" + Range() + ")");
            // A rate that is absent or not a whole number becomes 0, which means any rate. The
            // rate is not compared with the known ones here; ResolveAddresses does that for the
            // one it picks.
            into.push_back({static_cast<int>(a), o.value("port").toString().toStdString(),
                            o.value("device").toString().toStdString(), o.value("baud").toInt(0)});
            continue;
        }
        std::vector<int> list;
        if (std::optional<Failure> f = CheckAddressList("--address", line.toStdString(), list)) {
            f->detail = where + ": " + f->detail.substr(std::string("--address: ").size());
            return f;
        }
        for (int a : list)
            into.push_back({a, "", "", 0});
    }
    return std::nullopt;
}

} // namespace

// Does nothing unless parsing noted a source, so it can be called for every command. It picks the
// port first, then keeps the entries of that port, then picks the rate among those, then keeps the
// entries of that rate. The order matters: a rate used on another port must not count as a
// conflict here.
std::optional<Failure> ResolveAddresses(Options& o) {
    if (o.addressSource.empty()) return std::nullopt;
    std::vector<Listed> listed;
    if (std::optional<Failure> f = ReadListed(o.addressSource, listed)) return f;
    const std::string name = o.addressSource == "-" ? "standard input" : o.addressSource;
    const auto named = [](const Listed& l) { return !l.port.empty() || !l.device.empty(); };
    const auto deviceOf = [&](const Listed& l) {
        return DeviceOf(l.port.empty() ? l.device : l.port, o.programDir);
    };

    // The port: --port, or the one the records name.
    if (!o.portGiven) {
        std::set<std::string> ports;
        const Listed* first = nullptr;
        for (const Listed& l : listed)
            if (named(l) && ports.insert(deviceOf(l)).second && !first) first = &l;
        if (ports.size() > 1) return Usage(name + " lists sensors on more than one port: give --port");
        // A port named by the records replaces the one from comm.set, so both fields are cleared
        // before one is set. If no entry names a port, the one from comm.set stays in place.
        if (first) {
            o.comPort = 0;
            o.device.clear();
            const QRegularExpressionMatch m =
                QRegularExpression("^COM([0-9]{1,5})$", QRegularExpression::CaseInsensitiveOption)
                    .match(QString::fromStdString(first->port));
            if (m.hasMatch()) {
                o.comPort = m.captured(1).toInt();
            } else {
                o.device = first->port.empty() ? first->device : first->port;
            }
        }
        if (o.comPort < 1 && o.device.empty())
            return Usage("no --port given, and neither comm.set nor " + name + " names a port");
    }
    // The chosen port in the same resolved form that deviceOf gives for the entries; without that,
    // a COMn from --port would not match a record that gives the device path.
    const std::string line =
        kp::RealDevice(o.device.empty() ? kp::ResolvePort(o.comPort, o.programDir) : o.device);
    std::vector<Listed> here;
    // With --port COM3, a record on COM3, a record on COM4 and a plain line "7", the first and the
    // last are kept. Plain lines name no port and so belong to the chosen one.
    for (const Listed& l : listed)
        if (!named(l) || deviceOf(l) == line) here.push_back(l);
    // The rate: --baud, or the one the records of this port name.
    if (!o.baudGiven) {
        // If two entries of this port say 9600 and 19200 there is no single rate to open it with,
        // so the user has to choose. If none names a rate, o.baud stays as parsing left it.
        std::set<int> rates;
        for (const Listed& l : here)
            if (l.baud > 0) rates.insert(l.baud);
        if (rates.size() > 1) return Usage(name + " lists sensors at more than one rate: give --baud");
        if (rates.size() == 1) {
            if (!KnownBaud(*rates.begin()))
                return Usage(name + ": the rate " + std::to_string(*rates.begin()) +
                             " is not 4800, 9600, 14400 or 19200");
            o.baud = *rates.begin();
        }
    }
    std::vector<int> addresses;
    // Matters when --baud was given: with --baud 19200, an entry at 9600 is left out, and one
    // without a rate stays.
    for (const Listed& l : here)
        if (l.baud == 0 || l.baud == o.baud) addresses.push_back(l.address);
    o.addresses = kp::Distinct(addresses);
    // Reached by an empty source as well as by one whose entries all belong to other ports or
    // rates. Stopping here also guarantees that front on the next line has an element.
    if (o.addresses.empty()) return Usage(name + " lists no sensor on this port at this rate");
    o.address = o.addresses.front();
    return std::nullopt;
}

// One string, joined by the compiler from the literals and KP_VERSION. The defaults, ranges,
// command forms and exit statuses are written out as text and not taken from the constants, so a
// change to a limit or an option in ParseCommandLine needs the same change here. Some long lines
// are split over two literals; only the \n ends a line of the output.
std::string HelpText() {
    return "kp7316-cli " KP_VERSION "\n"
           "usage: kp7316-cli [OPTIONS] COMMAND [ARGS]\n"
           "Talks Modbus RTU to the KP7316 illuminance, temperature and humidity sensor on a serial line:\n"
           "data on standard output, messages on standard error. Needs no display.\n"
           "\n"
           "Commands:\n"
           "  read                  one measurement: illuminance, temperature and humidity; with a list of\n"
           "                        addresses one record a sensor, in the list's order\n"
           "  poll [--interval MS] [--count N]\n"
           "                        a measurement every MS ms (default 1000, 50 to 60000), one line each as\n"
           "                        it comes, N times or until Ctrl-C; then a summary on standard error\n"
           "                        that says how many requests were answered. With a list of addresses a\n"
           "                        round of the sensors in turn every MS ms (a round that takes longer\n"
           "                        delays the next), N rounds, and a summary line per address\n"
           "  param get ROW|all     a configuration value, or all six: 0 light scaling factor, 1 "
           "communication\n"
           "                        mode, 2 upload interval, 3 illuminance, 4 temperature and 5 humidity\n"
           "                        correction (each record also has the window's label, e.g. "
           "光照缩放系数);\n"
           "                        with a list of addresses each sensor's in turn\n"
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
           "                        over a gateway once (no rates) and always reading each address.\n"
           "                        Its json output can be given back: --address @found.json\n"
           "  commission [--from A] [--next A] [--count N] [--yes]\n"
           "                        gives new sensors addresses of their own, one at a time: connect one\n"
           "                        new sensor (they all come with address A of --from, default 1); it is\n"
           "                        found by the address query and read there, and once nothing answers at\n"
           "                        the address to give (--next, default 2, then upwards, skipping --from)\n"
           "                        you are asked on standard input for the go (--yes: no question); the\n"
           "                        address is written, asked back and read there, one record a sensor;\n"
           "                        then take it off and connect the next one. It stops after N sensors or\n"
           "                        on Ctrl-C, and at once when two or more sensors answer the address\n"
           "                        query together, the sensor has an address given before in this run or\n"
           "                        any other than --from, something answers at the address to give, or\n"
           "                        the sensor does not take or confirm its address\n"
           "  serve [--config FILE] [--metrics HOST:PORT] [--mqtt URL] [--mqtt-password-file FILE]\n"
           "                        polls the sensors of one or more lines (--port and --address, and the\n"
           "                        [line NAME] sections of FILE) every --interval MS and serves their\n"
           "                        readings until SIGTERM or Ctrl-C: to Prometheus on\n"
           "                        http://HOST:PORT/metrics (and /healthz: 200 while every line is open),\n"
           "                        and to an MQTT broker, mqtt[s]://[USER@]HOST[:PORT]/PREFIX, as retained\n"
           "                        JSON on PREFIX/PORT/ADDRESS/state with PREFIX/status online or offline.\n"
           "                        The password: the first line of --mqtt-password-file, else\n"
           "                        $KP7316_MQTT_PASSWORD, else the service's credential mqtt-password.\n"
           "                        A line that fails is opened again every 5 s; the others go on.\n"
           "                        Options on the command line win over the file's; exit 2 before\n"
           "                        anything starts when the file or an option is wrong, or HOST:PORT\n"
           "                        cannot be listened on\n"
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
           "  --address A     the device address, 1 to 249 (default 1); for read, poll and param get also\n"
           "                  a list such as 1,2,5-8, @FILE or - (standard input): each line a record of\n"
           "                  scan --format json or a list; records name the port and rate when --port\n"
           "                  and --baud are not given, and those of other ports and rates are left out\n"
           "  --timeout MS    how long to wait for a reply, 1 to 600000 (default 500)\n"
           "  --interval MS   poll and serve: from one request (a round) to the next, 50 to 60000\n"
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
           "refused; address get and commission also give several_sensors, commission address_in_use,\n"
           "not_new, address_taken, not_confirmed, wrong_echo and no_address_left. In csv a failed\n"
           "exchange is a row with the columns error\n"
           "and detail filled.\n"
           "\n"
           "With a list of addresses every json object and csv row has the address, and the exit status is\n"
           "the worst of the round, in this order: 3, 4, 6, 5, 8 (poll: of each address as below).\n"
           "\n"
           "Exit status:\n"
           "  0    success; poll: at least one request got a good reply, after its count or Ctrl-C;\n"
           "       commission: its count, or Ctrl-C or no go while waiting\n"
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
           "  9    commission stopped: two or more sensors answer, the sensor is not a new one, or the\n"
           "       address to give is taken (the reason is shown)\n"
           "  130  interrupted by Ctrl-C, in any command but poll (commission: during a write)\n"
           "\n"
           "comm.set is the tool's: in the program's directory when it is there or the directory is\n"
           "writable, otherwise (as for /usr/bin) in $XDG_CONFIG_HOME/kp7316, by default ~/.config/kp7316.\n"
           "\n"
           "param get all stops at the first row that fails. More in kp7316-cli(1).\n";
}

} // namespace kpcli
