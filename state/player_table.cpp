#include "state/player_table.h"

Player* findPlayer(PlayerTable& table, PlayerId id) {
    const auto it = table.records.find(id);
    return it == table.records.end() ? nullptr : &it->second;
}

Player& createPlayer(PlayerTable& table, PlayerId id, Timestamp now) {
    Player& player = table.records[id];
    player = Player{};
    player.lastUpdate = now;
    player.watermark = now;
    return player;
}

Player& lookupOrCreatePlayer(PlayerTable& table, PlayerId id, Timestamp now) {
    if (Player* existing = findPlayer(table, id)) return *existing;
    return createPlayer(table, id, now);
}

void removePlayer(PlayerTable& table, PlayerId id) { table.records.erase(id); }
