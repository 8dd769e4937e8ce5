#pragma once
// The game rules: one request in (its bytes and its sender), the reply (or none)
// out, with the console lines and the counters in the match. They never touch a
// socket or the OS clock.
#include <cstdint>
#include <optional>

#include "common/address.h"
#include "protocol/match.h"
#include "protocol/wire.h"

namespace skirmish {

constexpr int NO_REPLY = -1;

struct Reply {
    uint8_t bytes[REPLY_BUFFER_SIZE] = {};
    int length = NO_REPLY;  // bytes to send; NO_REPLY sends nothing, 0 an empty datagram
};

// One datagram as it arrived (the host cuts it to RECV_BUFFER_SIZE).
struct Request {
    const uint8_t* bytes = nullptr;
    int length = 0;
    Address sender;
};

// Checks the datagram against its kind's layout and hands it to its handler.
void handleRequest(Match& match, const Request& request, Reply& reply);

// The handlers, one per request kind; each gets a datagram at least as long as
// its layout and sets the reply.
void handleReport(Match& match, const Request& request, Reply& reply);
void handleJoin(Match& match, const Request& request, Reply& reply);
void handleQuit(Match& match, const Request& request, Reply& reply);
void handlePing(Match& match, const Request& request, Reply& reply);
void handleShot(Match& match, const Request& request, Reply& reply);
void handleHit(Match& match, const Request& request, Reply& reply);
void handleRespawn(Match& match, const Request& request, Reply& reply);

// The operator's kick: the player leaves exactly as if its owner had sent a
// quit (the same console line, event and effect on the others' replies). False
// when there is no such record; *owner is the address that owned it, if any.
bool kickPlayer(Match& match, PlayerId id, std::optional<Address>* owner);

}  // namespace skirmish
