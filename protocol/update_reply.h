#pragma once
// The update reply to a position report: the notices due to the reporting
// player, then the other players changed after its watermark, then the bullets
// after its log position, at most MAX_REPLY_ENTRIES entries. When more are due
// than fit, each kind has a share of the entries (a lane): bullets
// BULLET_SHARE, oldest first, players the rest, oldest change first; a kind
// with fewer due than its share passes what it leaves to the other. So
// neither kind can starve the other, however many of it wait.
#include "protocol/handlers.h"

namespace skirmish {

constexpr int BULLET_SHARE = MAX_REPLY_ENTRIES / 2;                 // 10
constexpr int PLAYER_SHARE = MAX_REPLY_ENTRIES - BULLET_SHARE;      // 11

// Returned when every due player fitted.
constexpr Timestamp ALL_SENT = UINT64_MAX;

// Writes the reply for player `id` (record `player`) from offset 0, prints each
// entry, clears the notices and moves the player's log position past the
// bullets carried. Returns the time stamp of the newest player entry carried
// when some players had to wait, else ALL_SENT.
Timestamp writeUpdateReply(Game& game, PlayerId id, Player& player, Reply& reply, Console& console);

}  // namespace skirmish
