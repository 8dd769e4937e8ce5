/*
 * Checks the match state by calling its functions directly on plain structs, with literal
 * timestamps and no server or socket. Players sit in a table that is walked by id and also kept in
 * order of last change. Bullets sit in a log whose positions keep counting from the first one
 * appended, so a player's nextBullet still means the same bullet after older records are released.
 * The log may be trimmed only up to the lowest nextBullet, unless its cap forces more out.
 */
#include <gtest/gtest.h>

#include <vector>

#include "state/game.h"

namespace skirmish {

namespace {

// Counter for a Clock that replays a script, using up one entry per call. The context must point
// to a std::vector<Timestamp> with an entry left, since front() on an empty vector is undefined.
Timestamp readScripted(void* context) {
    auto* script = static_cast<std::vector<Timestamp>*>(context);
    const Timestamp next = script->front();
    script->erase(script->begin());
    return next;
}

}  // namespace

TEST(PlayerTable, NewRecordStartsDeadWithHealthNoticeDue) {
    PlayerTable table;
    // Player 9 goes in first with other values, so the record for 7 is checked in a table that
    // already holds one.
    lookupOrCreatePlayer(table, 9, 50, 0);
    const Player& p = lookupOrCreatePlayer(table, 7, 100, 12);
    EXPECT_EQ(p.state, -1);
    EXPECT_EQ(p.health, 0);
    EXPECT_TRUE(p.healthChanged);
    EXPECT_EQ(p.score, 0);
    EXPECT_FALSE(p.scoreChanged);
    EXPECT_EQ(p.lastUpdate, 100u);
    EXPECT_EQ(p.watermark, 0u);  // sent nothing yet
    EXPECT_EQ(p.nextBullet, 12u);
    EXPECT_FALSE(p.owned);
}

TEST(PlayerTable, WalksInSignedIdOrder) {
    PlayerTable table;
    for (PlayerId id : {5, -3, 1, 127, -128}) createPlayer(table, id, 1, 0);
    std::vector<int> walked;
    forEachPlayer(table, [&](PlayerId id, Player&) { walked.push_back(id); });
    // The ids compare as signed numbers. As unsigned bytes, -128 and -3 would come after 127.
    EXPECT_EQ(walked, (std::vector<int>{-128, -3, 1, 5, 127}));
}

TEST(PlayerTable, RemoveOfMissingIdChangesNothing) {
    PlayerTable table;
    createPlayer(table, 4, 1, 0);
    removePlayer(table, 5);
    EXPECT_EQ(playerCount(table), 1);
    EXPECT_NE(findPlayer(table, 4), nullptr);
}

TEST(PlayerTable, RecordStaysValidWhileOthersAreCreated) {
    PlayerTable table;
    Player& held = createPlayer(table, 64, 1, 0);
    held.score = 7;
    // The loop also passes 64, where the lookup has to find the held record and not start a new
    // one. The other ids land on both sides of it.
    for (int id = 1; id <= 127; ++id) lookupOrCreatePlayer(table, static_cast<PlayerId>(id), 2, 0);
    EXPECT_EQ(&held, findPlayer(table, 64));
    EXPECT_EQ(held.score, 7);
}

TEST(Clock, ReadingsStrictlyIncreaseWhenTheCounterStallsOrStepsBack) {
    // The repeated 5 reads as 6 and the step back to 3 as 7, each one past the last reading. 9 is
    // ahead again and is taken as it is, then its repeat gives 10.
    std::vector<Timestamp> script = {5, 5, 3, 9, 9, 100};
    Clock clock{readScripted, &script, 0};
    std::vector<Timestamp> readings;
    for (int i = 0; i < 6; ++i) readings.push_back(clockNow(clock));
    EXPECT_EQ(readings, (std::vector<Timestamp>{5, 6, 7, 9, 10, 100}));
}

TEST(Game, ReleaseEmptiesLogAndTable) {
    Game game;
    createPlayer(game, 1, 1);
    appendBullet(game.bullets, Bullet{});
    releaseGame(game);
    EXPECT_EQ(playerCount(game.players), 0);
    EXPECT_TRUE(game.bullets.records.empty());
}

TEST(PlayerTable, RemoveAndRecreateKeepTheWalkSorted) {
    PlayerTable table;
    for (PlayerId id : {3, 1, 2, -1}) createPlayer(table, id, 1, 0);
    removePlayer(table, 2);
    // The second removal finds nothing and must not take out a neighbour or lower the count.
    removePlayer(table, 2);
    createPlayer(table, 0, 1, 0);
    removePlayer(table, -1);
    createPlayer(table, 127, 1, 0);
    std::vector<int> walked;
    forEachPlayer(table, [&](PlayerId id, Player&) { walked.push_back(id); });
    EXPECT_EQ(walked, (std::vector<int>{0, 1, 3, 127}));
    EXPECT_EQ(playerCount(table), 4);
    EXPECT_EQ(findPlayer(table, 2), nullptr);
}

// The change order holds every record, oldest change first, through changes,
// removals and re-creations, so what changed after a mark is its suffix.
TEST(PlayerTable, ChangeOrderFollowsTheLastChange) {
    PlayerTable table;
    // The stamps are 25, 17, 21 and 147, so the change order differs from both the id order and
    // the order of creation.
    for (PlayerId id : {5, -3, 1, 127}) createPlayer(table, id, 20 + id, 0);
    markChanged(table, 5, 200);
    markChanged(table, -3, 210);
    removePlayer(table, 1);
    createPlayer(table, 1, 220, 0);
    createPlayer(table, 64, 5, 0);  // an older stamp than the rest is placed by it
    markChanged(table, 127, 230);
    std::vector<int> order(table.byChange.begin(), table.byChange.begin() + table.count);
    EXPECT_EQ(order, (std::vector<int>{64, 5, -3, 1, 127}));
    const struct {
        Timestamp mark;
        // The comparison is strict: mark 5 skips the record stamped 5 and gives index 1. An index
        // equal to the count, 5 here, means nothing changed since.
        int index;
    } cases[] = {{0, 0}, {5, 1}, {200, 2}, {215, 3}, {230, 5}, {UINT64_MAX, 5}};
    for (const auto& c : cases) EXPECT_EQ(firstChangedAfter(table, c.mark), c.index) << "mark " << c.mark;
}

TEST(BulletLog, ReleaseDropsTheDeliveredPrefixAndKeepsPositions) {
    BulletLog log;
    for (Timestamp t = 1; t <= 10000; ++t) appendBullet(log, Bullet{0, 0, static_cast<float>(t), t, 1});
    releaseBulletsBefore(log, 9000);
    ASSERT_EQ(liveBullets(log), 1000u);
    EXPECT_EQ(log.released, 9000u);
    EXPECT_EQ(log.records.front().created, 9001u);
    EXPECT_EQ(bulletLogEnd(log), 10000u);  // positions count from the first bullet ever appended
    // A position already released is a no-op: the released count never moves back.
    releaseBulletsBefore(log, 0);
    EXPECT_EQ(liveBullets(log), 1000u);
}

TEST(Game, BulletsAreReleasedOnlyOnceEveryPlayerHasPassedThem) {
    Game game;
    createPlayer(game, 1, 10);
    createPlayer(game, 2, 10);
    for (Timestamp t : {25u, 35u, 45u}) appendBullet(game.bullets, Bullet{0, 0, 0, t, 1});
    // Player 2 is still at position 0, and the lowest position decides, so nothing can go yet.
    findPlayer(game.players, 1)->nextBullet = 3;
    releaseDeliveredBullets(game);
    EXPECT_EQ(liveBullets(game.bullets), 3u);  // player 2 has not been sent any of them
    findPlayer(game.players, 2)->nextBullet = 2;  // as a reply would leave it
    releaseDeliveredBullets(game);
    EXPECT_EQ(liveBullets(game.bullets), 1u);  // 45 is still due to player 2
    removePlayer(game.players, 1);
    removePlayer(game.players, 2);
    // With no players left nobody is owed a bullet, so the whole log goes.
    releaseDeliveredBullets(game);
    EXPECT_EQ(liveBullets(game.bullets), 0u);
}

TEST(BulletLog, CapReleasesTheOldestDownToTheKeptCount) {
    BulletLog log;
    for (Timestamp t = 1; t <= 10; ++t) appendBullet(log, Bullet{0, 0, 0, t, 1});
    EXPECT_EQ(releaseOverCap(log, 10, 7), 0u);  // at the cap, not past it
    appendBullet(log, Bullet{0, 0, 0, 11, 1});
    // Passing the cap trims to the kept count, not to the cap: 11 - 7 = 4 released, which leaves 5
    // as the oldest.
    EXPECT_EQ(releaseOverCap(log, 10, 7), 4u);
    ASSERT_EQ(liveBullets(log), 7u);
    EXPECT_EQ(log.records.front().created, 5u);
}

TEST(BulletLog, PlayersResumeAtTheirPositionInTheLog) {
    BulletLog log;
    for (Timestamp t = 1; t <= 10; ++t) appendBullet(log, Bullet{0, 0, 0, t * 10, 1});
    releaseBulletsBefore(log, 4);  // positions 0 to 3 are gone; records[0] is position 4
    Player player;
    // The index is the position less the released count, but not below 0: 6 - 4 = 2, while 2 lies
    // before the log and gives 0. 10 - 4 = 6 equals the live count, one past the last record.
    const struct {
        uint64_t position;
        size_t index;
    } cases[] = {
        {6, 2},                   // resumes where its last reply left off
        {2, 0},                   // released past it (the cap): it resumes at the oldest kept
        {10, 6},                  // everything sent
    };
    for (const auto& c : cases) {
        player.nextBullet = c.position;
        EXPECT_EQ(nextBulletIndex(log, player), c.index) << "position " << c.position;
    }
}

}  // namespace skirmish
