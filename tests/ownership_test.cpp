// Every player record belongs to the address that joined or first claimed it;
// nobody else may act for it.
#include "game_fixture.h"

namespace skirmish {

using Ownership = GameTest;

TEST_F(Ownership, RequestsActingForAnotherAddressesPlayerChangeNothing) {
    const int victim = spawn(1);
    const int other = spawn(2);
    const Address intruder = clientAddress(3);
    const Bytes attempts[] = {
        reportBytes(victim, 'x', 9, 9, 9),
        respawnBytes(victim, 7),
        shotBytes(victim, 1, 1, 1),
        hitBytes(victim, 100, other),
        quitBytes(victim),
    };
    const Player before = *player(victim);
    for (const Bytes& datagram : attempts) {
        const Outcome out = send(datagram, intruder);
        EXPECT_FALSE(out.replied);
        EXPECT_EQ(out.console.rfind("Rejected ", 0), 0u) << out.console;
    }
    const Player* after = player(victim);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->x, before.x);
    EXPECT_EQ(after->state, before.state);
    EXPECT_EQ(after->health, before.health);
    EXPECT_EQ(after->lastUpdate, before.lastUpdate);
    EXPECT_EQ(after->owner, clientAddress(1));
    EXPECT_EQ(liveBullets(game.bullets), 0u);
    EXPECT_EQ(playerCount(game.players), 2);
}

TEST_F(Ownership, RejectedLineSaysWhoOwnsThePlayer) {
    join(1);
    EXPECT_EQ(send(reportBytes(1, 'a', 0, 0, 0), clientAddress(2)).console,
              "Rejected report from 127.0.0.1:40002: player 1 belongs to 127.0.0.1:40001\n");
    EXPECT_EQ(send(shotBytes(1, 0, 0, 0), clientAddress(2)).console,
              "Rejected shot from 127.0.0.1:40002: player 1 is not this sender's\n");
    EXPECT_EQ(send(hitBytes(1, 5, 2), clientAddress(2)).console,
              "Rejected hit from 127.0.0.1:40002: neither victim 1 nor shooter 2 is this sender's\n");
}

TEST_F(Ownership, SamePortOnAnotherHostIsAnotherOwner) {
    const Address first = Address::v4(0x7F000001u, 5000);
    const Address second = Address::v4(0x7F000002u, 5000);
    send(joinBytes(), first);
    EXPECT_FALSE(send(reportBytes(1, 'a', 0, 0, 0), second).replied);
    EXPECT_TRUE(send(reportBytes(1, 'a', 0, 0, 0), first).replied);
}

TEST_F(Ownership, ReportOrRespawnClaimsAMissingOrUnownedRecord) {
    const int shooter = spawn(1);
    // A hit names victim 9, which has no record: it is created unowned.
    send(hitBytes(9, 0, shooter), clientAddress(1));
    ASSERT_NE(player(9), nullptr);
    EXPECT_FALSE(player(9)->owned);
    EXPECT_TRUE(send(respawnBytes(9, 0), clientAddress(5)).console.empty());
    EXPECT_TRUE(player(9)->owned);
    EXPECT_EQ(player(9)->owner, clientAddress(5));
    EXPECT_EQ(player(9)->health, FULL_HEALTH);
    // From now on only client 5 may report for 9.
    EXPECT_FALSE(send(reportBytes(9, 'a', 0, 0, 0), clientAddress(6)).replied);
    EXPECT_TRUE(send(reportBytes(9, 'a', 0, 0, 0), clientAddress(5)).replied);
    // A report for an id with no record creates it as the sender's.
    send(reportBytes(20, 'a', 0, 0, 0), clientAddress(7));
    EXPECT_EQ(player(20)->owner, clientAddress(7));
}

TEST_F(Ownership, HitIsCarriedOutWhenTheSenderOwnsVictimOrShooter) {
    const int a = spawn(1);
    const int b = spawn(2);
    // Shooter reports the hit.
    EXPECT_EQ(send(hitBytes(b, 10, a), clientAddress(1)).console, "100 -> 90 \n");
    // Victim reports the hit on itself.
    EXPECT_EQ(send(hitBytes(b, 10, a), clientAddress(2)).console, "90 -> 80 \n");
    // A shooter that has no record is created unowned when the kill is credited.
    EXPECT_EQ(send(hitBytes(b, 100, 50), clientAddress(2)).console, "80 -> -20 \n");
    ASSERT_NE(player(50), nullptr);
    EXPECT_FALSE(player(50)->owned);
    EXPECT_EQ(player(50)->score, 1);
}

TEST_F(Ownership, ShotNeedsTheShootersRecordToBeTheSenders) {
    spawn(1);
    spawn(2);
    EXPECT_EQ(send(shotBytes(30, 0, 0, 0), clientAddress(1)).console,
              "Rejected shot from 127.0.0.1:40001: player 30 is not this sender's\n");
    EXPECT_EQ(player(30), nullptr);
    EXPECT_EQ(liveBullets(game.bullets), 0u);
}

TEST_F(Ownership, QuitRules) {
    const int mine = join(1);
    join(2);
    // Another address's player stays.
    EXPECT_EQ(send(quitBytes(mine), clientAddress(2)).console.rfind("Rejected quit", 0), 0u);
    EXPECT_NE(player(mine), nullptr);
    // The owner's quit removes it.
    EXPECT_EQ(send(quitBytes(mine), clientAddress(1)).console, "Player quit: 1\n");
    EXPECT_EQ(player(mine), nullptr);
    // No record: the quit line, nothing else.
    EXPECT_EQ(send(quitBytes(77), clientAddress(3)).console, "Player quit: 77\n");
    EXPECT_EQ(playerCount(game.players), 1);
    // An unowned record may be removed by anyone.
    send(hitBytes(60, 0, 2), clientAddress(2));
    ASSERT_NE(player(60), nullptr);
    EXPECT_EQ(send(quitBytes(60), clientAddress(3)).console, "Player quit: 60\n");
    EXPECT_EQ(player(60), nullptr);
}

TEST_F(Ownership, RetriedJoinGetsTheSameIdAgain) {
    EXPECT_EQ(join(1), 1);
    EXPECT_EQ(join(2), 2);
    const Outcome retry = send(joinBytes(), clientAddress(1));
    EXPECT_EQ(retry.reply, Bytes{1});
    EXPECT_EQ(retry.console, "New player: 1\n");
    EXPECT_EQ(playerCount(game.players), 2);
    EXPECT_EQ(join(3), 3);
}

TEST_F(Ownership, RetriedJoinGetsTheLowestOwnedId) {
    send(reportBytes(40, 'a', 0, 0, 0), clientAddress(1));
    send(reportBytes(12, 'a', 0, 0, 0), clientAddress(1));
    EXPECT_EQ(join(1), 12);
    EXPECT_EQ(playerCount(game.players), 2);
}

}  // namespace skirmish
