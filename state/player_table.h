#pragma once
// One record per known player id, walked in signed id order (-128 first).
// 256 fixed slots, one per id byte, so a record never moves while others are
// created; the live ids are kept sorted so a walk visits only records.
#include <array>
#include <cstdint>

#include "common/address.h"
#include "common/timestamp.h"

namespace skirmish {

using PlayerId = int8_t;

constexpr int16_t FULL_HEALTH = 100;
constexpr int PLAYER_SLOTS = 256;
constexpr uint64_t NO_BULLET_POSITION = UINT64_MAX;

struct Player {
    int8_t state = -1;          // last applied state character; negative while dead
    int16_t health = 0;         // alive while 1 or more
    bool healthChanged = true;  // a health notice is due
    int16_t score = 0;
    bool scoreChanged = false;  // a score notice is due
    uint32_t kills = 0;         // fatal hits credited to this player, for the match's results
    uint8_t respawnArg = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    Timestamp lastUpdate = 0;   // when this player last reported, died or was created
    Timestamp watermark = 0;    // everything up to here has been sent to this player
    Timestamp lastHeard = 0;    // when its owner last sent a request for it (or its creation)
    // The log position (counted from the first bullet ever appended) of the
    // first bullet after the watermark, once a reply has found it.
    uint64_t nextBullet = NO_BULLET_POSITION;
    bool owned = false;         // bound to the address below
    Address owner;
};

struct PlayerTable {
    std::array<Player, PLAYER_SLOTS> slots;    // slot id + 128
    std::array<bool, PLAYER_SLOTS> present{};  // the slot holds a record
    std::array<PlayerId, PLAYER_SLOTS> live{}; // ids with a record, ascending
    int count = 0;
};

inline int slotOf(PlayerId id) { return static_cast<int>(id) + 128; }

// The id's record, or nullptr.
inline Player* findPlayer(PlayerTable& table, PlayerId id) {
    return table.present[slotOf(id)] ? &table.slots[slotOf(id)] : nullptr;
}
// Creates a default record stamped now (the id must have none).
Player& createPlayer(PlayerTable& table, PlayerId id, Timestamp now);
// The id's record, created with the defaults if missing.
Player& lookupOrCreatePlayer(PlayerTable& table, PlayerId id, Timestamp now);
void removePlayer(PlayerTable& table, PlayerId id);
void clearPlayers(PlayerTable& table);
inline int playerCount(const PlayerTable& table) { return table.count; }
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
