#pragma once
// `kp7316-cli serve`: polls one or more lines, each with its sensors round
// after round, and hands every reading to the outputs asked for: an HTTP
// endpoint in Prometheus's format, an MQTT broker, or both. It runs until a
// stop signal; what goes wrong meanwhile (a port that cannot be opened or
// goes away, a broker that refuses) is told on standard error, once a change,
// and the other lines are served on.
#include "config.h"

#include "link/process/stopsignals.h"

#include <string>

namespace kpserve {

// Serves until a stop signal (status 0); 2 when an output cannot start
// (the metrics' address cannot be listened on, the password file cannot be read).
int RunServe(const ServeConfig& config, const std::string& programDir, kp::StopSignals& stop);

} // namespace kpserve
