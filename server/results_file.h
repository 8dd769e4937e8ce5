#pragma once
// --results-file: the ended match's results written whole or not at all
// (a temporary file renamed over the path), once the loop has stopped and
// before the Agones shutdown call, so a fleet's collector finds them before
// the GameServer goes.
#include "log/event_log.h"
#include "server/host.h"

namespace skirmish {

// Nothing without the option or when the match did not end (a stop signal);
// the outcome is a notice either way.
void writeResultsFile(const ServerOptions& options, const Host& host, const NoticeSink& notices);

}  // namespace skirmish
