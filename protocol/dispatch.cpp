// Routes one datagram to its handler by its first byte, after checking that the
// datagram carries every field its layout names.
#include "protocol/handlers.h"

namespace skirmish {

void handleRequest(Game& game, const uint8_t* data, int length, const Address& from, Reply& reply,
                   Console& console) {
    reply.length = NO_REPLY;
    if (length <= 0) {
        printRejected(console, "empty datagram", from, "0 bytes, needs at least 1");
        return;
    }
    const auto type = static_cast<int8_t>(data[0]);
    const int needed = requestSize(type);
    if (needed == 0) {
        printLine(console, "error");
        return;
    }
    if (length < needed) {
        printRejected(console, requestName(type), from, "%d bytes, needs %d", length, needed);
        return;
    }
    switch (type) {
        case MSG_JOIN: handleJoin(game, from, reply, console); break;
        case MSG_QUIT: handleQuit(game, data, from, reply, console); break;
        case MSG_PING:
            printPing(console);
            reply.bytes[0] = PING_REPLY;
            reply.length = 1;
            break;
        case MSG_RESPAWN: handleRespawn(game, data, from, reply, console); break;
        case MSG_HIT: handleHit(game, data, from, reply, console); break;
        case MSG_BULLET: handleShot(game, data, from, reply, console); break;
        default: handleReport(game, data, from, reply, console); break;
    }
}

}  // namespace skirmish
