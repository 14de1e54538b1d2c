// kp7316-serve: kp7316-cli serve in a program of its own, which kp7316-cli
// runs for that command with the same arguments; the only program that
// loads the libraries of serve's outputs.
#include "serve.h"

#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/output.h"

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
        Output::Text("kp7316-serve " KP_VERSION "\n");
        return Output::Finish(kpcli::kExitOk);
    }
    if (!parsed.options) {
        Output(parsed.format).Fail(parsed.failure);
        if (parsed.failure.exit == kpcli::kExitUsage) Output::Note("try kp7316-cli --help");
        return Output::Finish(parsed.failure.exit);
    }
    const kpcli::Options& o = *parsed.options;
    if (o.command != kpcli::Command::Serve) {
        Output::Note("kp7316-serve: it runs the command serve; the others are kp7316-cli's");
        return Output::Finish(kpcli::kExitUsage);
    }
    std::vector<std::string> errors;
    const std::optional<kpserve::ServeConfig> config = kpserve::ServeConfigOf(o, errors);
    for (const std::string& e : errors)
        Output::Note("kp7316-cli serve: " + e);
    if (!config) return Output::Finish(kpcli::kExitUsage);
    kpcli::Interrupt interrupt;
    return Output::Finish(kpserve::RunServe(*config, o.programDir, interrupt));
}
