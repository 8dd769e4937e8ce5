#pragma once
// A bot's own random numbers, the same for the same seed on every platform
// (the standard distributions are not, so they are not used).
#include <cstdint>
#include <random>

namespace skirmish {

using BotRandom = std::mt19937_64;

// The generator of bot `index` in a swarm seeded with `seed`.
inline BotRandom botRandom(uint64_t seed, int index) {
    // splitmix64 step, so that neighbouring seeds and indexes start far apart
    uint64_t z = seed + 0x9E3779B97F4A7C15u * (static_cast<uint64_t>(index) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return BotRandom(z ^ (z >> 31));
}

// Uniform in [0, 1).
inline double unitRandom(BotRandom& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

// Uniform in [low, high).
inline double uniformRandom(BotRandom& random, double low, double high) {
    return low + (high - low) * unitRandom(random);
}

}  // namespace skirmish
