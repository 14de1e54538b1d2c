#pragma once
// The command line: the options, the command and its arguments, all checked
// before anything touches the line.
#include "failure.h"

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace kpcli {

enum class Format { Text, Json, Csv };

enum class Command { Read, Poll, ParamGet, ParamSet, AddressGet, AddressSet, Scan, Commission, Serve };

inline constexpr int kRows = 6; // the configuration rows 0 to 5

struct Options {
    Command command = Command::Read;
    // The port: a device path, or a number COMn resolved in programDir.
    std::string device;
    int comPort = 0;
    std::string programDir;
    int baud = 9600;
    bool baudGiven = false; // --baud, not comm.set's rate
    int address = 1;        // the device address: the first of addresses
    // read, poll and param get: the sensors of a bus, in their order, each
    // once; empty until an addressSource is read.
    std::vector<int> addresses{1};
    // --address @FILE or -: the addresses (and where they are) come from
    // this file or standard input, read before the line opens (ResolveAddresses).
    std::string addressSource;
    int timeoutMs = 500;
    bool timeoutGiven = false; // serve: over the configuration file's
    int retries = 0;
    Format format = Format::Text;
    bool verbose = false;
    bool strictTiming = false; // a reply that pauses within itself fails (status 6)
    int intervalMs = 1000;
    bool intervalGiven = false;
    int count = 0;      // poll, commission: 0 runs until interrupted
    int row = -1;       // param: 0 to 5, -1 for all
    std::string value;  // param set: the value as typed
    int newAddress = 0; // address set
    // scan: the rates, and the addresses of the read sweep (none: the address query only).
    std::vector<int> bauds{4800, 9600, 14400, 19200};
    int firstAddress = 0, lastAddress = 0;
    bool portGiven = false; // scan: only --port, not every port that exists
    // commission: the address new sensors come with, the first one to give,
    // and whether each write goes without asking (--yes).
    int from = 1, next = 2;
    bool yes = false;
    // serve: a configuration file, and the outputs (each "" for none).
    std::string configPath;
    std::string metrics;          // HOST:PORT of /metrics
    std::string mqtt;             // mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://
    std::string mqttPasswordFile; // the password; KP7316_MQTT_PASSWORD otherwise
};

struct Parsed {
    bool help = false;
    bool version = false;
    Format format = Format::Text; // as far as it could be read, for reporting a failure
    std::optional<Options> options;
    Failure failure; // when there are no options and neither help nor version
};

// arguments include the program name; programDir holds comm.set and COMn entries.
Parsed ParseCommandLine(const QStringList& arguments, const std::string& programDir);

// The addresses of --address @FILE or - (and, where the records name them,
// the port and rate when not given): each line a record of scan --format
// json (its address, port and baud) or an address list such as 1,2,5-8.
// Records of another port or rate than the line's are left out. Nothing
// when the options have no addressSource; otherwise nothing, or why not.
std::optional<Failure> ResolveAddresses(Options& options);

// The checks of single values, shared with serve's configuration file; what
// names the value in the message ("--address", "addresses").
// A port: COMn (into comPort), a gateway's URL or a device path (into device).
std::optional<Failure> CheckPort(const std::string& what, const std::string& text, std::string& device,
                                 int& comPort);
// 4800, 9600, 14400 or 19200.
std::optional<Failure> CheckBaud(const std::string& what, const std::string& text, int& into);
// A list of device addresses ("1,2,5-8"), each once in its order.
std::optional<Failure> CheckAddressList(const std::string& what, const std::string& text,
                                        std::vector<int>& into);
// A whole number from lo to hi.
std::optional<Failure> CheckWhole(const std::string& what, const std::string& text, int lo, int hi,
                                  int& into);
// The polling period, as the window allows it.
inline constexpr int kMinIntervalMs = 50, kMaxIntervalMs = 60000;
// A reply's wait.
inline constexpr int kMinTimeoutMs = 1, kMaxTimeoutMs = 600000;

// The --help text.
std::string HelpText();

} // namespace kpcli
