#pragma once
// Every logged shot, in the order appended. Time stamps strictly increase along
// the log, so "everything after a watermark" is a suffix of it.
#include <vector>

#include "state/player_table.h"

struct Bullet {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    Timestamp created = 0;
    PlayerId owner = 0;
};

struct BulletLog {
    std::vector<Bullet> records;
};

inline void appendBullet(BulletLog& log, const Bullet& bullet) { log.records.push_back(bullet); }

// Index of the first bullet created after the given time stamp.
size_t firstBulletAfter(const BulletLog& log, Timestamp after);
