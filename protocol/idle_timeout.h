#pragma once
// Players whose owners went silent: a client that vanished without a quit
// would hold its id, and every bullet fired since, for the rest of the match.
#include "protocol/console.h"
#include "state/game.h"

namespace skirmish {

// Removes every player not heard from for at least idleTicks (as a quit would),
// printing "Player timed out: %d" for each.
void expireIdlePlayers(Game& game, Timestamp now, Timestamp idleTicks, Console& console);

// When the next player would time out; UINT64_MAX with no players.
Timestamp nextIdleDeadline(PlayerTable& table, Timestamp idleTicks);

}  // namespace skirmish
