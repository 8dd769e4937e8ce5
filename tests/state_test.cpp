#include <gtest/gtest.h>

#include <vector>

#include "state/game.h"

namespace {

Timestamp readScripted(void* context) {
    auto* script = static_cast<std::vector<Timestamp>*>(context);
    const Timestamp next = script->front();
    script->erase(script->begin());
    return next;
}

}  // namespace

TEST(PlayerTable, NewRecordStartsDeadWithHealthNoticeDue) {
    PlayerTable table;
    lookupOrCreatePlayer(table, 9, 50);
    const Player& p = lookupOrCreatePlayer(table, 7, 100);
    EXPECT_EQ(p.state, -1);
    EXPECT_EQ(p.health, 0);
    EXPECT_TRUE(p.healthChanged);
    EXPECT_EQ(p.score, 0);
    EXPECT_FALSE(p.scoreChanged);
    EXPECT_EQ(p.lastUpdate, 100u);
    EXPECT_EQ(p.watermark, 100u);
    EXPECT_FALSE(p.owned);
}

TEST(PlayerTable, WalksInSignedIdOrder) {
    PlayerTable table;
    for (PlayerId id : {5, -3, 1, 127, -128}) createPlayer(table, id, 1);
    std::vector<int> walked;
    forEachPlayer(table, [&](PlayerId id, Player&) { walked.push_back(id); });
    EXPECT_EQ(walked, (std::vector<int>{-128, -3, 1, 5, 127}));
}

TEST(PlayerTable, RemoveOfMissingIdChangesNothing) {
    PlayerTable table;
    createPlayer(table, 4, 1);
    removePlayer(table, 5);
    EXPECT_EQ(table.records.size(), 1u);
    EXPECT_NE(findPlayer(table, 4), nullptr);
}

TEST(PlayerTable, RecordStaysValidWhileOthersAreCreated) {
    PlayerTable table;
    Player& held = createPlayer(table, 64, 1);
    held.score = 7;
    for (int id = 1; id <= 127; ++id) lookupOrCreatePlayer(table, static_cast<PlayerId>(id), 2);
    EXPECT_EQ(&held, findPlayer(table, 64));
    EXPECT_EQ(held.score, 7);
}

TEST(BulletLog, FirstBulletAfterFindsTheSuffix) {
    BulletLog log;
    for (Timestamp t : {10u, 20u, 30u}) appendBullet(log, Bullet{0, 0, 0, t, 1});
    const struct {
        Timestamp after;
        size_t index;
    } cases[] = {{0, 0}, {10, 1}, {15, 1}, {29, 2}, {30, 3}, {99, 3}};
    for (const auto& c : cases) EXPECT_EQ(firstBulletAfter(log, c.after), c.index) << "after " << c.after;
}

TEST(Clock, ReadingsStrictlyIncreaseWhenTheCounterStallsOrStepsBack) {
    std::vector<Timestamp> script = {5, 5, 3, 9, 9, 100};
    Clock clock{readScripted, &script, 0};
    std::vector<Timestamp> readings;
    for (int i = 0; i < 6; ++i) readings.push_back(clockNow(clock));
    EXPECT_EQ(readings, (std::vector<Timestamp>{5, 6, 7, 9, 10, 100}));
}

TEST(Game, ReleaseEmptiesLogAndTable) {
    Game game;
    createPlayer(game.players, 1, 1);
    appendBullet(game.bullets, Bullet{});
    releaseGame(game);
    EXPECT_TRUE(game.players.records.empty());
    EXPECT_EQ(game.bullets.records.capacity(), 0u);
}
