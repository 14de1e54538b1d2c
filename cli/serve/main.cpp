// kp7316-serve: kp7316-cli serve in a program of its own, which kp7316-cli
// runs for that command with the same arguments; the only program that
// loads the libraries of serve's outputs.
#include "serve.h"

#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/start.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using kpcli::Output;
    int status = 0;
    const std::optional<kpcli::Options> options = kpcli::StartCommandLine("kp7316-serve", &status);
    if (!options) return status;
    if (options->command != kpcli::Command::Serve) {
        Output::Note("kp7316-serve: it runs the command serve; the others are kp7316-cli's");
        return Output::Finish(kpcli::kExitUsage);
    }
    std::vector<std::string> errors;
    const std::optional<kpserve::ServeConfig> config = kpserve::ServeConfigOf(*options, errors);
    for (const std::string& e : errors)
        Output::Note("kp7316-cli serve: " + e);
    if (!config) return Output::Finish(kpcli::kExitUsage);
    kpcli::Interrupt interrupt;
    return Output::Finish(kpserve::RunServe(*config, options->programDir, interrupt));
}
