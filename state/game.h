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
        // Found once by search, then kept: a player that never reports costs no search per report.
        if (player.nextBullet == NO_BULLET_POSITION) player.nextBullet = log.released + next;
        if (next < keepFrom) keepFrom = next;
    });
    releaseBulletsBefore(log, keepFrom);
}

// Frees the bullet log's storage, then the player records.
inline void releaseGame(Game& game) {
    std::deque<Bullet>().swap(game.bullets.records);
    clearPlayers(game.players);
}

}  // namespace skirmish
