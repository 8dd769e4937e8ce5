// Players whose owner went silent are removed as if they had quit.
#include "game_fixture.h"
#include "protocol/idle_timeout.h"

namespace skirmish {

using IdleTimeout = GameTest;

TEST_F(IdleTimeout, SilentPlayersAreRemovedAndActiveOnesKept) {
    const int quiet = spawn(1);
    const int active = spawn(2);
    const Timestamp idle = 1000;
    const Timestamp quietHeard = player(quiet)->lastHeard;
    send(reportBytes(active, 'a', 0, 0, 0), clientAddress(2));
    const Timestamp activeHeard = player(active)->lastHeard;
    EXPECT_LT(quietHeard, activeHeard);
    EXPECT_EQ(nextIdleDeadline(game.players, idle), quietHeard + idle);

    expireIdlePlayers(match, quietHeard + idle - 1, idle);
    EXPECT_EQ(playerCount(game.players), 2);
    expireIdlePlayers(match, quietHeard + idle, idle);
    EXPECT_EQ(console.text, "Player timed out: 1\n");
    EXPECT_EQ(counters.idleTimeouts, 1u);
    EXPECT_EQ(player(quiet), nullptr);
    EXPECT_NE(player(active), nullptr);
    EXPECT_EQ(nextIdleDeadline(game.players, idle), activeHeard + idle);
}

TEST_F(IdleTimeout, EveryRequestActingForThePlayerCountsAsHeard) {
    const int a = spawn(1);
    const int b = spawn(2);
    const Bytes fromOwner[] = {respawnBytes(a, 0), shotBytes(a, 0, 0, 0), hitBytes(b, 1, a), hitBytes(a, 1, 77),
                               joinBytes(), reportBytes(a, 'a', 0, 0, 0)};
    for (const Bytes& datagram : fromOwner) {
        const Timestamp before = player(a)->lastHeard;
        send(datagram, clientAddress(1));
        EXPECT_GT(player(a)->lastHeard, before) << "request type " << int(datagram[0]);
    }
    // A refused request from someone else does not keep the player alive.
    const Timestamp before = player(a)->lastHeard;
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(9));
    EXPECT_EQ(player(a)->lastHeard, before);
}

TEST_F(IdleTimeout, TimedOutPlayersBulletsAreReleased) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(shotBytes(a, 0, 0, 0), clientAddress(1));
    ASSERT_EQ(liveBullets(game.bullets), 1u);
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    EXPECT_EQ(liveBullets(game.bullets), 1u);  // b has not received it yet
    expireIdlePlayers(match, player(a)->lastHeard + 10, player(a)->lastHeard - player(b)->lastHeard + 5);
    EXPECT_EQ(player(b), nullptr);
    EXPECT_EQ(liveBullets(game.bullets), 0u);
}

}  // namespace skirmish

namespace skirmish {

// A client that pings is alive: a ping counts as hearing from every player its
// address owns, and from no one else's.
TEST_F(IdleTimeout, APingKeepsItsAddresssPlayersAlive) {
    const int pinger = spawn(1);
    const int other = spawn(2);
    const Timestamp pingerBefore = player(pinger)->lastHeard;
    const Timestamp otherBefore = player(other)->lastHeard;
    send(pingBytes(), clientAddress(1));
    send(pingBytes(), clientAddress(3));
    EXPECT_GT(player(pinger)->lastHeard, pingerBefore);
    EXPECT_EQ(player(other)->lastHeard, otherBefore);
}

}  // namespace skirmish
