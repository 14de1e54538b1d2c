// kp7316-cli: the KP7316 sensor from the command line and from scripts.
#include "commands.h"
#include "interrupt.h"
#include "options.h"
#include "output.h"

#include <QCoreApplication>

#include <cstdio>

#ifndef KP_VERSION
#define KP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const kpcli::Parsed parsed = kpcli::ParseCommandLine(
        QCoreApplication::arguments(), QCoreApplication::applicationDirPath().toStdString());
    if (parsed.help) {
        std::fputs(kpcli::HelpText().c_str(), stdout);
        return kpcli::kExitOk;
    }
    if (parsed.version) {
        std::fputs("kp7316-cli " KP_VERSION "\n", stdout);
        return kpcli::kExitOk;
    }
    if (!parsed.options) {
        kpcli::Output(parsed.format).Fail(parsed.failure);
        if (parsed.failure.exit == kpcli::kExitUsage) kpcli::Output::Note("try kp7316-cli --help");
        return parsed.failure.exit;
    }
    kpcli::Interrupt interrupt;
    return kpcli::Run(*parsed.options, interrupt);
}
