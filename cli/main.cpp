// kp7316-cli: the KP7316 sensor from the command line and from scripts.
#include "commands.h"
#include "interrupt.h"
#include "options.h"
#include "output.h"

#include <QCoreApplication>

#ifndef KP_VERSION
#define KP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const kpcli::Parsed parsed = kpcli::ParseCommandLine(
        QCoreApplication::arguments(), QCoreApplication::applicationDirPath().toStdString());
    using kpcli::Output;
    if (parsed.help) {
        Output::Text(kpcli::HelpText());
        return Output::Finish(kpcli::kExitOk);
    }
    if (parsed.version) {
        Output::Text("kp7316-cli " KP_VERSION "\n");
        return Output::Finish(kpcli::kExitOk);
    }
    if (!parsed.options) {
        Output(parsed.format).Fail(parsed.failure);
        if (parsed.failure.exit == kpcli::kExitUsage) Output::Note("try kp7316-cli --help");
        return Output::Finish(parsed.failure.exit);
    }
    if (parsed.options->command == kpcli::Command::Serve) return kpcli::ExecServe(argv);
    kpcli::Interrupt interrupt;
    return Output::Finish(kpcli::Run(*parsed.options, interrupt));
}
