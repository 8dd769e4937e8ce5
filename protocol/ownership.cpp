#include "protocol/ownership.h"

namespace skirmish {

bool refuseForeign(const Player* player, PlayerId id, const Address& sender, const char* request, Console& console) {
    if (!ownedByOther(player, sender)) return false;
    char owner[ADDRESS_TEXT_SIZE];
    formatAddress(player->owner, owner);
    printRejected(console, request, sender, "player %d belongs to %s", id, owner);
    return true;
}

Player* claimPlayer(Game& game, PlayerId id, const Address& sender, const char* request, Console& console) {
    Player* player = findPlayer(game.players, id);
    if (refuseForeign(player, id, sender, request, console)) return nullptr;
    if (player == nullptr) player = &createPlayer(game.players, id, clockNow(game.clock));
    bindOwner(*player, sender);
    return player;
}

bool checkPlayerId(int id, const char* role, const char* request, const Address& sender, Console& console) {
    if (isPlayerId(id)) return true;
    printRejected(console, request, sender, "%s id %d is outside %d to %d", role, id, MIN_PLAYER_ID, MAX_PLAYER_ID);
    return false;
}

}  // namespace skirmish
