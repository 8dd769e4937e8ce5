#pragma once
// What the fixed tables keyed by host share (the hosts' budgets, the token
// lock-outs): a key drawn at start, so that a sender who does not know it
// cannot pick hosts that land in another's cells, and a 64-bit finaliser in
// which every input bit moves every output bit.
#include <array>
#include <cstdint>
#include <random>

namespace skirmish {

inline uint64_t mixBits(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

template <size_t N>
void drawKey(std::array<uint64_t, N>& key) {
    std::random_device random;
    for (uint64_t& word : key) word = static_cast<uint64_t>(random()) << 32 | random();
}

}  // namespace skirmish
