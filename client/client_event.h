#pragma once
// What a non-blocking connection hands the game when it polls: one event per
// answer, time-out or socket condition, in fixed storage (no allocation).
#include <cstdint>

#include "client/update.h"

namespace skirmish {

enum class EventKind : uint8_t {
    Joined,            // a join was answered with an id (id)
    ServerFull,        // a join was answered 127
    Update,            // a report was answered (update)
    Pong,              // a ping was answered (roundTripNs)
    JoinTimeout,       // no answer to a join after every attempt
    PingTimeout,       // no answer to a ping within the time allowed
    NothingListening,  // the server's address refused a datagram (ICMP port unreachable)
    Malformed,         // an answer that breaks the datagram formats (text)
    SocketError,       // a receive failed (errorCode, text)
};

constexpr int EVENT_TEXT_SIZE = 160;

struct ClientEvent {
    EventKind kind = EventKind::Update;
    int id = 0;               // Joined
    int64_t roundTripNs = 0;  // Pong
    int errorCode = 0;        // SocketError
    UpdateView update;        // Update
    char text[EVENT_TEXT_SIZE] = {};  // Malformed, SocketError, time-outs: what happened
};

}  // namespace skirmish
