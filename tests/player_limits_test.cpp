// What a public server holds players and hosts to: ids per host, records that
// no sender owns, pings as keep-alive, shots per second.
#include "game_fixture.h"
#include "protocol/idle_timeout.h"
#include "protocol/ownership.h"

namespace skirmish {

namespace {

Address otherHost(int n) { return Address::v4(0x0A000001u, static_cast<uint16_t>(50000 + n)); }

Address inNetwork(uint8_t network, uint8_t low) {
    return Address::v6({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, network, 0, 0, 0, 0, 0, 0, 0, low}, 3000);
}

}  // namespace

class PublicLimits : public GameTest {
public:
    // The clock moves on by `ticks` (the fixture's clock gives one tick per reading).
    void advance(Timestamp ticks) { game.clock.last += ticks; }
    int joinFrom(const Address& from) { return static_cast<int8_t>(send(joinBytes(), from).reply.at(0)); }
};

TEST_F(PublicLimits, AHostHoldsAtMostItsShareOfIdsWhateverItsPorts) {
    match.limits.maxPlayersPerHost = 2;
    EXPECT_EQ(join(1), 1);
    EXPECT_EQ(join(2), 2);
    const Outcome refused = send(joinBytes(), clientAddress(3));
    EXPECT_EQ(refused.reply, Bytes{127});
    EXPECT_EQ(refused.console, "Rejected join from 127.0.0.1:40003: its host already holds 2 players\n");
    EXPECT_EQ(counters.refused(Refusal::HostFull), 1u);  // counted under its cause
    EXPECT_EQ(counters.joins, 2u);
    EXPECT_EQ(player(3), nullptr);
    // Nor can it claim more ids by reporting or respawning as them.
    EXPECT_EQ(send(reportBytes(5, 'a', 0, 0, 0), clientAddress(4)).console,
              "Rejected report from 127.0.0.1:40004: its host already holds 2 players\n");
    EXPECT_EQ(send(respawnBytes(6, 0), clientAddress(4)).console,
              "Rejected respawn from 127.0.0.1:40004: its host already holds 2 players\n");
    EXPECT_EQ(player(5), nullptr);
    EXPECT_EQ(player(6), nullptr);
    EXPECT_EQ(send(reportBytes(1, 'a', 0, 0, 0), clientAddress(1)).console.find("Rejected"), std::string::npos);
    EXPECT_EQ(join(1), 1);                // an owner asking again keeps its id
    EXPECT_EQ(joinFrom(otherHost(1)), 3);  // another host has a share of its own
    send(quitBytes(2), clientAddress(2));
    EXPECT_EQ(join(3), 2);  // a quit gives the share back
}

TEST_F(PublicLimits, AnIpv6HostIsItsSlash64) {
    match.limits.maxPlayersPerHost = 1;
    EXPECT_EQ(joinFrom(inNetwork(1, 1)), 1);
    EXPECT_EQ(joinFrom(inNetwork(1, 2)), 127);
    EXPECT_EQ(joinFrom(inNetwork(2, 1)), 2);
}

// One join and hits on every other id fill the table with records nobody
// owns. Without the limits a join then finds the server full, as it always
// did; with them it takes the lowest such record, fresh, and the idle
// time-out frees them like any other.
TEST_F(PublicLimits, RecordsThatHitsCreatedAreTakenByAJoinAndTimeOut) {
    const int attacker = join(1);
    for (int victim = 2; victim <= MAX_JOIN_ID; ++victim) send(hitBytes(victim, 1, attacker), clientAddress(1));
    ASSERT_EQ(playerCount(game.players), MAX_JOIN_ID);
    ASSERT_FALSE(player(2)->owned);
    EXPECT_EQ(joinFrom(otherHost(1)), 127);

    match.limits.maxPlayersPerHost = 8;
    const Outcome taken = send(joinBytes(), otherHost(1));
    EXPECT_EQ(taken.reply, Bytes{2});
    EXPECT_EQ(taken.console, "New player: 2\n");
    EXPECT_TRUE(ownedBy(player(2), otherHost(1)));
    EXPECT_EQ(player(2)->health, 0);
    EXPECT_TRUE(player(2)->healthChanged);
    EXPECT_EQ(joinFrom(otherHost(2)), 3);

    const Timestamp idle = 1000;
    send(reportBytes(2, 'a', 0, 0, 0), otherHost(1));
    expireIdlePlayers(match, player(MAX_JOIN_ID)->lastHeard + idle, idle);
    EXPECT_EQ(player(4), nullptr);
    EXPECT_EQ(player(MAX_JOIN_ID), nullptr);
    EXPECT_NE(player(2), nullptr);
}

// Until its first report a ping keeps a player as it always did; from then
// on pings count only up to the keep-alive past its last report, shot, hit
// or respawn, and so does a repeated join.
TEST_F(PublicLimits, PingsAloneKeepAPlayerThatReportedOnlyForTheKeepAlive) {
    match.limits.pingKeepsAliveTicks = 100;
    const int waiting = join(1);
    advance(500);
    send(pingBytes(), clientAddress(1));
    EXPECT_EQ(player(waiting)->lastHeard, game.clock.last);

    const int a = spawn(2);
    const Timestamp played = player(a)->lastPlayed;
    ASSERT_NE(played, 0u);
    advance(50);
    send(pingBytes(), clientAddress(2));
    EXPECT_EQ(player(a)->lastHeard, game.clock.last);
    advance(500);
    send(pingBytes(), clientAddress(2));
    EXPECT_EQ(player(a)->lastHeard, played + 100);
    send(joinBytes(), clientAddress(2));
    EXPECT_EQ(player(a)->lastHeard, played + 100);
    send(shotBytes(a, 0, 0, 0), clientAddress(2));  // play moves the keep-alive on
    EXPECT_EQ(player(a)->lastHeard, player(a)->lastPlayed);
    EXPECT_GT(player(a)->lastPlayed, played + 500);

    match.limits.pingKeepsAliveTicks = 0;  // off: every ping counts
    advance(500);
    send(pingBytes(), clientAddress(2));
    EXPECT_EQ(player(a)->lastHeard, game.clock.last);
}

TEST_F(PublicLimits, ShotsPastTheLimitInOneSecondAreRefusedPerPlayer) {
    match.limits.maxShotsPerSecond = 2;
    match.limits.ticksPerSecond = 1000;
    const int a = spawn(1);
    const int b = spawn(2);
    const auto shoot = [&](int shooter, int n) { return send(shotBytes(shooter, 0, 0, 0), clientAddress(n)).console; };
    EXPECT_EQ(shoot(a, 1).rfind("bullet>1,", 0), 0u);
    shoot(a, 1);
    EXPECT_EQ(shoot(a, 1), "Rejected shot from 127.0.0.1:40001: over 2 shots a second from player 1\n");
    EXPECT_EQ(counters.refused(Refusal::OverShotRate), 1u);
    EXPECT_EQ(liveBullets(game.bullets), 2u);
    EXPECT_NE(shoot(b, 2).find("bullet>"), std::string::npos);  // its own count
    advance(1000);
    EXPECT_NE(shoot(a, 1).find("bullet>"), std::string::npos);  // the next second

    match.limits.maxShotsPerSecond = 0;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(shoot(a, 1).find("Rejected"), std::string::npos);
}

}  // namespace skirmish
