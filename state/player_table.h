#pragma once
// One record per known player id, walked in signed id order (-128 first).
#include <cstdint>
#include <map>

#include "platform/address.h"
#include "platform/platform.h"

using PlayerId = int8_t;

constexpr int16_t FULL_HEALTH = 100;

struct Player {
    int8_t state = -1;          // last applied state character; negative while dead
    int16_t health = 0;         // alive while 1 or more
    bool healthChanged = true;  // a health notice is due
    int16_t score = 0;
    bool scoreChanged = false;  // a score notice is due
    uint8_t respawnArg = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    Timestamp lastUpdate = 0;   // when this player last reported, died or was created
    Timestamp watermark = 0;    // everything up to here has been sent to this player
    bool owned = false;         // bound to the address below
    Address owner;
};

struct PlayerTable {
    std::map<PlayerId, Player> records;  // std::map keeps records valid across inserts
};

// The id's record, or nullptr.
Player* findPlayer(PlayerTable& table, PlayerId id);
// Creates a default record stamped now (the id must have none).
Player& createPlayer(PlayerTable& table, PlayerId id, Timestamp now);
// The id's record, created with the defaults if missing.
Player& lookupOrCreatePlayer(PlayerTable& table, PlayerId id, Timestamp now);
void removePlayer(PlayerTable& table, PlayerId id);
// Calls visit(id, player) in ascending signed id order.
template <typename Visit>
void forEachPlayer(PlayerTable& table, Visit&& visit) {
    for (auto& [id, player] : table.records) visit(id, player);
}
