#include "state/player_table.h"

#include <algorithm>

namespace skirmish {

namespace {

// Places `id`, changed at `stamp`, at change index `at` (a free place at the
// end) and moves it back past every later change; a record just changed is
// already last, so in play nothing moves.
void settleBack(PlayerTable& table, int at, PlayerId id, Timestamp stamp) {
    for (; at > 0 && table.changedAt[at - 1] > stamp; --at) {
        table.byChange[at] = table.byChange[at - 1];
        table.changedAt[at] = table.changedAt[at - 1];
    }
    table.byChange[at] = id;
    table.changedAt[at] = stamp;
}

// The change index of the id, found by its stamp (equal stamps only where a
// caller handed in the same time twice).
int changeIndexOf(const PlayerTable& table, PlayerId id) {
    const auto begin = table.changedAt.begin();
    int at = static_cast<int>(std::lower_bound(begin, begin + table.count, recordOf(table, id).lastUpdate) - begin);
    while (table.byChange[at] != id) ++at;
    return at;
}

void eraseChangeIndex(PlayerTable& table, int at) {
    std::copy(table.byChange.begin() + at + 1, table.byChange.begin() + table.count, table.byChange.begin() + at);
    std::copy(table.changedAt.begin() + at + 1, table.changedAt.begin() + table.count, table.changedAt.begin() + at);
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
    settleBack(table, table.count++, id, now);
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
    settleBack(table, table.count - 1, id, now);
}

int firstChangedAfter(const PlayerTable& table, Timestamp mark) {
    const auto begin = table.changedAt.begin();
    return static_cast<int>(std::upper_bound(begin, begin + table.count, mark) - begin);
}

}  // namespace skirmish
