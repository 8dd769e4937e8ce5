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

// Frees the bullet log's storage, then the player records.
inline void releaseGame(Game& game) {
    std::vector<Bullet>().swap(game.bullets.records);
    game.players.records.clear();
}
