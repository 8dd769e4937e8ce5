#pragma once
// Everything a match holds: the players, the bullets and the time source.
#include "state/bullet_log.h"
#include "state/clock.h"
#include "state/player_table.h"

namespace skirmish {

struct Game {
    PlayerTable players;
    BulletLog bullets;
    Clock clock;
};

// Releases the bullets that every player in the table has been sent. With no
// player left, no one can receive any of them.
inline void releaseDeliveredBullets(Game& game) {
    BulletLog& log = game.bullets;
    if (liveBullets(log) == 0) return;
    size_t keepFrom = liveBullets(log);
    forEachPlayer(game.players, [&](PlayerId, Player& player) {
        const size_t next = nextBulletIndex(log, player);
        if (next < keepFrom) keepFrom = next;
    });
    releaseBulletsBefore(log, keepFrom);
}

// A new record: owed every other record's current entry (its watermark is 0)
// but no bullet fired before it existed.
inline Player& createPlayer(Game& game, PlayerId id, Timestamp now) {
    return createPlayer(game.players, id, now, bulletLogEnd(game.bullets));
}
inline Player& lookupOrCreatePlayer(Game& game, PlayerId id, Timestamp now) {
    return lookupOrCreatePlayer(game.players, id, now, bulletLogEnd(game.bullets));
}

// Frees the bullet log's storage, then the player records.
inline void releaseGame(Game& game) {
    std::deque<Bullet>().swap(game.bullets.records);
    clearPlayers(game.players);
}

}  // namespace skirmish
