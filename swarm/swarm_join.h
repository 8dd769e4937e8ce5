#pragma once
// The swarm's first phase: every bot joins before any plays, so the ids the
// swarm plays as are all known before the first update reply is checked.
#include <chrono>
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

// How each bot's connection joins: a join resent every 250 ms, 16 times at
// most, so that a join lost while hundreds arrive at once is sent again soon,
// and one over a link that loses a fifth of each way still gets through.
constexpr ConnectionOptions SWARM_JOIN{250, 16, 0};

// While others still join, a joined bot sends its respawn again this often: a
// respawn of a living player changes nothing, but the server hears its owner,
// so a join phase longer than the server's idle time-out loses no bot.
constexpr auto SWARM_KEEP_HEARD = std::chrono::milliseconds(SWARM_JOIN.timeoutMs);

// Opens a connection per bot and joins them from one loop, a few dozen at a
// time, each trying as SWARM_JOIN says. False with `error` set when a socket failed
// or nothing listens at the server's address.
bool joinSwarm(const SwarmOptions& options, const Address& server, SwarmRoster& roster, SwarmCounters& counters, JoinOutcome* outcome,
               std::string* error);

}  // namespace skirmish
