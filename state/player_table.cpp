#include "state/player_table.h"

namespace skirmish {

Player& createPlayer(PlayerTable& table, PlayerId id, Timestamp now) {
    const int slot = slotOf(id);
    Player& player = table.slots[slot];
    player = Player{};
    player.lastUpdate = now;
    player.watermark = now;
    player.lastHeard = now;
    if (!table.present[slot]) {
        table.present[slot] = true;
        int at = table.count++;
        for (; at > 0 && table.live[at - 1] > id; --at) table.live[at] = table.live[at - 1];
        table.live[at] = id;
    }
    return player;
}

Player& lookupOrCreatePlayer(PlayerTable& table, PlayerId id, Timestamp now) {
    if (Player* existing = findPlayer(table, id)) return *existing;
    return createPlayer(table, id, now);
}

void removePlayer(PlayerTable& table, PlayerId id) {
    const int slot = slotOf(id);
    if (!table.present[slot]) return;
    table.present[slot] = false;
    int at = 0;
    while (table.live[at] != id) ++at;
    for (--table.count; at < table.count; ++at) table.live[at] = table.live[at + 1];
}

void clearPlayers(PlayerTable& table) {
    table.present.fill(false);
    table.count = 0;
}

}  // namespace skirmish
