#pragma once
// One record per known player id, walked in signed id order (-128 first).
// 256 fixed slots, one per id byte, so a record never moves while others are
// created; the live ids are kept sorted so a walk visits only records. The ids
// are also kept in the order of their records' last change, so what changed
// after a watermark is a suffix found by binary search, not by a walk.
#include <array>
#include <cstdint>

#include "common/address.h"
#include "common/timestamp.h"

namespace skirmish {

using PlayerId = int8_t;

constexpr int16_t FULL_HEALTH = 100;
constexpr int PLAYER_SLOTS = 256;

// Events counted in one-second windows: a window starts with the first event
// after the last one ended.
struct RateWindow {
    Timestamp start = 0;
    uint32_t count = 0;
};

// Counts one event at `now` in windows `length` long; false, counting
// nothing, when `limit` were already counted in the current one.
inline bool countInWindow(RateWindow& window, uint32_t limit, Timestamp length, Timestamp now) {
    if (window.count == 0 || now - window.start >= length) {
        window.start = now;
        window.count = 0;
    }
    if (window.count >= limit) return false;
    ++window.count;
    return true;
}

// What the fair-play checks remember of a player.
struct FairPlayMarks {
    Timestamp lastShot = 0;     // its last shot let through; 0: none yet
    Timestamp lastMoved = 0;    // its last report whose position was applied; 0: none since it came (back) to life
    RateWindow shots;           // its shots, against the fair-play limit
    uint32_t refused = 0;       // its requests the checks refused
    uint32_t unlogged = 0;      // of those, the ones since its last event-log line
    Timestamp loggedAt = 0;     // that line's time; 0: none yet
};

struct Player {
    int8_t state = -1;          // last applied state character; negative while dead
    int16_t health = 0;         // alive while 1 or more
    bool healthChanged = true;  // a health notice is due
    int16_t score = 0;
    bool scoreChanged = false;  // a score notice is due
    uint32_t kills = 0;         // fatal hits credited to this player, for the match's results
    uint8_t respawnArg = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    // When this player last reported, died or was created. Written only by
    // markChanged, which keeps the change order.
    Timestamp lastUpdate = 0;
    // Every player change up to here has been sent to this player (bullets
    // keep their own position, nextBullet); 0 for a new record, which is owed
    // every other record's current entry.
    Timestamp watermark = 0;
    Timestamp lastHeard = 0;    // when its owner last sent a request for it (or its creation)
    // When its owner last reported, shot, hit or respawned, from its first
    // report on; 0 before that.
    Timestamp lastPlayed = 0;
    RateWindow shotWindow;      // its shots, against the host's shot limit
    FairPlayMarks fairPlay;
    // The log position (counted from the first bullet ever appended) of the
    // next bullet to consider for this player: at creation, the log's end.
    uint64_t nextBullet = 0;
    bool owned = false;         // bound to the address below
    Address owner;
};

struct PlayerTable {
    std::array<Player, PLAYER_SLOTS> slots;        // slot id + 128
    std::array<bool, PLAYER_SLOTS> present{};      // the slot holds a record
    std::array<PlayerId, PLAYER_SLOTS> live{};     // ids with a record, ascending
    std::array<PlayerId, PLAYER_SLOTS> byChange{}; // the same ids, oldest lastUpdate first
    std::array<Timestamp, PLAYER_SLOTS> changedAt{};  // their lastUpdate, side by side for the search
    int count = 0;
};

inline int slotOf(PlayerId id) { return static_cast<int>(id) + 128; }

// The id's record, or nullptr.
inline Player* findPlayer(PlayerTable& table, PlayerId id) {
    return table.present[slotOf(id)] ? &table.slots[slotOf(id)] : nullptr;
}
inline const Player& recordOf(const PlayerTable& table, PlayerId id) { return table.slots[slotOf(id)]; }
// Creates a default record changed `now`, whose bullets start at log position
// `firstBullet`, replacing any record the id had.
Player& createPlayer(PlayerTable& table, PlayerId id, Timestamp now, uint64_t firstBullet);
// The id's record, created as above if missing.
Player& lookupOrCreatePlayer(PlayerTable& table, PlayerId id, Timestamp now, uint64_t firstBullet);
void removePlayer(PlayerTable& table, PlayerId id);
void clearPlayers(PlayerTable& table);
inline int playerCount(const PlayerTable& table) { return table.count; }
// Sets the record's lastUpdate to `now` and moves it to its place in the
// change order (the end, since the game's stamps only grow).
void markChanged(PlayerTable& table, PlayerId id, Timestamp now);
// The index in byChange of the first record changed after `mark`.
int firstChangedAfter(const PlayerTable& table, Timestamp mark);
// Calls visit(id, player) in ascending signed id order. visit must not create
// or remove records.
template <typename Visit>
void forEachPlayer(PlayerTable& table, Visit&& visit) {
    for (int i = 0; i < table.count; ++i) {
        const PlayerId id = table.live[i];
        visit(id, table.slots[slotOf(id)]);
    }
}

}  // namespace skirmish
