// KP7316光照度传感器工具软件: the main window of the sensor tool.
#include "link/process/stopsignals.h"
#include "window/ui/appsetup.h"
#include "window/ui/frmmain.h"
#include "window/ui/startup.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#ifndef KP_VERSION
#define KP_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "kp7316 " KP_VERSION "\n"
    "usage: kp7316 [--help | --version]\n"
    "KP7316光照度传感器工具软件, the desktop tool for the KP7316 illuminance sensor (which also\n"
    "measures temperature and humidity) on a serial line with Modbus RTU: it reads the measurements\n"
    "once or cyclically, reads and writes the six configuration values, changes or queries the\n"
    "device address, and shows every request and reply frame.\n"
    "\n"
    "The port and baud rate are kept in comm.set (one line 'port,baud'). It lives in the program's\n"
    "own directory when it is there or the directory is writable (a build, a portable folder);\n"
    "otherwise, as for the tool installed in /usr/bin, in $XDG_CONFIG_HOME/kp7316 (by default\n"
    "~/.config/kp7316), made on the first save. An entry COMn (a symlink to a device) stands for\n"
    "that port: in the program's directory first, then in that configuration directory. An entry\n"
    "may also be a small text file holding a network gateway's URL: tcp://HOST:PORT for RTU over\n"
    "TCP, modbus-tcp://HOST[:PORT] for Modbus TCP (port 502 unless given).\n"
    "No sensor at hand? The simulated one, kp7316-sim, serves a pseudo-terminal (kp7316-sim --help).\n"
    "More in man kp7316 and in the README, /usr/share/doc/kp7316/README.md with the package\n"
    "(README.md of the source for a build).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

bool Empty(const char* value) {
    return value == nullptr || *value == '\0';
}

// Whether Qt will find a screen. On Linux the desktop platforms (xcb and
// Wayland) need a display server; without one Qt aborts, so it is checked
// first. A platform such as offscreen, minimal or vnc needs none.
bool HasDisplay(int argc, char** argv) {
#ifdef __linux__
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) // Qt's own -platform option wins over the variable
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
    // A list "a;b" is tried in turn; "name:options" carries options.
    std::string_view list = Empty(platform) ? "" : platform;
    while (!list.empty()) {
        const size_t end = list.find(';');
        const std::string_view entry = list.substr(0, end);
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (!name.empty() && name != "xcb" && !name.starts_with("wayland")) return true;
        list = end == std::string_view::npos ? "" : list.substr(end + 1);
    }
    return !Empty(std::getenv("DISPLAY")) || !Empty(std::getenv("WAYLAND_DISPLAY"));
#else
    (void)argc;
    (void)argv;
    return true;
#endif
}

// The display named to the user: DISPLAY, or WAYLAND_DISPLAY without it.
const char* DisplayName() {
    const char* x = std::getenv("DISPLAY");
    return !Empty(x) ? x : !Empty(std::getenv("WAYLAND_DISPLAY")) ? std::getenv("WAYLAND_DISPLAY") : "";
}

// Qt's messages while the application starts are held back: when the display
// does not answer, Qt ends the program with qFatal (an abort, status 134)
// after lines of its own; that becomes one line and status 1 instead. Letting
// Qt try is the one check that covers every platform, X authority and
// Wayland included, without linking a display library of our own.
std::string g_startMessages;

void StartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains("platform plugin")) {
        std::fprintf(stderr,
                     "kp7316: cannot connect to the display %s: start the tool from a desktop session "
                     "(or under xvfb-run)\n",
                     DisplayName());
        std::_Exit(1);
    }
    g_startMessages += qFormatLogMessage(type, context, text).toStdString() + "\n";
    if (type == QtFatalMsg) {
        std::fputs(g_startMessages.c_str(), stderr);
        std::abort();
    }
}

// Prints where the program was started from; a Windows GUI program has no
// console of its own and takes its parent's, if there is one.
void Print(const char* text) {
#ifdef _WIN32
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::FILE* console = nullptr;
        freopen_s(&console, "CONOUT$", "w", stdout);
    }
#endif
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // These two are answered before Qt starts, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            Print(kUsage);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            Print("kp7316 " KP_VERSION "\n");
            return 0;
        }
    }
    if (!HasDisplay(argc, argv)) {
        std::fputs("kp7316: no display: start the tool from a desktop session (or under xvfb-run)\n", stderr);
        return 1;
    }
    qInstallMessageHandler(StartMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr); // Qt's own again, with what it said meanwhile
    std::fputs(g_startMessages.c_str(), stderr);
    kp::SetUpApplication(app);
    // A stop signal ends the program as closing the window does, so the port
    // and its lock file are released.
    kp::StopSignals stop;
    QObject::connect(&stop, &kp::StopSignals::Stop, &app, &QCoreApplication::quit);
    kp::FrmMain window(QCoreApplication::applicationDirPath().toStdString());
    kp::StartUp(window); // the window's Load event
    window.show();
    return app.exec();
}
