/*
 * Parses the arguments once and either hands back options or answers on the spot, help before
 * version before failure, with *status taken from Output::Finish. A QCoreApplication must exist
 * first, since the arguments and the program's folder come from it.
 */
#include "start.h"

#include "output.h"

#include <QCoreApplication>

#include <string>

namespace kpcli {

std::optional<Options> StartCommandLine(const char* program, int* status) {
    const Parsed parsed =
        ParseCommandLine(QCoreApplication::arguments(), QCoreApplication::applicationDirPath().toStdString());
    if (parsed.help) {
        Output::Text(HelpText());
        *status = Output::Finish(kExitOk);
        return std::nullopt;
    }
    if (parsed.version) {
        Output::Text(std::string(program) + " " KP_VERSION "\n");
        *status = Output::Finish(kExitOk);
        return std::nullopt;
    }
    if (!parsed.options) {
        Output(parsed.format).Fail(parsed.failure);
        if (parsed.failure.exit == kExitUsage) Output::Note("try kp7316-cli --help");
        *status = Output::Finish(parsed.failure.exit);
        return std::nullopt;
    }
    // *status is left unwritten here.
    return parsed.options;
}

} // namespace kpcli
