// Fair play: each check refuses what it must and nothing else (a table of
// claims at each check's edges, with the checks on and off), a refusal changes
// nothing, is counted by check and by player and logged at most once a second
// per player, and enough of them within a minute get the player kicked.
#include <cmath>
#include <memory>
#include <string>

#include "game_fixture.h"
#include "server/host.h"
#include "tests/helpers/memory_port.h"
#include "tests/helpers/test_host.h"

namespace skirmish {

namespace {

constexpr Timestamp TICKS = 1000;  // a millisecond clock
constexpr Timestamp START = 100 * TICKS;

// The rules as --fair-play sets them by default, on a millisecond clock.
FairPlayRules defaultRules() {
    FairPlayRules rules;
    rules.on = true;
    rules.maxDamage = 100;
    rules.hitWindowTicks = 2 * TICKS;
    rules.maxShots = 20;
    rules.ticksPerSecond = TICKS;
    return rules;
}

}  // namespace

// The game rules with a clock the test sets: every request it sends reads the
// time set, so each edge is met exactly.
class FairPlay : public GameTest {
public:
    Timestamp now = START;

    FairPlay() {
        game.clock.source = [](void* self) { return *static_cast<Timestamp*>(self); };
        game.clock.context = &now;
        match.fairPlay = defaultRules();
        match.log.level = LogLevel::Info;
    }

