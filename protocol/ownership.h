#pragma once
// Which address may act for which player record.
#include "common/address.h"
#include "protocol/match.h"
#include "protocol/wire.h"
#include "state/player_table.h"

namespace skirmish {

// The record exists and is bound to this sender.
inline bool ownedBy(const Player* player, const Address& sender) {
    return player != nullptr && player->owned && player->owner == sender;
}

// The record exists and is bound to some other sender: nobody else may claim it.
inline bool ownedByOther(const Player* player, const Address& sender) {
    return player != nullptr && player->owned && !(player->owner == sender);
}

inline void bindOwner(Player& player, const Address& sender) {
    player.owned = true;
    player.owner = sender;
}

// What the owner sent: a report starts the ping keep-alive's clock; a shot,
// hit or respawn only moves it on once a report has started it.
enum class Play { Report, Action };

inline void hearPlay(Player& player, Timestamp now, Play play) {
    player.lastHeard = now;
    if (play == Play::Report || player.lastPlayed != 0) player.lastPlayed = now;
}

// A ping, or a repeated join, from the player's owner: it is heard, but once it
// has reported only up to the limit's keep-alive past its last play, so that
// pings alone cannot hold an id for ever.
inline void hearPing(const PlayerLimits& limits, Player& player, Timestamp now) {
    if (limits.pingKeepsAliveTicks == 0 || player.lastPlayed == 0) {
        player.lastHeard = now;
        return;
    }
    const Timestamp ceiling = player.lastPlayed + limits.pingKeepsAliveTicks;
    const Timestamp heard = now < ceiling ? now : ceiling;
    if (heard > player.lastHeard) player.lastHeard = heard;
}

// Prints the Rejected line and returns true when another address owns the record.
bool refuseForeign(Match& match, const Player* player, PlayerId id, const Address& sender, const char* request);

// Prints the Rejected line and returns true when the sender's host already
// owns as many records as the limit lets one host hold.
bool refuseOverHostShare(Match& match, const Address& sender, const char* request);

// The record that a report or respawn from `sender` acts for: created and bound
// when missing, bound when unowned. nullptr (with a Rejected line) when another
// address owns it, or when binding it would take the sender's host past its share.
Player* claimPlayer(Match& match, PlayerId id, const Address& sender, const char* request);

// Prints the Rejected line for an id outside 1 to 127 and returns false.
bool checkPlayerId(Match& match, int id, const char* role, const char* request, const Address& sender);

}  // namespace skirmish
