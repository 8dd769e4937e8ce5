#pragma once
// Request datagrams as a client writes them, laid out with the sizes and
// offsets of wire.h so that both sides of the wire read one definition.
#include <cstdint>

#include "protocol/wire.h"

namespace skirmish {

// One encoded request: the first `length` bytes are the datagram.
struct RequestBytes {
    uint8_t bytes[MAX_REQUEST_SIZE] = {};
    int length = 0;
};

inline RequestBytes encodeJoin() {
    RequestBytes r;
    r.bytes[0] = static_cast<uint8_t>(MSG_JOIN);
    r.length = JOIN_SIZE;
    return r;
}

inline RequestBytes encodePing() {
    RequestBytes r;
    r.bytes[0] = static_cast<uint8_t>(MSG_PING);
    r.length = PING_SIZE;
    return r;
}

// The sender's own position; the first byte is its id.
inline RequestBytes encodeReport(int8_t id, uint8_t state, float x, float y, float z) {
    RequestBytes r;
    writeEntry(r.bytes, Entry{static_cast<uint8_t>(id), state, x, y, z});
    r.length = REPORT_SIZE;
    return r;
}

inline RequestBytes encodeShot(int8_t shooter, float x, float y, float z) {
    RequestBytes r;
    writeEntry(r.bytes, Entry{static_cast<uint8_t>(MSG_BULLET), static_cast<uint8_t>(shooter), x, y, z});
    r.length = BULLET_SIZE;
    return r;
}

// A negative damage raises the victim's health.
inline RequestBytes encodeHit(int8_t victim, int8_t damage, int8_t shooter) {
    RequestBytes r;
    r.bytes[0] = static_cast<uint8_t>(MSG_HIT);
    r.bytes[HIT_VICTIM] = static_cast<uint8_t>(victim);
    r.bytes[HIT_DAMAGE] = static_cast<uint8_t>(damage);
    r.bytes[HIT_SHOOTER] = static_cast<uint8_t>(shooter);
    r.length = HIT_SIZE;
    return r;
}

inline RequestBytes encodeRespawn(int8_t id, uint8_t arg) {
    RequestBytes r;
    r.bytes[0] = static_cast<uint8_t>(MSG_RESPAWN);
    r.bytes[RESPAWN_ID] = static_cast<uint8_t>(id);
    r.bytes[RESPAWN_ARG] = arg;
    r.length = RESPAWN_SIZE;
    return r;
}

inline RequestBytes encodeQuit(int8_t id) {
    RequestBytes r;
    r.bytes[0] = static_cast<uint8_t>(MSG_QUIT);
    r.bytes[QUIT_ID] = static_cast<uint8_t>(id);
    r.length = QUIT_SIZE;
    return r;
}

}  // namespace skirmish
