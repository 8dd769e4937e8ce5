// Join hands out the lowest free id; quit removes a record.
#include "protocol/handlers.h"
#include "protocol/ownership.h"

namespace skirmish {

namespace {

// A sender that already owns a record (its join reply was lost) gets its id again.
PlayerId ownedId(PlayerTable& table, const Address& sender) {
    PlayerId found = 0;
    forEachPlayer(table, [&](PlayerId id, const Player& player) {
        if (found == 0 && id >= MIN_PLAYER_ID && ownedBy(&player, sender)) found = id;
    });
    return found;
}

}  // namespace

void handleJoin(Game& game, const Address& from, Reply& reply, Console& console) {
    PlayerId id = ownedId(game.players, from);
    if (id != 0) {
        findPlayer(game.players, id)->lastHeard = clockNow(game.clock);
    } else {
        id = JOIN_FULL;
        for (int k = MIN_PLAYER_ID; k <= MAX_JOIN_ID; ++k) {
            if (findPlayer(game.players, static_cast<PlayerId>(k)) == nullptr) {
                id = static_cast<PlayerId>(k);
                bindOwner(createPlayer(game.players, id, clockNow(game.clock)), from);
                break;
            }
        }
    }
    printNewPlayer(console, id);
    reply.bytes[0] = static_cast<uint8_t>(id);
    reply.length = 1;
}

void handleQuit(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console) {
    reply.length = NO_REPLY;
    const auto id = static_cast<PlayerId>(request[QUIT_ID]);
    if (!checkPlayerId(id, "player", "quit", from, console)) return;
    const Player* player = findPlayer(game.players, id);
    if (refuseForeign(player, id, from, "quit", console)) return;
    removePlayer(game.players, id);
    releaseDeliveredBullets(game);  // the quitter may have held the rest back
    printPlayerQuit(console, id);
}

}  // namespace skirmish
