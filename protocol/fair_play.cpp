/*
 * Judges shots, hits, damage and movement against the times and position in the player's record
 * and a ring of recent shots. licenseShot adds an entry to that ring and takeHitLicence later
 * spends from its oldest live one, so both need the same ShotLicences. refusalTripsKick keeps a
 * separate ring of refusal times per slot. The functions return verdicts and leave refusing or
 * kicking to the caller.
 */
#include "protocol/fair_play.h"

#include <cmath>

namespace skirmish {

namespace {

constexpr Timestamp KICK_WINDOW_SECONDS = 60;

// A move from the player's last applied position: its length squared and
// the seconds since that report.
struct Move {
    double lengthSquared = 0.0;
    double seconds = 0.0;
};

Move moveFrom(const FairPlayRules& rules, const Player& player, float x, float y, float z, Timestamp now) {
    const double dx = static_cast<double>(x) - player.x;
    const double dy = static_cast<double>(y) - player.y;
    const double dz = static_cast<double>(z) - player.z;
    const Timestamp since = player.fairPlay.lastMoved;
    // Timestamps are unsigned, so a report not later than the last one counts as 0 ticks instead
    // of wrapping.
    const double ticks = now > since ? static_cast<double>(now - since) : 0.0;
    return Move{dx * dx + dy * dy + dz * dz, ticks / static_cast<double>(rules.ticksPerSecond)};
}

bool licencesOn(const FairPlayRules& rules) { return rules.hitsPerShot > 0 && rules.hitWindowTicks > 0; }

// Forgets the oldest shots while they have no hit left or fell out of the window.
void dropSpent(const FairPlayRules& rules, ShotLicences& licences, Timestamp now) {
    // Hits are taken from the front, so spent shots gather there and the loop can stop at the
    // first live one. Testing fired <= now first keeps the subtraction from wrapping.
    while (licences.count > 0) {
        const ShotLicence& oldest = licences.ring[licences.first];
        if (oldest.hitsLeft > 0 && oldest.fired <= now && now - oldest.fired <= rules.hitWindowTicks) return;
        licences.first = (licences.first + 1) % SHOTS_LICENSING;
        --licences.count;
    }
}

}  // namespace

void licenseShot(const FairPlayRules& rules, ShotLicences& licences, bool firstOfRecord, Timestamp now) {
    if (!licencesOn(rules)) return;
    if (firstOfRecord) licences.count = 0;
    dropSpent(rules, licences, now);
    if (licences.ring.empty()) licences.ring.resize(SHOTS_LICENSING);
    // Full: drop the front to free a slot. With first 5 and count 128, first becomes 6, count 127,
    // and the new shot goes to (6 + 127) % 128 = 5.
    if (licences.count == SHOTS_LICENSING) {
        licences.first = (licences.first + 1) % SHOTS_LICENSING;
        --licences.count;
    }
    licences.ring[(licences.first + licences.count) % SHOTS_LICENSING] =
        ShotLicence{now, static_cast<uint32_t>(rules.hitsPerShot)};
    ++licences.count;
}

bool takeHitLicence(const FairPlayRules& rules, ShotLicences& licences, Timestamp now) {
    if (!licencesOn(rules)) return true;
    dropSpent(rules, licences, now);
    if (licences.count == 0) return false;
    // dropSpent left a front shot with a hit to spend, so this cannot go below 0.
    --licences.ring[licences.first].hitsLeft;
    return true;
}

bool damageAllowed(const FairPlayRules& rules, int damage) {
    return rules.maxDamage <= 0 || (damage >= 1 && damage <= rules.maxDamage);
}

bool hitHasShot(const FairPlayRules& rules, const Player* shooter, Timestamp now) {
    if (rules.hitWindowTicks == 0) return true;
    if (shooter == nullptr || shooter->health < 1 || shooter->fairPlay.lastShot == 0) return false;
    const Timestamp fired = shooter->fairPlay.lastShot;
    return fired <= now && now - fired <= rules.hitWindowTicks;
}

bool shotWithinRate(const FairPlayRules& rules, RateWindow& window, Timestamp now) {
    if (rules.maxShots <= 0) return true;
    return countInWindow(window, static_cast<uint32_t>(rules.maxShots), rules.ticksPerSecond, now);
}

double speedOf(const FairPlayRules& rules, const Player& player, float x, float y, float z, Timestamp now) {
    const Move move = moveFrom(rules, player, x, y, z, now);
    if (move.seconds == 0.0) return move.lengthSquared == 0.0 ? 0.0 : INFINITY;
    return std::sqrt(move.lengthSquared) / move.seconds;
}

bool moveWithinSpeed(const FairPlayRules& rules, const Player& player, float x, float y, float z, Timestamp now) {
    if (rules.maxSpeed <= 0.0) return true;
    // Tested before the first-report pass, so a first position that is not finite is refused too.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
    if (player.fairPlay.lastMoved == 0) return true;
    // Squared, so that the edge itself (exactly the limit) passes without a root.
    const Move move = moveFrom(rules, player, x, y, z, now);
    // At maxSpeed 10, 30 ticks of 60 a second give a reach of 5, so a squared length of 25 still
    // passes.
    const double reach = rules.maxSpeed * move.seconds;
    return move.lengthSquared <= reach * reach;
}

bool refusalTripsKick(const FairPlayRules& rules, FairPlayLedger& ledger, PlayerId id, bool firstOfRecord,
                      Timestamp now) {
    if (rules.kickAfter <= 0) return false;
    const int slot = slotOf(id);
    std::vector<Timestamp>& ring = ledger.recent[slot];
    uint32_t& next = ledger.next[slot];
    if (firstOfRecord) {
        ring.clear();
        next = 0;
    }
    // With kickAfter 3, refusals at 0, 10 and 20 s fill the ring and trip it. One at 70 s
    // overwrites the 0, leaving 10 as the oldest, and a gap of exactly 60 s does not trip.
    const auto size = static_cast<size_t>(rules.kickAfter);
    if (ring.size() < size) {
        ring.push_back(now);
    } else {
        ring[next] = now;
        next = static_cast<uint32_t>((next + 1) % size);
    }
    if (ring.size() < size) return false;
    // Full: the oldest of the last kickAfter refusals is the next to be overwritten.
    return now - ring[next] < KICK_WINDOW_SECONDS * rules.ticksPerSecond;
}

}  // namespace skirmish
