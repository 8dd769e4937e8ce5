#pragma once
// Requests as a client sends them, for the tests.
#include <cstdint>
#include <vector>

#include "protocol/wire.h"

using Bytes = std::vector<uint8_t>;

inline Bytes reportBytes(int id, char state, float x, float y, float z) {
    Bytes b(REPORT_SIZE);
    writeEntry(b.data(), Entry{static_cast<uint8_t>(id), static_cast<uint8_t>(state), x, y, z});
    return b;
}
inline Bytes shotBytes(int shooter, float x, float y, float z) {
    Bytes b(BULLET_SIZE);
    writeEntry(b.data(), Entry{static_cast<uint8_t>(MSG_BULLET), static_cast<uint8_t>(shooter), x, y, z});
    return b;
}
inline Bytes hitBytes(int victim, int damage, int shooter) {
    return {static_cast<uint8_t>(MSG_HIT), static_cast<uint8_t>(victim), static_cast<uint8_t>(damage),
            static_cast<uint8_t>(shooter)};
}
inline Bytes respawnBytes(int id, int arg) {
    return {static_cast<uint8_t>(MSG_RESPAWN), static_cast<uint8_t>(id), static_cast<uint8_t>(arg)};
}
inline Bytes quitBytes(int id) { return {static_cast<uint8_t>(MSG_QUIT), static_cast<uint8_t>(id)}; }
inline Bytes joinBytes() { return {static_cast<uint8_t>(MSG_JOIN)}; }
inline Bytes pingBytes() { return {static_cast<uint8_t>(MSG_PING)}; }
