/*
 * Decides whether a sender may act for a player record, judged by its address, and whether its
 * host may hold one more. claimPlayer runs both tests before it creates or binds anything, so a
 * refused claim leaves the player table as it was. The two refuse functions return true when they
 * have refused, while checkPlayerId returns true for a good id.
 */
#include "protocol/ownership.h"

#include "platform/address_text.h"

namespace skirmish {

bool refuseForeign(Match& match, const Player* player, PlayerId id, const Address& sender, const char* request) {
    if (!ownedByOther(player, sender)) return false;
    char owner[ADDRESS_TEXT_SIZE];
    formatAddress(player->owner, owner);
    refuse(match, {Refusal::ForeignPlayer, request, sender}, "player %d belongs to %s", id, owner);
    return true;
}

bool refuseOverHostShare(Match& match, const Address& sender, const char* request) {
    const int maxHeld = match.limits.maxPlayersPerHost;
    if (maxHeld <= 0) return false;
    int held = 0;
    forEachPlayer(match.game.players, [&](PlayerId, const Player& player) {
        if (player.owned && sameHost(player.owner, sender)) ++held;
    });
    if (held < maxHeld) return false;
    refuse(match, {Refusal::HostFull, request, sender}, "its host already holds %d players", maxHeld);
    return true;
}

Player* claimPlayer(Match& match, PlayerId id, const Address& sender, const char* request) {
    Player* player = findPlayer(match.game.players, id);
    if (refuseForeign(match, player, id, sender, request)) return nullptr;
    // A sender that already owns this record skips the count: with a limit of 2 and both held, it
    // would otherwise be refused its own player.
    if (!ownedBy(player, sender) && refuseOverHostShare(match, sender, request)) return nullptr;
    if (player == nullptr) player = &createPlayer(match.game, id, clockNow(match.game.clock));
    bindOwner(*player, sender);
    return player;
}

bool checkPlayerId(Match& match, int id, const char* role, const char* request, const Address& sender) {
    if (isPlayerId(id)) return true;
    refuse(match, {Refusal::IdOutOfRange, request, sender}, "%s id %d is outside %d to %d", role, id, MIN_PLAYER_ID,
           MAX_PLAYER_ID);
    return false;
}

}  // namespace skirmish
