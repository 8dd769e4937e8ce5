/*
 * Each builder narrows its int arguments to the one-byte fields the encoders take, then asBytes
 * copies only the encoded length out of the encoder's result. The vector is therefore exactly one
 * datagram, which a test can send or pad as it likes.
 */
#pragma once
// Requests as a client sends them (the client's own encoders), as byte vectors
// for the tests.
#include <cstdint>
#include <vector>

#include "protocol/requests.h"

namespace skirmish {

using Bytes = std::vector<uint8_t>;

inline Bytes asBytes(const RequestBytes& r) { return Bytes(r.bytes, r.bytes + r.length); }

inline Bytes reportBytes(int id, char state, float x, float y, float z) {
    return asBytes(encodeReport(static_cast<int8_t>(id), static_cast<uint8_t>(state), x, y, z));
}
inline Bytes shotBytes(int shooter, float x, float y, float z) {
    return asBytes(encodeShot(static_cast<int8_t>(shooter), x, y, z));
}
// Damage passes through int8_t, so keep it within -128 to 127: 100 arrives unchanged, but 200
// would become -56.
inline Bytes hitBytes(int victim, int damage, int shooter) {
    return asBytes(encodeHit(static_cast<int8_t>(victim), static_cast<int8_t>(damage), static_cast<int8_t>(shooter)));
}
inline Bytes respawnBytes(int id, int arg) {
    return asBytes(encodeRespawn(static_cast<int8_t>(id), static_cast<uint8_t>(arg)));
}
inline Bytes quitBytes(int id) { return asBytes(encodeQuit(static_cast<int8_t>(id))); }
inline Bytes joinBytes() { return asBytes(encodeJoin()); }
inline Bytes pingBytes() { return asBytes(encodePing()); }

}  // namespace skirmish