    Outcome at(Timestamp when, const Bytes& datagram, int client) {
        now = when;
        return send(datagram, clientAddress(client));
    }
    uint64_t refused(FairPlayCheck check) const { return match.counters.fairPlayRefusals[static_cast<int>(check)]; }
    uint64_t refusedInAll() const {
        uint64_t sum = 0;
        for (const uint64_t n : match.counters.fairPlayRefusals) sum += n;
        return sum;
    }
};

TEST(FairPlayChecks, DamageMustBeOneToTheLimit) {
    FairPlayRules rules = defaultRules();
    const struct {
        int damage;
        bool allowed;
    } cases[] = {{-128, false}, {-1, false}, {0, false}, {1, true}, {99, true}, {100, true}, {101, false}, {127, false}};
    for (const auto& c : cases) EXPECT_EQ(damageAllowed(rules, c.damage), c.allowed) << c.damage;
    rules.maxDamage = 0;  // off
    for (const auto& c : cases) EXPECT_TRUE(damageAllowed(rules, c.damage)) << c.damage;
}

TEST(FairPlayChecks, ShotsAreCountedInOneSecondWindows) {
    FairPlayRules rules = defaultRules();
    rules.maxShots = 3;
    RateWindow window;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(shotWithinRate(rules, window, START + i));
    EXPECT_FALSE(shotWithinRate(rules, window, START + TICKS - 1)) << "the fourth within the second";
    EXPECT_TRUE(shotWithinRate(rules, window, START + TICKS)) << "a new window a second after the first shot";
    rules.maxShots = 0;
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(shotWithinRate(rules, window, START + TICKS));
}

TEST(FairPlayChecks, MovesAreMeasuredFromTheLastAppliedReport) {
    FairPlayRules rules = defaultRules();
    rules.maxSpeed = 10.0;  // units a second
    Player player;
    player.fairPlay.lastMoved = START;
    player.x = 3.0f;
    const struct {
        const char* name;
        Timestamp after;
        float x, y, z;
        bool allowed;
    } cases[] = {
        {"standing still", TICKS, 3, 0, 0, true},
        {"at the limit", TICKS, 13, 0, 0, true},
        {"just past it", TICKS, 13.01f, 0, 0, false},
        {"at the limit in three axes", 2 * TICKS, 3 + 20 / std::sqrt(3.0f) - 0.001f, 20 / std::sqrt(3.0f) - 0.001f,
         20 / std::sqrt(3.0f) - 0.001f, true},
        {"past it in three axes", 2 * TICKS, 3 + 12, 12, 12, false},
        {"any move in no time", 0, 3.001f, 0, 0, false},
        {"NaN", TICKS, NAN, 0, 0, false},
        {"infinity", TICKS, 3, INFINITY, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moveWithinSpeed(rules, player, c.x, c.y, c.z, START + c.after), c.allowed) << c.name;
    }
    player.fairPlay.lastMoved = 0;  // nothing to measure from: a first report goes anywhere
    EXPECT_TRUE(moveWithinSpeed(rules, player, 1e6f, 0, 0, START));
    player.fairPlay.lastMoved = START;
    rules.maxSpeed = 0;
    EXPECT_TRUE(moveWithinSpeed(rules, player, NAN, 1e30f, 0, START)) << "off: as today";
}

// Each claim against the rules with the checks on and off: a refused claim
// leaves the victim's health and the shooter's score as they were and prints
// nothing; off, every claim is applied as the protocol always did.
TEST_F(FairPlay, EveryHitClaimAtEachEdge) {
    const struct {
        const char* name;
        int damage;
        Timestamp shotBefore;  // 0: the shooter never fired
        bool shooterDead;
        bool sentByVictim;     // the victim's owner reports the hit
        int refusedOn;         // FairPlayCheck + 1, or 0 when applied
    } cases[] = {
        {"damage 1", 1, 10, false, false, 0},
        {"damage at the limit", 100, 10, false, false, 0},
        {"damage one past it", 101, 10, false, false, 1 + static_cast<int>(FairPlayCheck::Damage)},
        {"damage 127", 127, 10, false, false, 1 + static_cast<int>(FairPlayCheck::Damage)},
        {"damage 0", 0, 10, false, false, 1 + static_cast<int>(FairPlayCheck::Damage)},
        {"a heal", -128, 10, false, false, 1 + static_cast<int>(FairPlayCheck::Damage)},
        {"shot at the window's edge", 30, 2 * TICKS, false, false, 0},
        {"shot one tick before it", 30, 2 * TICKS + 1, false, false, 1 + static_cast<int>(FairPlayCheck::NoShot)},
        {"no shot ever", 30, 0, false, false, 1 + static_cast<int>(FairPlayCheck::NoShot)},
        {"a dead shooter", 30, 10, true, false, 1 + static_cast<int>(FairPlayCheck::NoShot)},
        {"told by the victim", 30, 10, false, true, 0},
        {"told by the victim, no shot", 30, 0, false, true, 1 + static_cast<int>(FairPlayCheck::NoShot)},
    };
    // Each case with players of its own, a minute after the last case's.
    int client = 0;
    Timestamp base = START;
    for (const bool on : {true, false}) {
        match.fairPlay.on = on;
        for (const auto& c : cases) {
            base += 60 * TICKS;
            now = base;
            const int shooter = spawn(++client);
            const int shooterClient = client;
            const int victim = spawn(++client);
            const Timestamp hitAt = base + 10 * TICKS;
            if (c.shotBefore != 0) at(hitAt - c.shotBefore, shotBytes(shooter, 0, 0, 0), shooterClient);
            if (c.shooterDead) player(shooter)->health = 0;
            const int16_t healthBefore = player(victim)->health;
            const uint64_t refusedBefore = refusedInAll();
            const uint64_t checkBefore = c.refusedOn != 0 ? refused(static_cast<FairPlayCheck>(c.refusedOn - 1)) : 0;
            const Outcome out = at(hitAt, hitBytes(victim, c.damage, shooter), c.sentByVictim ? client : shooterClient);
            const std::string label = std::string(c.name) + (on ? ", checks on" : ", checks off");
            EXPECT_FALSE(out.replied) << label;
            if (on && c.refusedOn != 0) {
                EXPECT_EQ(player(victim)->health, healthBefore) << label;
                EXPECT_EQ(out.console, "") << label;
                EXPECT_EQ(refused(static_cast<FairPlayCheck>(c.refusedOn - 1)), checkBefore + 1) << label;
                EXPECT_EQ(player(c.sentByVictim ? victim : shooter)->fairPlay.refused, 1u) << label;
            } else {
                EXPECT_EQ(player(victim)->health, static_cast<int16_t>(healthBefore - c.damage)) << label;
                EXPECT_NE(out.console, "") << label;  // the hit's line
                EXPECT_EQ(refusedInAll(), refusedBefore) << label;
            }
            // Out of the way of the next case's replies.
            at(hitAt + 1, quitBytes(shooter), shooterClient);
            at(hitAt + 2, quitBytes(victim), client);
        }
    }
}

TEST_F(FairPlay, ShotsPastTheLimitDrawNoBulletAndNeedNoOtherLimit) {
    const int a = spawn(1);
    const int b = spawn(2);
    const Timestamp t = START + TICKS;  // past the readings of the spawns
    for (int i = 0; i < 20; ++i) ASSERT_NE(at(t + i, shotBytes(a, 0, 0, 0), 1).console, "") << i;
    EXPECT_EQ(at(t + 500, shotBytes(a, 0, 0, 0), 1).console, "") << "the 21st in the second";
    EXPECT_EQ(liveBullets(game.bullets), 20u);
    EXPECT_EQ(refused(FairPlayCheck::ShotRate), 1u);
    EXPECT_EQ(player(a)->fairPlay.lastShot, t + 19) << "a refused shot is no shot behind a hit";
    EXPECT_NE(at(t + 600, shotBytes(b, 0, 0, 0), 2).console, "") << "another player's own count";
    EXPECT_NE(at(t + TICKS, shotBytes(a, 0, 0, 0), 1).console, "") << "the next second";
    EXPECT_EQ(counters.refused(Refusal::OverShotRate), 0u) << "counted as fair play, not as the host's limit";
}

// A move too fast leaves position and state as they were, is still answered,
// and tells the others nothing; the next move is measured from the last one
// applied, and a respawn starts the measure over.
TEST_F(FairPlay, AReportTooFastKeepsThePlayerWhereItWas) {
    match.fairPlay.maxSpeed = 10.0;
    const int a = spawn(1);
    const int b = spawn(2);
    const Timestamp t = START + TICKS;  // past the readings of the spawns
    EXPECT_TRUE(at(t, reportBytes(a, 'a', 5, 0, 0), 1).replied);  // applied: measured from here
    at(t + 10, reportBytes(b, 'b', 0, 0, 0), 2);                   // b has seen everything so far
    const Outcome teleport = at(t + TICKS, reportBytes(a, 'x', 500, 0, 0), 1);
    EXPECT_TRUE(teleport.replied) << "a refused report is answered as every report is";
    EXPECT_EQ(player(a)->x, 5.0f);
    EXPECT_EQ(player(a)->state, 'a');
    EXPECT_EQ(refused(FairPlayCheck::Speed), 1u);
    const ReplyItems seen = splitReply(at(t + TICKS + 1, reportBytes(b, 'b', 0, 0, 0), 2).reply);
    EXPECT_TRUE(seen.entries.empty()) << "the others are told of no change";
    EXPECT_TRUE(at(t + 2 * TICKS, reportBytes(a, 'a', 25, 0, 0), 1).replied);
    EXPECT_EQ(player(a)->x, 25.0f) << "20 units in the 2 s since the last applied report";

    player(a)->health = 0;  // killed
    at(t + 3 * TICKS, respawnBytes(a, 0), 1);
    at(t + 3 * TICKS + 1, reportBytes(a, 'a', -900, 0, 0), 1);
    EXPECT_EQ(player(a)->x, -900.0f) << "back where the game puts it: no move to measure";
    EXPECT_EQ(refused(FairPlayCheck::Speed), 1u);

    match.fairPlay.on = false;
    at(t + 3 * TICKS + 2, reportBytes(a, 'a', 9000, 0, 0), 1);
    EXPECT_EQ(player(a)->x, 9000.0f) << "off: as today";
}

// One line per player per second at most, each with what it tried and the
// refusals since the last one; the counts go on meanwhile.
TEST_F(FairPlay, RefusalsAreLoggedAtMostOnceASecondPerPlayer) {
    const int a = spawn(1);
    const int b = spawn(2);
    match.log.text.clear();
    const auto lines = [&] {
        size_t n = 0;
        for (size_t at = match.log.text.find("fair_play"); at != std::string::npos;
             at = match.log.text.find("fair_play", at + 1)) {
            ++n;
        }
        return n;
    };
    const Timestamp t = START + TICKS;  // past the readings of the spawns
    at(t, hitBytes(b, 127, a), 1);
    EXPECT_NE(match.log.text.find("fair_play id=1 address=127.0.0.1:40001 check=damage tried=\"hit on player 2 "
                                  "with damage 127 (allowed 1 to 100)\" refused=1 refused_in_all=1"),
              std::string::npos)
        << match.log.text;
    for (int i = 1; i <= 5; ++i) at(t + i, hitBytes(b, -5, a), 1);
    at(t + 10, hitBytes(a, 127, b), 2);  // another player: a line of its own
    EXPECT_EQ(lines(), 2u) << match.log.text;
    at(t + TICKS - 1, hitBytes(b, 127, a), 1);
    EXPECT_EQ(lines(), 2u) << "within the second";
    at(t + TICKS, hitBytes(b, 127, a), 1);
    EXPECT_EQ(lines(), 3u);
    EXPECT_NE(match.log.text.find("refused=7 refused_in_all=8"), std::string::npos) << match.log.text;
    EXPECT_EQ(player(a)->fairPlay.refused, 8u);
    EXPECT_EQ(refused(FairPlayCheck::Damage), 9u);
}

TEST(FairPlayKick, TheNthRefusalWithinAMinuteCallsForAKick) {
    FairPlayRules rules = defaultRules();
    rules.kickAfter = 3;
    const Timestamp minute = 60 * TICKS;
    FairPlayLedger ledger;
    EXPECT_FALSE(refusalTripsKick(rules, ledger, 5, true, START));
    EXPECT_FALSE(refusalTripsKick(rules, ledger, 5, false, START + 10));
    EXPECT_FALSE(refusalTripsKick(rules, ledger, 5, false, START + minute)) << "the first is a minute old";
    EXPECT_TRUE(refusalTripsKick(rules, ledger, 5, false, START + minute + 5)) << "3 within the minute";
    EXPECT_FALSE(refusalTripsKick(rules, ledger, 6, true, START + minute + 5)) << "each player its own";
    EXPECT_FALSE(refusalTripsKick(rules, ledger, 5, true, START + minute + 6)) << "a new record starts over";
    rules.kickAfter = 0;
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(refusalTripsKick(rules, ledger, 7, i == 0, START + i));
}

// In the host: the Nth refusal kicks the player as the admin kick does (its
// quit line), bans its address at once so the rest of the batch is dropped,
// and writes the kick to the event log.
TEST(FairPlayKick, TheHostKicksAndBansAtTheNthRefusal) {
    ManualClock clock;
    MemoryPort port{&clock};
    std::string console;
    std::string events;
    Host host(optionsFrom({"--fair-play", "--fair-play-kick", "3"}), port, clock.hostClock(),
              streamsInto(&console, &events));
    host.open(1234);
    host.start();
    const auto present = [&](int id) { return host.match().game.players.present[slotOf(static_cast<PlayerId>(id))]; };
    const Address cheat = Address::v4(0x0A000101u, 40001);
    const Address honest = Address::v4(0x0A000201u, 40002);
    const auto play = [&](const Address& from, int id) {
        port.queue(joinBytes(), from);
        port.queue(respawnBytes(id, 0), from);
        port.queue(reportBytes(id, 'a', 0, 0, 0), from);
        host.turn(clock.now());
    };
    play(cheat, 1);
    play(honest, 2);
    for (int i = 0; i < 2; ++i) port.queue(hitBytes(2, 127, 1), cheat);
    host.turn(clock.now());
    EXPECT_TRUE(present(1)) << "2 of 3: still in";
    console.clear();
    port.queue(hitBytes(2, -100, 1), cheat);  // the third
    port.queue(reportBytes(1, 'a', 0, 0, 0), cheat);  // same batch: dropped
    host.turn(clock.now());
    EXPECT_FALSE(present(1));
    EXPECT_EQ(console, "Player quit: 1\n");
    EXPECT_EQ(host.counters().refusals[static_cast<int>(Refusal::Banned)], 1u);
    EXPECT_EQ(host.counters().fairPlayRefusals[static_cast<int>(FairPlayCheck::Damage)], 3u);
    EXPECT_NE(events.find("fair_play_kick id=1 address=10.0.1.1:40001 banned=10.0.1.1:40001 seconds=60 refused_in_all=3"),
              std::string::npos)
        << events;
    EXPECT_EQ(recordOf(host.match().game.players, 2).health, 100) << "its victim";
}

}  // namespace skirmish
