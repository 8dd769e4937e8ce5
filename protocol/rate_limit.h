#pragma once
// Requests per second per sender address. A 14-byte report can draw a 304-byte
// reply, so a public server limits what one address can draw. A fixed table:
// memory stays bounded however many addresses send.
#include <array>
#include <cstdint>

#include "common/address.h"
#include "protocol/match.h"
#include "state/clock.h"

namespace skirmish {

constexpr int RATE_SLOTS = 4096;  // addresses tracked at once (a power of two)
constexpr int RATE_PROBES = 8;    // slots looked at per address

struct RateSlot {
    Address peer;
    Timestamp windowStart = 0;
    int count = 0;
    bool used = false;
};

struct RateLimiter {
    int maxPerSecond = 0;          // 0: no limit
    Timestamp ticksPerSecond = 1;  // of the clock that stamps the requests
    std::array<RateSlot, RATE_SLOTS> slots;
};

// Counts one request from `peer` at `now`; false when the address already sent
// maxPerSecond requests in its current one-second window.
bool admitRequest(RateLimiter& limiter, const Address& peer, Timestamp now);

// admitRequest, with the Rejected line for a refused datagram.
bool admitOrReject(RateLimiter& limiter, Match& match, const uint8_t* data, int length, const Address& peer,
                   Timestamp now);

}  // namespace skirmish
