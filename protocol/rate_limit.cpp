#include "protocol/rate_limit.h"

#include "protocol/wire.h"

namespace skirmish {

namespace {

// Over every field that tells two senders apart, so that IPv6 peers that
// differ only in their low bytes or their scope spread as IPv4 ones do.
uint32_t slotHash(const Address& peer) {
    const auto mix = [](uint32_t h, uint32_t value) { return h ^ (value + 0x9E3779B9u + (h << 6) + (h >> 2)); };
    uint32_t h = static_cast<uint32_t>(peer.family) * 2654435761u;
    h = mix(h, peer.ipv4 * 2654435761u);
    for (size_t i = 0; i < peer.ipv6.size(); i += 4) {
        const uint32_t word = static_cast<uint32_t>(peer.ipv6[i]) << 24 | static_cast<uint32_t>(peer.ipv6[i + 1]) << 16 |
                              static_cast<uint32_t>(peer.ipv6[i + 2]) << 8 | peer.ipv6[i + 3];
        h = mix(h, word * 2654435761u);
    }
    h = mix(h, peer.scopeId);
    h = mix(h, peer.port);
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
