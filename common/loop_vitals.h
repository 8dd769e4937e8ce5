#pragma once
// What the game loop tells the threads beside it, without a lock: a counter it
// bumps on every turn (so a stuck loop shows) and the number of players.
#include <atomic>
#include <cstdint>

namespace skirmish {

struct GameLoopVitals {
    std::atomic<uint64_t> heartbeat{0};
    std::atomic<int> players{0};
};

}  // namespace skirmish
