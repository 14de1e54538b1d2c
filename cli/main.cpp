// kp7316-cli: the KP7316 sensor from the command line and from scripts.
#include "commands.h"
#include "interrupt.h"
#include "output.h"
#include "start.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    const std::optional<kpcli::Options> options = kpcli::StartCommandLine("kp7316-cli", &status);
    if (!options) return status;
    if (options->command == kpcli::Command::Serve) return kpcli::ExecServe(argv);
    kpcli::Interrupt interrupt;
    return kpcli::Output::Finish(kpcli::Run(*options, interrupt));
}
