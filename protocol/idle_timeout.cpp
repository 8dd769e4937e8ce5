/*
 * Drops players not heard from for idleTicks and tells when the next one falls due, both worked
 * out from each record's lastHeard.
 */
#include "protocol/idle_timeout.h"

#include <cstdint>

#include "protocol/departures.h"

namespace skirmish {

void expireIdlePlayers(Match& match, Timestamp now, Timestamp idleTicks) {
    Game& game = match.game;
    // Ids are gathered first so that no record is removed while the table is being walked.
    PlayerId expired[PLAYER_SLOTS];
    int count = 0;
    forEachPlayer(game.players, [&](PlayerId id, const Player& player) {
        if (now - player.lastHeard >= idleTicks) expired[count++] = id;
    });
    for (int i = 0; i < count; ++i) {
        // Must come before removePlayer, as it reads the record.
        recordDeparture(match, expired[i], *findPlayer(game.players, expired[i]));
        removePlayer(game.players, expired[i]);
        printPlayerTimedOut(match.console, expired[i]);
        ++match.counters.idleTimeouts;
        logEvent(match.log, LogLevel::Info, "timeout", {{"id", expired[i]}});
    }
    if (count > 0) releaseDeliveredBullets(game);
}

Timestamp nextIdleDeadline(PlayerTable& table, Timestamp idleTicks) {
    Timestamp oldest = UINT64_MAX;
    forEachPlayer(table, [&](PlayerId, const Player& player) {
        if (player.lastHeard < oldest) oldest = player.lastHeard;
    });
    // An empty table has no deadline; adding to UINT64_MAX would wrap.
    return oldest == UINT64_MAX ? UINT64_MAX : oldest + idleTicks;
}

}  // namespace skirmish
