#pragma once
// What the server has done, counted where each event happens. The host owns one
// set for the whole run; the rules add to it through the match they are given.
// Plain numbers, so a snapshot is a copy.
#include <array>
#include <cstdint>

#include "protocol/wire.h"

namespace skirmish {

// Why a request was refused (it changed nothing and got no answer, except a
// join on a full server, which is answered 127).
enum class Refusal : uint8_t { Short, ForeignPlayer, IdOutOfRange, OverRate, ServerFull };
constexpr int REFUSAL_COUNT = 5;
constexpr const char* REFUSAL_NAMES[REFUSAL_COUNT] = {"short", "foreign_player", "id_out_of_range", "over_rate",
                                                      "server_full"};

// The socket calls of the game loop whose failures are counted.
enum class SocketCall : uint8_t { Receive, Send };
constexpr int SOCKET_CALL_COUNT = 2;
constexpr const char* SOCKET_CALL_NAMES[SOCKET_CALL_COUNT] = {"receive", "send"};

struct Counters {
    uint64_t datagramsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t repliesSent = 0;  // datagrams sent, empty ones included
    uint64_t bytesSent = 0;
    std::array<uint64_t, REQUEST_KIND_COUNT> requests{};  // by kind, once past the rate limit
    std::array<uint64_t, REFUSAL_COUNT> refusals{};       // by cause
    uint64_t unrecognised = 0;                             // datagrams of no known type
    std::array<uint64_t, SOCKET_CALL_COUNT> socketErrors{};
    uint64_t joins = 0;         // joins answered with an id, retries included
    uint64_t quits = 0;
    uint64_t kills = 0;         // fatal hits on a living player
    uint64_t respawns = 0;      // dead players brought back
    uint64_t idleTimeouts = 0;  // players removed for silence
    uint64_t bulletsReleasedAtCap = 0;  // bullets dropped at the log's cap, owed to someone

    uint64_t& refused(Refusal cause) { return refusals[static_cast<int>(cause)]; }
    uint64_t& requestsOf(RequestKind kind) { return requests[static_cast<int>(kind)]; }
    uint64_t& socketErrorsOf(SocketCall call) { return socketErrors[static_cast<int>(call)]; }
};

}  // namespace skirmish
