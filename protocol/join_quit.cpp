// Join hands out the lowest free id; quit removes a record, and so does a kick.
#include <optional>

#include "platform/address_text.h"
#include "protocol/departures.h"
#include "protocol/handlers.h"
#include "protocol/ownership.h"

namespace skirmish {

namespace {

// A sender that already owns a record (its join reply was lost) gets its id
// again. Never 127, which a join answers only to say that the server is full.
PlayerId ownedId(PlayerTable& table, const Address& sender) {
    PlayerId found = 0;
    forEachPlayer(table, [&](PlayerId id, const Player& player) {
        if (found == 0 && id >= MIN_PLAYER_ID && id <= MAX_JOIN_ID && ownedBy(&player, sender)) found = id;
    });
    return found;
}

// The lowest id with no record; with the host limits on, else the lowest whose
// record nobody owns (one that a hit created), whose figures go to the
// results as a departure. JOIN_FULL when there is neither.
PlayerId takeFreeId(Match& match) {
    PlayerTable& table = match.game.players;
    for (int k = MIN_PLAYER_ID; k <= MAX_JOIN_ID; ++k) {
        if (findPlayer(table, static_cast<PlayerId>(k)) == nullptr) return static_cast<PlayerId>(k);
    }
    if (match.limits.maxPlayersPerHost <= 0) return JOIN_FULL;
    for (int k = MIN_PLAYER_ID; k <= MAX_JOIN_ID; ++k) {
        const auto id = static_cast<PlayerId>(k);
        const Player* player = findPlayer(table, id);
        if (player->owned) continue;
        recordDeparture(match, id, *player);
        return id;
    }
    return JOIN_FULL;
}

// What a quit does: the record goes (its results kept), the bullets it held
// back are released, the console's line and the event follow.
void leave(Match& match, PlayerId id, const Player* player, const Address& from) {
    Game& game = match.game;
    if (player != nullptr) recordDeparture(match, id, *player);
    removePlayer(game.players, id);
    releaseDeliveredBullets(game);  // the quitter may have held the rest back
    ++match.counters.quits;
    printPlayerQuit(match.console, id);
    if (match.log.wants(LogLevel::Info)) {
        logEvent(match.log, LogLevel::Info, "quit", {{"id", id}, {"address", addressText(from)}});
    }
}

}  // namespace

void handleJoin(Match& match, const Request& request, Reply& reply) {
    Game& game = match.game;
    const Address& from = request.sender;
    PlayerId id = ownedId(game.players, from);
    if (id != 0) {
        hearPing(match.limits, *findPlayer(game.players, id), clockNow(game.clock));
    } else {
        if (refuseOverHostShare(match, from, "join")) {
            reply.bytes[0] = static_cast<uint8_t>(JOIN_FULL);
            reply.length = 1;
            return;
        }
        id = takeFreeId(match);
        if (id != JOIN_FULL) {
            const bool taken = findPlayer(game.players, id) != nullptr;
            bindOwner(createPlayer(game, id, clockNow(game.clock)), from);
            if (taken) releaseDeliveredBullets(game);  // the record taken may have held bullets back
        }
    }
    if (id == JOIN_FULL) {
        refuse(match, {Refusal::ServerFull, "join", from}, "the server is full");
    } else {
        ++match.counters.joins;
    }
    printNewPlayer(match.console, id);
    if (id != JOIN_FULL && match.log.wants(LogLevel::Info)) {
        logEvent(match.log, LogLevel::Info, "join", {{"id", id}, {"address", addressText(from)}});
    }
    reply.bytes[0] = static_cast<uint8_t>(id);
    reply.length = 1;
}

void handleQuit(Match& match, const Request& request, Reply& reply) {
    reply.length = NO_REPLY;
    Game& game = match.game;
    const auto id = static_cast<PlayerId>(request.bytes[QUIT_ID]);
    if (!checkPlayerId(match, id, "player", "quit", request.sender)) return;
    const Player* player = findPlayer(game.players, id);
    if (refuseForeign(match, player, id, request.sender, "quit")) return;
    leave(match, id, player, request.sender);
}

bool kickPlayer(Match& match, PlayerId id, std::optional<Address>* owner) {
    const Player* player = findPlayer(match.game.players, id);
    if (player == nullptr) return false;
    *owner = player->owned ? std::optional<Address>(player->owner) : std::nullopt;
    leave(match, id, player, player->owner);
    return true;
}

}  // namespace skirmish
