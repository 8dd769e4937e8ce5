#pragma once
// skirmish-bots' command line.
#include <string>

#include "swarm/swarm.h"

namespace skirmish {

struct BotsCommand {
    SwarmOptions swarm;
    bool json = false;  // the summary as one JSON object on stdout, progress on stderr
};

enum class BotsParse { Run, Help, Version, Bad };

// On Bad, error says which argument and why.
BotsParse parseBotsCommand(int argc, const char* const* argv, BotsCommand* command, std::string* error);

extern const char* const BOTS_USAGE;
extern const char* const BOTS_VERSION;

}  // namespace skirmish
