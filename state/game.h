#pragma once
// Everything a match holds: the players, the bullets and the time source.
#include "state/bullet_log.h"
#include "state/clock.h"
#include "state/player_table.h"

struct Game {
    PlayerTable players;
    BulletLog bullets;
    Clock clock;
};

// Releases the bullets that every player in the table has been sent. With no
// player left, no one can receive any of them.
inline void releaseDeliveredBullets(Game& game) {
    if (liveBullets(game.bullets) == 0) return;
    Timestamp oldest = UINT64_MAX;
    forEachPlayer(game.players, [&](PlayerId, const Player& player) {
        if (player.watermark < oldest) oldest = player.watermark;
    });
    releaseBulletsUpTo(game.bullets, oldest);
}

// Frees the bullet log's storage, then the player records.
inline void releaseGame(Game& game) {
    std::vector<Bullet>().swap(game.bullets.records);
    game.bullets.first = 0;
    clearPlayers(game.players);
}
