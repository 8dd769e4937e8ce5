// Join hands out the lowest free id; quit removes the record.
#include "game_fixture.h"

namespace skirmish {

using JoinQuit = GameTest;

TEST_F(JoinQuit, JoinsHandOutLowestFreeIds) {
    for (int expected : {1, 2, 3}) {
        const Outcome out = send(joinBytes(), clientAddress(expected));
        EXPECT_EQ(out.reply, Bytes{static_cast<uint8_t>(expected)});
        EXPECT_EQ(out.console, "New player: " + std::to_string(expected) + "\n");
    }
    send(quitBytes(2), clientAddress(2));
    EXPECT_EQ(join(4), 2);
}

TEST_F(JoinQuit, FullTableAnswers127AndCreatesNothing) {
    for (int n = 1; n <= MAX_JOIN_ID; ++n) ASSERT_EQ(join(n), n);
    for (int n : {200, 201}) {
        const Outcome out = send(joinBytes(), clientAddress(n));
        EXPECT_EQ(out.reply, Bytes{127});
        EXPECT_EQ(out.console, "New player: 127\n");
    }
    EXPECT_EQ(playerCount(game.players), 126);
    EXPECT_EQ(player(127), nullptr);
    // A report from 127 then creates its record, and is sent the oldest 21 of the others.
    const ReplyItems first = splitReply(send(reportBytes(127, 'a', 0, 0, 0), clientAddress(200)).reply);
    EXPECT_TRUE(first.hasHealth);
    EXPECT_EQ(first.entries.size(), static_cast<size_t>(MAX_REPLY_ENTRIES));
    EXPECT_NE(player(127), nullptr);
}

TEST_F(JoinQuit, JoinedPlayerIsRelayedAsNotYetSpawned) {
    const int a = spawn(1);
    const int b = join(2);
    const ReplyItems items = splitReply(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply);
    ASSERT_EQ(items.entries.size(), 1u);
    EXPECT_EQ(items.entries[0].head, b);
    EXPECT_EQ(items.entries[0].second, 0xFF);
}

TEST_F(JoinQuit, QuitPlayerIsNoLongerRelayedButItsBulletsAre) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    send(shotBytes(b, 7, 7, 7), clientAddress(2));
    send(reportBytes(b, 'b', 0, 0, 0), clientAddress(2));
    EXPECT_EQ(send(quitBytes(b), clientAddress(2)).console, "Player quit: 2\n");
    const ReplyItems items = splitReply(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply);
    ASSERT_EQ(items.entries.size(), 1u);
    EXPECT_EQ(items.entries[0].head, TAG_BULLET);
    EXPECT_EQ(items.entries[0].second, b);
}

TEST_F(JoinQuit, RejoinAfterQuitStartsFresh) {
    const int a = spawn(1);
    send(quitBytes(a), clientAddress(1));
    EXPECT_EQ(join(1), a);
    EXPECT_EQ(player(a)->health, 0);
    EXPECT_EQ(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply, (Bytes{TAG_HEALTH, 0, 0}));
}

TEST_F(JoinQuit, QuitOfThePlayerThatHeldTheLogBackReleasesIt) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(shotBytes(a, 0, 0, 0), clientAddress(1));
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    ASSERT_EQ(liveBullets(game.bullets), 1u);  // b has not been sent it
    send(quitBytes(b), clientAddress(2));
    EXPECT_EQ(liveBullets(game.bullets), 0u);
}

}  // namespace skirmish

namespace skirmish {

// 127 answers a join only to say the server is full: an address that owns 127
// (claimed by a report) and joins gets a fresh id while one is free.
TEST_F(JoinQuit, OwnerOf127GetsAFreshIdUnlessTheTableIsFull) {
    send(reportBytes(127, 'a', 0, 0, 0), clientAddress(1));
    EXPECT_EQ(join(1), 1);
    EXPECT_EQ(join(1), 1);  // and that id again on a retry
    for (int n = 2; n <= MAX_JOIN_ID; ++n) ASSERT_EQ(join(n), n);
    send(reportBytes(127, 'a', 0, 0, 0), clientAddress(300));
    EXPECT_EQ(join(300), 127);  // truly full
}

}  // namespace skirmish
