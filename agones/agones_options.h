#pragma once
// Where the Agones SDK server is and how the client paces its calls.
#include <chrono>
#include <cstdint>
#include <string>

namespace skirmish {

struct AgonesOptions {
    std::string host = "127.0.0.1";  // the SDK server is a sidecar in the same pod
    uint16_t port = 9358;            // AGONES_SDK_HTTP_PORT
    // A health ping this often while the game loop's heartbeat moves; the
    // GameServer's health.periodSeconds must leave room for a late one.
    std::chrono::milliseconds healthInterval{2000};
    // One HTTP exchange (connect, request, answer), at most.
    std::chrono::milliseconds requestTimeout{1000};
    // /ready is retried, the wait doubling from the first to the last, for as
    // many tries: the SDK server may start after the game.
    std::chrono::milliseconds readyFirstWait{100};
    std::chrono::milliseconds readyLastWait{2000};
    int readyTries = 60;
    // A lost watch is opened again after a wait doubling from the first to
    // the last, never given up on: a server that misses its allocation would
    // refuse every join.
    std::chrono::milliseconds watchFirstWait{100};
    std::chrono::milliseconds watchLastWait{2000};
};

// The defaults, with the port from AGONES_SDK_HTTP_PORT when it is set. False,
// with the reason in error, when that variable is not a port 1 to 65535.
bool agonesOptionsFromEnvironment(AgonesOptions* options, std::string* error);

}  // namespace skirmish
