/*
 * Turns the command line into an Options value, or into a message naming the option or value at
 * fault. ParseOptions builds two tables keyed by option name, one for options with a value and one
 * for plain switches, whose functions write through references into its local Options. A loop over
 * the arguments looks up each name and runs its function, stopping at the first error. Rules that
 * involve several options are checked after the loop, so the order of the arguments doesn't matter
 * to them. HelpText stands apart and repeats ranges and defaults by hand, so a change to a table
 * or to Options needs one there too.
 */
#include "sim/options.h"

#include "proto/sensor/addresses.h"

#include <charconv>
#include <functional>
#include <map>

namespace kpsim {

namespace {

// Accepts a decimal number only if it fills the whole text and lies within lo..hi, both included.
// On failure out keeps its old value, so callers must look at the result first.
bool ParseInt(const std::string& text, long lo, long hi, long& out) {
    long v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    // An empty text, a leading space or a leading '+' sets ec, as does a number too big for long.
    // The test of p catches what follows a number: "12x" parses as 12 but stops at the x.
    if (ec != std::errc() || p != end || v < lo || v > hi) return false;
    out = v;
    return true;
}

} // namespace

// The adjacent literals join into one string, so each line of output needs its own \n; a literal
// without one runs on into the next.
std::string HelpText() {
    return "usage: kp7316-sim [--link PATH | --device PATH | --tcp-listen HOST:PORT [--modbus-tcp]] "
           "[options]\n"
           "A simulated illuminance/temperature/humidity sensor, a Modbus RTU slave.\n"
           "Without --link, --device or --tcp-listen it opens a pseudo-terminal and prints its path.\n"
           "\n"
           "  --link PATH          open a pseudo-terminal and make PATH a symlink to it (removed on exit)\n"
           "  --device PATH        serve an existing serial device, set raw 8N1 at --baud\n"
           "  --tcp-listen HOST:PORT\n"
           "                       serve TCP connections instead, as a gateway in front of the sensor\n"
           "                       would: RTU frames as on a line (RTU over TCP), each reply sent whole\n"
           "                       at once (no pacing); PORT 0 takes a free port; HOST 0.0.0.0 is every\n"
           "                       interface, [::1] an IPv6 address. It prints the URL it serves\n"
           "  --modbus-tcp         with --tcp-listen: speak Modbus TCP (MBAP header, no CRC); a reply the\n"
           "                       faults below garble, cut or pad is answered with exception 0Bh, as a\n"
           "                       gateway that cannot take the sensor's reply does; no reply is no reply\n"
           "  --baud N             line rate (default 9600); replies are paced at 10 bits a byte; 0: no "
           "pacing\n"
           "  --no-pacing          send replies at once, whatever the rate\n"
           "  --address LIST       device addresses 1..249 (default 1): a sensor for each, e.g. 1,2,5-8;\n"
           "                       an address given twice puts two sensors at it. Each sensor answers\n"
           "                       for itself with readings of its own (the k-th from 0 reads k x 100 lx,\n"
           "                       k x 0.50 degC and k x 1.00 %RH more, and drifts k x 15 s ahead) and\n"
           "                       has its own parameters and address register. The address query\n"
           "                       (FAh 25h) is answered by every sensor at once, as on a real line: one\n"
           "                       sensor gives a clean reply; several overlap, the line carrying the OR\n"
           "                       of their bytes (a 1 bit wins), so the address byte and the CRC are\n"
           "                       garbled and the CRC fails (for a few pairs the mixture happens to be\n"
           "                       a valid reply, as it can on a real line). A read or write that two\n"
           "                       sensors answer overlaps the same way\n"
           "  --tray LIST          sensors beside the line, e.g. 1,1,1 (new sensors all at address 1):\n"
           "                       on SIGUSR1 the sensors on the line are taken off, and the next one\n"
           "                       of the tray is put on once a request has found the line empty (as an\n"
           "                       installer swaps sensors while the tool watches the line)\n"
           "  --lux N              illuminance in lux, 0..65535 (default 1234)\n"
           "  --temp N             temperature in hundredths of a degree, -32768..32767 (default 2350)\n"
           "  --humidity N         humidity in hundredths of a percent, 0..65535 (default 4520)\n"
           "  --fixed              keep the readings fixed (by default they drift slowly)\n"
           "  --state FILE         rewrite FILE at start and after every change with lines\n"
           "                       'address N' and 'reg R V' for registers 4..9, 2564..2569 (0A04h..) and\n"
           "                       2816 (0B00h) of the first sensor, then 'sensors A B ...' (the address\n"
           "                       of every sensor, those of the tray after those of the line) and\n"
           "                       'online I J ...' (which of them are on the line, from 0), all decimal;\n"
           "                       written to FILE.tmp, then renamed\n"
           "  --drop-every N       give no reply to every Nth reply due\n"
           "  --bad-crc-every N    corrupt the CRC of every Nth reply\n"
           "  --delay-ms MS        wait MS milliseconds before each reply\n"
           "  --split K:GAPMS      send each reply in pieces of K bytes, GAPMS ms of silence between\n"
           "  --extra-bytes N      append N bytes of garbage (EEh) after each reply\n"
           "  --report-65535       all three readings read as 65535\n"
           "  --faults PERCENT     fault this share of replies, each fault one of: no reply, a bad CRC,\n"
           "                       another station, cut after 5 bytes, 2 bytes of garbage after it, an\n"
           "                       exception 04; the illuminance is then the reply's number (mod 65536)\n"
           "  --fault-seed N       the seed of the faults' generator (default 1)\n"
           "  --fault-log FILE     at the end: 'replies N', then a line a fault: its kind, its count and\n"
           "                       the numbers of the replies it struck\n"
           "  --peer PATH          the client's end of a pseudo-terminal line: answer only while it is\n"
           "                       set to --baud, as a real line garbles frames sent at another rate\n"
           "  --verbose            log every frame received and sent to stderr\n"
           "  --help               show this text\n"
           "  --version            show the version\n"
           "\n"
           "Options take their value as the next argument or after '=' (--baud=4800).\n"
           "Exit status: 0 after SIGINT or SIGTERM, 1 when the device cannot be opened or goes away\n"
           "or the address cannot be listened on,\n"
           "2 for a bad command line.\n";
}

// On success error is left untouched; on failure the partly filled Options is dropped. A repeated
// option overwrites the earlier one, so "--lux 5 --lux 7" leaves 7. --help and --version only set
// a member, so a bad argument after them still fails the whole call.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options o;
    // Each check stores the value and returns "", or says what the value must be.
    auto number = [](long lo, long hi, auto& field) {
        // The limits are captured by value because they end when number returns. The field is
        // captured by reference and refers to the member of o that was passed in, which lives as
        // long as the tables do.
        return [lo, hi, &field](const std::string& v) -> std::string {
            long n = 0;
            if (!ParseInt(v, lo, hi, n))
                return "not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
            // The cast doesn't check anything itself: the limits given in the table must fit the
            // member's type, or the stored value would differ from the one typed.
            field = static_cast<std::remove_reference_t<decltype(field)>>(n);
            return "";
        };
    };
    auto text = [](std::string& field) {
        return [&field](const std::string& v) -> std::string {
            // An empty path is refused because an empty string in Options means the option was not
            // given, which is how the checks after the loop read link, device and peer.
            field = v;
            return v.empty() ? "an empty path" : "";
        };
    };
    auto listen = [&o](const std::string& v) -> std::string {
        // The last colon is the separator, so the colons of an IPv6 address stay in the host:
        // "[::1]:502" splits into "[::1]" and "502".
        const size_t colon = v.rfind(':');
        long port = 0;
        // npos must be tested first: npos + 1 wraps to 0, and a text with no colon, such as
        // "8080", would then pass as a port.
        if (colon == std::string::npos || !ParseInt(v.substr(colon + 1), 0, 65535, port))
            return "not HOST:PORT with PORT from 0 to 65535";
        std::string host = v.substr(0, colon);
        // The size test also keeps front() and back() off an empty string, as ":80" gives. "[::1]"
        // becomes "::1".
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        // Tested after the brackets are removed, so "[]:80" is refused as well as ":80".
        if (host.empty()) return "no host (0.0.0.0 listens on every interface)";
        o.listenHost = host;
        // Moving listenPort off its default of -1 is what makes Tcp() true, and port 0 counts too.
        o.listenPort = port;
        return "";
    };
    auto addresses = [](std::vector<int>& field) {
        return [&field](const std::string& v) -> std::string {
            const kp::AddressList list = kp::ParseAddressList(v);
            if (!list.Ok()) return "not a whole number from 1 to 249, or a list of them such as 1,2,5-8";
            // The list replaces the old one rather than adding to it, so the default address 1
            // goes unless it is listed.
            field = list.addresses;
            return "";
        };
    };
    auto split = [&o](const std::string& v) -> std::string {
        // "8:20" gives pieces of 8 bytes and gaps of 20 ms. With "8:20:5" the rest after the first
        // colon is "20:5", which ParseInt refuses.
        const size_t colon = v.find(':');
        long k = 0, gap = 0;
        if (colon == std::string::npos || !ParseInt(v.substr(0, colon), 1, 255, k) ||
            !ParseInt(v.substr(colon + 1), 0, 60000, gap))
            return "not K:GAPMS with K from 1 to 255 and GAPMS from 0 to 60000";
        // Both numbers have passed by now, so the pair is stored together or not at all. K starts
        // at 1, leaving 0 to mean no splitting.
        o.splitBytes = static_cast<int>(k);
        o.splitGapMs = static_cast<int>(gap);
        return "";
    };
    // Options that take a value, with the check and store of it.
    const std::map<std::string, std::function<std::string(const std::string&)>> valued{
        {"--link", text(o.link)},
        {"--device", text(o.device)},
        {"--state", text(o.state)},
        {"--peer", text(o.peer)},
        {"--baud", number(0, 4000000, o.baud)},
        {"--address", addresses(o.addresses)},
        {"--tray", addresses(o.tray)},
        {"--lux", number(0, 65535, o.readings.lux)},
        {"--temp", number(-32768, 32767, o.readings.temperature)},
        {"--humidity", number(0, 65535, o.readings.humidity)},
        {"--drop-every", number(1, 1000000, o.dropEvery)},
        {"--bad-crc-every", number(1, 1000000, o.badCrcEvery)},
        {"--delay-ms", number(0, 600000, o.delayMs)},
        {"--extra-bytes", number(0, 4096, o.extraBytes)},
        {"--split", split},
        {"--tcp-listen", listen},
        {"--faults", number(0, 100, o.faultPercent)},
        {"--fault-seed", number(0, 2147483647, o.faultSeed)},
        {"--fault-log", text(o.faultLog)},
    };
    // --fixed and --no-pacing clear members that start true; the other switches set members that
    // start false.
    const std::map<std::string, std::function<void()>> flags{
        {"--fixed", [&o] { o.drift = false; }},         {"--no-pacing", [&o] { o.pacing = false; }},
        {"--modbus-tcp", [&o] { o.modbusTcp = true; }}, {"--report-65535", [&o] { o.report65535 = true; }},
        {"--verbose", [&o] { o.verbose = true; }},      {"--help", [&o] { o.help = true; }},
        {"--version", [&o] { o.version = true; }},
    };

    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> value;
        // Only the first '=' splits, so "--link=/tmp/a=b" keeps "/tmp/a=b" as its value. An
        // argument without the leading dashes stays whole and is reported in full as unknown.
        if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            // Copied out before resize cuts it off the name. "--link=" yields a value that is
            // present but empty, which the optional keeps apart from no value at all.
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (const auto f = flags.find(name); f != flags.end()) {
            if (value) {
                error = "option " + name + " takes no value";
                return std::nullopt;
            }
            f->second();
            continue;
        }
        const auto v = valued.find(name);
        if (v == valued.end()) {
            error = "unknown option '" + name + "' (see --help)";
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return std::nullopt;
            }
            // Takes the next argument whatever it looks like, so that "--temp -500" works, and
            // advances i so the loop doesn't read it again as an option.
            value = argv[++i];
        }
        // An empty answer means the value was accepted and stored. For "--lux 70000" the message
        // ends in "not a whole number from 0 to 65535".
        if (const std::string why = v->second(*value); !why.empty()) {
            error = "bad value '" + *value + "' for " + name + ": " + why;
            return std::nullopt;
        }
    }
    if (!o.link.empty() && !o.device.empty()) {
        error = "--link and --device cannot be used together";
        return std::nullopt;
    }
    if (o.Tcp() && (!o.link.empty() || !o.device.empty() || !o.peer.empty())) {
        error = "--tcp-listen cannot be used with --link, --device or --peer";
        return std::nullopt;
    }
    if (o.modbusTcp && !o.Tcp()) {
        error = "--modbus-tcp needs --tcp-listen";
        return std::nullopt;
    }
    // Done after the loop so that it holds wherever --tcp-listen stood on the line.
    if (o.Tcp()) o.pacing = false; // a gateway sends each reply as a whole
    // A byte's time is 10 bits divided by the rate, about 1.04 ms at 9600, and has no meaning at
    // rate 0.
    if (o.baud == 0) o.pacing = false;
    return o;
}

} // namespace kpsim
