// Routes one datagram to its handler by its kind, after checking that the
// datagram carries every field its layout names.
#include "protocol/handlers.h"
#include "protocol/ownership.h"

namespace skirmish {

// Scans the used slots for the sender and raises its count, or gives a new sender the next slot
// with a count of 1. Once SLOTS senders are held, a further new one only raises others, while
// those already held are still counted by address.
void RefusalTally::add(const Address& sender) {
    for (int i = 0; i < used; ++i) {
        if (senders[i] == sender) {
            ++counts[i];
            return;
        }
    }
    if (used == SLOTS) {
        ++others;
        return;
    }
    senders[used] = sender;
    counts[used++] = 1;
}

void handleRequest(Match& match, const Request& request, Reply& reply) {
    reply.length = NO_REPLY;
    if (request.length <= 0) {
        refuse(match, {Refusal::Short, "empty datagram", request.sender}, "0 bytes, needs at least 1");
        return;
    }
    const RequestKindRow* row = findRequestKind(static_cast<int8_t>(request.bytes[0]));
    if (row == nullptr) {
        ++match.counters.unrecognised;
        printLine(match.console, "error");
        return;
    }
    ++match.counters.requestsOf(row->kind);
    if (request.length < row->size) {
        refuse(match, {Refusal::Short, row->name, request.sender}, "%d bytes, needs %d", request.length, row->size);
        return;
    }
    switch (row->kind) {
        case RequestKind::Report: handleReport(match, request, reply); break;
        case RequestKind::Join: handleJoin(match, request, reply); break;
        case RequestKind::Quit: handleQuit(match, request, reply); break;
        case RequestKind::Ping: handlePing(match, request, reply); break;
        case RequestKind::Respawn: handleRespawn(match, request, reply); break;
        case RequestKind::Hit: handleHit(match, request, reply); break;
        case RequestKind::Shot: handleShot(match, request, reply); break;
    }
}

// A client that pings is alive: the ping counts as hearing from every player
// its address owns (within the limit's keep-alive once it has reported).
void handlePing(Match& match, const Request& request, Reply& reply) {
    Game& game = match.game;
    Timestamp now = 0;
    forEachPlayer(game.players, [&](PlayerId, Player& player) {
        if (!player.owned || !(player.owner == request.sender)) return;
        // 0 means not read yet: the clock is read at the first player owned, and not at all when
        // the sender owns none.
        if (now == 0) now = clockNow(game.clock);
        hearPing(match.limits, player, now);
    });
    printPing(match.console);
    reply.bytes[0] = PING_REPLY;
    reply.length = 1;
}

}  // namespace skirmish
