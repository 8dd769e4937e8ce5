#pragma once
// Every logged shot that some player can still receive, in the order appended.
// Time stamps strictly increase along the log. Each player keeps its position
// in it, and what every player has been sent is a prefix, which is released.
// A deque gives its blocks back as the front is released, so memory follows
// the live records, not history.
#include <cstddef>
#include <deque>

#include "state/player_table.h"

namespace skirmish {

struct Bullet {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    Timestamp created = 0;
    PlayerId owner = 0;
};

struct BulletLog {
    std::deque<Bullet> records;
    uint64_t released = 0;  // records released over the whole run: the position of records[0]
};

// Memory stays bounded whatever arrives: past MAX_LIVE_BULLETS the oldest are
// released down to BULLETS_KEPT_AT_CAP, even if some player was not sent them.
constexpr size_t MAX_LIVE_BULLETS = 1000000;
constexpr size_t BULLETS_KEPT_AT_CAP = MAX_LIVE_BULLETS - MAX_LIVE_BULLETS / 10;

inline void appendBullet(BulletLog& log, const Bullet& bullet) { log.records.push_back(bullet); }

inline size_t liveBullets(const BulletLog& log) { return log.records.size(); }

// The position the next bullet appended will take: a record created now is
// owed no bullet before it.
inline uint64_t bulletLogEnd(const BulletLog& log) { return log.released + log.records.size(); }

// Releases the bullets before records[index]: no player can still receive them.
void releaseBulletsBefore(BulletLog& log, size_t index);

// Releases the oldest records while more than `cap` are live, keeping `keep`.
// Returns how many were released.
size_t releaseOverCap(BulletLog& log, size_t cap, size_t keep);

// Index of the next bullet to consider for the player, from the position its
// last reply left (no search, whatever the log's length). Bullets released
// past that position are gone for it.
inline size_t nextBulletIndex(const BulletLog& log, const Player& player) {
    return player.nextBullet < log.released ? 0 : static_cast<size_t>(player.nextBullet - log.released);
}

}  // namespace skirmish
