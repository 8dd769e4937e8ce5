#pragma once
// How skirmish-bots shows a run: a status line a second, a summary table at the
// end, or the same figures as one JSON object for scripts.
#include <string>

#include "swarm/swarm.h"

namespace skirmish {

std::string progressLine(const SwarmProgress& progress);
// "the match already had 3 players; they are left alone", or empty when it had none.
std::string foundAtStartLine(const SwarmOptions& options, const SwarmResult& result);
std::string summaryTable(const SwarmOptions& options, const SwarmResult& result);
std::string summaryJson(const SwarmOptions& options, const SwarmResult& result);

}  // namespace skirmish
