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

// How each bot's connection joins: a join resent every 250 ms, 8 times at
// most, so that a join lost while hundreds arrive at once is sent again soon.
constexpr ConnectionOptions SWARM_JOIN{250, 8, 0};

// Opens a connection per bot and joins them from one loop, a few dozen at a
// time, each trying as SWARM_JOIN says. False with `error` set when a socket failed
// or nothing listens at the server's address.
bool joinSwarm(const SwarmOptions& options, const Address& server, SwarmRoster& roster, SwarmCounters& counters, JoinOutcome* outcome,
               std::string* error);

}  // namespace skirmish
