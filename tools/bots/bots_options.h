#pragma once
// skirmish-bots' command line.
#include <string>

#include "swarm/swarm.h"

namespace skirmish {

struct BotsCommand {
    SwarmOptions swarm;
    bool json = false;  // the summary as one JSON object on stdout, progress on stderr
    // Exit 1 when the swarm's lost share of replies, or any one bot's, is
    // above this percentage; negative: off.
    double maxLossPercent = -1;
};

// Why the run's losses fail --max-loss, or "" when they do not (or it is off).
std::string lossOverLimit(const BotsCommand& command, const SwarmResult& result);

enum class BotsParse { Run, Help, Version, Bad };

// On Bad, error says which argument and why.
BotsParse parseBotsCommand(int argc, const char* const* argv, BotsCommand* command, std::string* error);

extern const char* const BOTS_USAGE;
extern const char* const BOTS_VERSION;

}  // namespace skirmish
