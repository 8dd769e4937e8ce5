#include "state/player_table.h"

#include <algorithm>

namespace skirmish {

namespace {

// Moves byChange[at] back past every later-changed record; a record just
// changed is already last, so this costs nothing in play.
void settleBack(PlayerTable& table, int at) {
    const PlayerId id = table.byChange[at];
    const Timestamp stamp = recordOf(table, id).lastUpdate;
    for (; at > 0 && recordOf(table, table.byChange[at - 1]).lastUpdate > stamp; --at) {
        table.byChange[at] = table.byChange[at - 1];
    }
    table.byChange[at] = id;
}

// The index of the id in byChange, found by its stamp (equal stamps only
// where a caller handed in the same time twice).
int changeIndexOf(const PlayerTable& table, PlayerId id) {
    const Timestamp stamp = recordOf(table, id).lastUpdate;
    const auto begin = table.byChange.begin();
    int at = static_cast<int>(std::partition_point(begin, begin + table.count,
                                                   [&](PlayerId other) { return recordOf(table, other).lastUpdate < stamp; }) -
                              begin);
    while (table.byChange[at] != id) ++at;
    return at;
}

void eraseChangeIndex(PlayerTable& table, int at) {
    std::copy(table.byChange.begin() + at + 1, table.byChange.begin() + table.count, table.byChange.begin() + at);
}

}  // namespace

Player& createPlayer(PlayerTable& table, PlayerId id, Timestamp now, uint64_t firstBullet) {
    removePlayer(table, id);
    const int slot = slotOf(id);
    Player& player = table.slots[slot];
    player = Player{};
    player.lastUpdate = now;
    player.lastHeard = now;
    player.nextBullet = firstBullet;
    table.present[slot] = true;
    int at = table.count;
    for (; at > 0 && table.live[at - 1] > id; --at) table.live[at] = table.live[at - 1];
    table.live[at] = id;
    table.byChange[table.count] = id;
    settleBack(table, table.count++);
    return player;
}

Player& lookupOrCreatePlayer(PlayerTable& table, PlayerId id, Timestamp now, uint64_t firstBullet) {
    if (Player* existing = findPlayer(table, id)) return *existing;
    return createPlayer(table, id, now, firstBullet);
}

void removePlayer(PlayerTable& table, PlayerId id) {
    const int slot = slotOf(id);
    if (!table.present[slot]) return;
    eraseChangeIndex(table, changeIndexOf(table, id));
    table.present[slot] = false;
    int at = 0;
    while (table.live[at] != id) ++at;
    for (--table.count; at < table.count; ++at) table.live[at] = table.live[at + 1];
}

void clearPlayers(PlayerTable& table) {
    table.present.fill(false);
    table.count = 0;
}

void markChanged(PlayerTable& table, PlayerId id, Timestamp now) {
    const int at = changeIndexOf(table, id);
    eraseChangeIndex(table, at);
    table.slots[slotOf(id)].lastUpdate = now;
    table.byChange[table.count - 1] = id;
    settleBack(table, table.count - 1);
}

int firstChangedAfter(const PlayerTable& table, Timestamp mark) {
    const auto begin = table.byChange.begin();
    const auto it = std::partition_point(begin, begin + table.count,
                                         [&](PlayerId id) { return recordOf(table, id).lastUpdate <= mark; });
    return static_cast<int>(it - begin);
}

}  // namespace skirmish
