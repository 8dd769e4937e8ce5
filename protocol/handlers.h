#pragma once
// The game rules: one request in (its bytes and its sender), the reply (or none)
// and the console lines out. They never touch a socket or the OS clock.
#include <cstdint>

#include "common/address.h"
#include "protocol/console.h"
#include "protocol/wire.h"
#include "state/game.h"

namespace skirmish {

constexpr int NO_REPLY = -1;

struct Reply {
    uint8_t bytes[REPLY_BUFFER_SIZE] = {};
    int length = NO_REPLY;  // bytes to send; NO_REPLY sends nothing, 0 an empty datagram
};

// Handles one datagram of `length` bytes (the host cuts it to RECV_BUFFER_SIZE).
void handleRequest(Game& game, const uint8_t* data, int length, const Address& from, Reply& reply,
                   Console& console);

// The request handlers; each gets a datagram at least as long as its layout.
void handleReport(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console);
void handleJoin(Game& game, const Address& from, Reply& reply, Console& console);
void handleQuit(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console);
void handleShot(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console);
void handleHit(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console);
void handleRespawn(Game& game, const uint8_t* request, const Address& from, Reply& reply, Console& console);

}  // namespace skirmish
