#pragma once
// The swarm's first phase: every bot joins before any plays, so the ids the
// swarm plays as are all known before the first update reply is checked.
#include <string>
#include <vector>

#include "swarm/bot.h"
#include "swarm/swarm.h"

namespace skirmish {

struct JoinOutcome {
    std::vector<Bot> bots;  // joined, first respawn sent
    int refused = 0;        // answered 127
    int timedOut = 0;       // no answer to any try
};

// Opens a client per bot and joins them from one loop, a few dozen at a time,
// trying each up to a few times. False with `error` set when a socket failed
// or nothing listens at the server's address.
bool joinSwarm(const SwarmOptions& options, const Address& server, SwarmRoster& roster, SwarmCounters& counters, JoinOutcome* outcome,
               std::string* error);

}  // namespace skirmish
