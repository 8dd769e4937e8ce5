#include "protocol/rate_limit.h"

#include "protocol/wire.h"

namespace skirmish {

namespace {

uint32_t slotHash(const Address& peer) {
    uint32_t h = peer.ip * 2654435761u;
    h ^= (static_cast<uint32_t>(peer.port) + 0x9E3779B9u + (h << 6) + (h >> 2));
    return h * 2246822519u;
}

// The address's slot; else a free or expired one; else the one whose window
// is oldest, which is taken over.
RateSlot& findSlot(RateLimiter& limiter, const Address& peer, Timestamp now) {
    const auto available = [&](const RateSlot& slot) {
        return !slot.used || now - slot.windowStart >= limiter.ticksPerSecond;
    };
    const uint32_t start = slotHash(peer);
    RateSlot* reuse = nullptr;
    for (int probe = 0; probe < RATE_PROBES; ++probe) {
        RateSlot& slot = limiter.slots[(start + static_cast<uint32_t>(probe)) & (RATE_SLOTS - 1)];
        if (slot.used && slot.peer == peer) return slot;
        if (reuse != nullptr && available(*reuse)) continue;
        if (reuse == nullptr || available(slot) || slot.windowStart < reuse->windowStart) reuse = &slot;
    }
    *reuse = RateSlot{peer, now, 0, true};
    return *reuse;
}

}  // namespace

bool admitRequest(RateLimiter& limiter, const Address& peer, Timestamp now) {
    if (limiter.maxPerSecond <= 0) return true;
    RateSlot& slot = findSlot(limiter, peer, now);
    if (now - slot.windowStart >= limiter.ticksPerSecond) {
        slot.windowStart = now;
        slot.count = 0;
    }
    if (slot.count >= limiter.maxPerSecond) return false;
    ++slot.count;
    return true;
}

bool admitOrReject(RateLimiter& limiter, Match& match, const uint8_t* data, int length, const Address& peer,
                   Timestamp now) {
    if (admitRequest(limiter, peer, now)) return true;
    const char* request = length > 0 ? requestName(static_cast<int8_t>(data[0])) : "empty datagram";
    refuse(match, Refusal::OverRate, request, peer, "over %d requests a second from this address", limiter.maxPerSecond);
    return false;
}

}  // namespace skirmish
