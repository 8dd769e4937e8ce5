#pragma once
// The update reply to a position report: the notices due to the reporting
// player, then the other players and the bullets that changed after its
// watermark, at most MAX_REPLY_ENTRIES entries, oldest first when more are due.
#include "protocol/handlers.h"

namespace skirmish {

// Returned when every due entry fitted.
constexpr Timestamp ALL_SENT = UINT64_MAX;

// Writes the reply for player `id` (record `player`) from offset 0, prints each
// entry, clears the notices. Returns the time stamp of the newest entry carried
// when some had to wait, else ALL_SENT.
Timestamp writeUpdateReply(Game& game, PlayerId id, Player& player, Reply& reply, Console& console);

}  // namespace skirmish
