#pragma once
// Players whose owners went silent: a client that vanished without a quit
// would hold its id, and every bullet fired since, for the rest of the match.
#include "protocol/match.h"

namespace skirmish {

// Removes every player not heard from for at least idleTicks (as a quit would),
// printing "Player timed out: %d" for each.
void expireIdlePlayers(Match& match, Timestamp now, Timestamp idleTicks);

// When the next player would time out; UINT64_MAX with no players.
Timestamp nextIdleDeadline(PlayerTable& table, Timestamp idleTicks);

}  // namespace skirmish
