#pragma once
// Fair play (--fair-play): checks on what a client claims that no honest
// client sends. Clients decide their own shots and hits; with the checks on, a
// hit out of range, a hit with no shot behind it, shots faster than a gun
// fires and moves faster than a player runs are refused: the request changes
// nothing and draws no reply beyond the one the protocol already sends. Each
// check is a plain function of the player records and the time it is given.
#include <array>
#include <cstdint>
#include <vector>

#include "protocol/counters.h"
#include "state/player_table.h"

namespace skirmish {

// The checks' limits; each 0 turns its check off. All off unless `on`.
struct FairPlayRules {
    bool on = false;
    int maxDamage = 0;           // a hit's damage must be 1 to this
    Timestamp hitWindowTicks = 0;  // a hit's shooter must have fired this recently
    int hitsPerShot = 0;         // hits one shot licenses within the window
    int maxShots = 0;            // shots a second per player
    double maxSpeed = 0.0;       // units a second between two applied reports
    int kickAfter = 0;           // refusals within a minute that get a player kicked
    Timestamp ticksPerSecond = 1;
};

// A shot let through and the hits it may still license.
struct ShotLicence {
    Timestamp fired = 0;
    uint32_t hitsLeft = 0;
};

// The last SHOTS_LICENSING shots of one player with hits left, oldest first,
// a ring (allocated at its first shot). Past that many shots in the window the
// oldest is forgotten, which can only refuse more.
constexpr uint32_t SHOTS_LICENSING = 128;
struct ShotLicences {
    std::vector<ShotLicence> ring;
    uint32_t first = 0;
    uint32_t count = 0;
};

// What the checks remember beside the records: each player's last refusals,
// for the kick, its shots' hit licences, and the players due to be kicked,
// which the host takes.
struct FairPlayLedger {
    // Per slot, the times of its player's last kickAfter refusals, a ring.
    std::array<std::vector<Timestamp>, PLAYER_SLOTS> recent;
    std::array<uint32_t, PLAYER_SLOTS> next{};
    std::array<ShotLicences, PLAYER_SLOTS> licences;
    std::vector<PlayerId> kicksDue;
};

// A hit's damage: 1 to the limit (none below 1: that heals).
bool damageAllowed(const FairPlayRules& rules, int damage);

// A hit needs a shot: its shooter is alive and fired within the window
// before `now` (the window's edge included).
bool hitHasShot(const FairPlayRules& rules, const Player* shooter, Timestamp now);

// A shot let through licenses hitsPerShot hits within the window;
// `firstOfRecord` forgets the shots the id's earlier players fired.
void licenseShot(const FairPlayRules& rules, ShotLicences& licences, bool firstOfRecord, Timestamp now);

// Uses up one hit of the oldest shot within the window that has one left
// (the first to expire); false when none has. Always true while either the
// window or the count is off.
bool takeHitLicence(const FairPlayRules& rules, ShotLicences& licences, Timestamp now);

// Counts one shot in the player's window; false, counting nothing, when the
// limit's number were already fired in it.
bool shotWithinRate(const FairPlayRules& rules, RateWindow& window, Timestamp now);

// A report's position is within the speed limit of the last one applied. The
// first report, and the first after a respawn, has nothing to be measured
// against and passes; a position that is not a number never does.
bool moveWithinSpeed(const FairPlayRules& rules, const Player& player, float x, float y, float z, Timestamp now);

// The units a second a move from the player's position to (x, y, z) at `now`
// makes, for the event log.
double speedOf(const FairPlayRules& rules, const Player& player, float x, float y, float z, Timestamp now);

// Whether the ledger's ring for `id` holds kickAfter refusals, the oldest
// within a minute of `now`, once this one (at `now`) is added. `firstOfRecord`
// starts the ring over: the id's earlier refusals were another player's.
bool refusalTripsKick(const FairPlayRules& rules, FairPlayLedger& ledger, PlayerId id, bool firstOfRecord,
                      Timestamp now);

}  // namespace skirmish
