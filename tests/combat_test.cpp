// Shots, hits and respawns.
#include "game_fixture.h"

namespace skirmish {

using Combat = GameTest;

// Checks that two receivers share one bullet record and that each of them gets it in one reply and
// not again.
TEST_F(Combat, OneShotIsOneRecordDeliveredOnceToEachOtherPlayer) {
    const int a = spawn(1);
    const int b = spawn(2);
    const int c = spawn(3);
    // Ids come out as 1, 2, 3 in joining order, so the id also serves as the client number for the
    // address.
    for (int id : {a, b, c}) send(reportBytes(id, 'a', 0, 0, 0), clientAddress(id));
    const Outcome shot = send(shotBytes(a, 1.25f, 0, -4), clientAddress(1));
    // A shot gets no reply. Its effect shows on the console, in the log and in what later reports
    // bring back.
    EXPECT_FALSE(shot.replied);
    EXPECT_EQ(shot.console, "bullet>1,1.250000,0.000000,-4.000000\n");
    EXPECT_EQ(liveBullets(game.bullets), 1u);
    for (int id : {b, c}) {
        const ReplyItems items = splitReply(send(reportBytes(id, 'a', 0, 0, 0), clientAddress(id)).reply);
        int bullets = 0;
        // Player and bullet entries share one list; the head byte tells them apart. The comparison
        // adds 0 or 1.
        for (const Entry& e : items.entries) bullets += e.head == TAG_BULLET;
        EXPECT_EQ(bullets, 1) << "player " << id;
        const ReplyItems again = splitReply(send(reportBytes(id, 'a', 0, 0, 0), clientAddress(id)).reply);
        for (const Entry& e : again.entries) EXPECT_NE(e.head, TAG_BULLET);
    }
}

// With nobody to deliver to, the shot leaves no record and prints no line.
TEST_F(Combat, ShotWithNobodyElseInTheTableLogsNothing) {
    const int a = spawn(1);
    const Outcome out = send(shotBytes(a, 1, 2, 3), clientAddress(1));
    EXPECT_EQ(out.console, "");
    EXPECT_EQ(liveBullets(game.bullets), 0u);
}

// Who receives a shot is settled when it is fired. The second player has to be there, because
// without a receiver no bullet would be recorded and the test would prove nothing.
TEST_F(Combat, PlayerWhoJoinsAfterAShotNeverReceivesIt) {
    const int a = spawn(1);
    spawn(2);
    send(shotBytes(a, 1, 2, 3), clientAddress(1));
    const int late = spawn(3);
    const ReplyItems items = splitReply(send(reportBytes(late, 'a', 0, 0, 0), clientAddress(3)).reply);
    for (const Entry& e : items.entries) EXPECT_NE(e.head, TAG_BULLET);
}

// Damage is subtracted as a signed number: -10 raises 100 to 110, so full health is no upper limit
// here. Damage 0 still prints its line and still sends the health.
TEST_F(Combat, HitChangesHealthAndPrintsOldAndNew) {
    const struct {
        int damage;
        const char* line;
        int16_t health;
    } cases[] = {{25, "100 -> 75 \n", 75}, {-10, "100 -> 110 \n", 110}, {0, "100 -> 100 \n", 100}};
    for (const auto& c : cases) {
        // Empties the game before each case, so the next hit starts from a health of 100 again.
        releaseGame(game);
        const int a = spawn(1);
        const int b = spawn(2);
        EXPECT_EQ(send(hitBytes(b, c.damage, a), clientAddress(1)).console, c.line);
        const ReplyItems items = splitReply(send(reportBytes(b, 'a', 0, 0, 0), clientAddress(2)).reply);
        EXPECT_TRUE(items.hasHealth);
        EXPECT_EQ(items.health, c.health);
    }
}

TEST_F(Combat, HealthWrapsInSixteenBits) {
    const int a = spawn(1);
    // Set directly, as hits could not raise the health this far in a few steps. Then 32767 - (-1)
    // = 32768, which does not fit 16 bits and becomes -32768.
    player(a)->health = 32767;
    EXPECT_EQ(send(hitBytes(a, -1, a), clientAddress(1)).console, "32767 -> -32768 \n");
    EXPECT_EQ(player(a)->state, -1);  // wrapped to negative: a death
}

// Checks that the credit belongs to the step from alive to dead. Later hits on the same victim
// still lower its health and renew its time stamp, but score nothing.
TEST_F(Combat, FatalHitCreditsTheShooterOnce) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(hitBytes(b, 100, a), clientAddress(1));
    EXPECT_EQ(player(a)->score, 1);
    EXPECT_TRUE(player(a)->scoreChanged);
    EXPECT_EQ(player(b)->state, -1);
    const Timestamp diedAt = player(b)->lastUpdate;
    // The first hit left health at 0, so this one takes it to -10.
    send(hitBytes(b, 10, a), clientAddress(1));  // already dead
    EXPECT_EQ(player(a)->score, 1);
    EXPECT_EQ(player(b)->health, -10);
    EXPECT_GT(player(b)->lastUpdate, diedAt);
    const ReplyItems items = splitReply(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply);
    EXPECT_TRUE(items.hasScore);
    EXPECT_EQ(items.score, 1);
}

// The shooter and the victim may be the same player, and the score then rises as for any other
// kill.
TEST_F(Combat, SelfKillIsCreditedToTheVictim) {
    const int a = spawn(1);
    send(hitBytes(a, 100, a), clientAddress(1));
    EXPECT_EQ(player(a)->score, 1);
}

// A hit on an id that is not in the table adds that player, dead and with health 0. As nobody went
// from alive to dead, the shooter gets no point.
TEST_F(Combat, HitOnMissingVictimCreatesItDeadWithoutCredit) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(reportBytes(b, 'a', 0, 0, 0), clientAddress(2));
    EXPECT_EQ(send(hitBytes(40, 0, a), clientAddress(1)).console, "0 -> 0 \n");
    ASSERT_NE(player(40), nullptr);
    EXPECT_EQ(player(a)->score, 0);
    const ReplyItems items = splitReply(send(reportBytes(b, 'a', 0, 0, 0), clientAddress(2)).reply);
    ASSERT_FALSE(items.entries.empty());
    // Entries ascend by id, so 40, the highest, comes last. Its state byte 0xFF is -1, the mark of
    // the dead.
    EXPECT_EQ(items.entries.back().head, 40);
    EXPECT_EQ(items.entries.back().second, 0xFF);
}

TEST_F(Combat, DeathIsRelayedToOthersAsStateMinusOne) {
    const int a = spawn(1);
    const int b = spawn(2);
    send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1));
    send(hitBytes(b, 100, a), clientAddress(1));
    const ReplyItems items = splitReply(send(reportBytes(a, 'a', 0, 0, 0), clientAddress(1)).reply);
    // The reply leaves out the player who asks, so the victim's entry is the single one.
    ASSERT_EQ(items.entries.size(), 1u);
    EXPECT_EQ(items.entries[0].head, b);
    EXPECT_EQ(items.entries[0].second, 0xFF);
}

TEST_F(Combat, RespawnOnlyRevivesTheDead) {
    // Joins without spawning: the player is in the table but dead, which the first respawn needs
    // in order to have an effect.
    const int a = join(1);
    send(respawnBytes(a, 42), clientAddress(1));
    EXPECT_EQ(player(a)->health, FULL_HEALTH);
    EXPECT_EQ(player(a)->respawnArg, 42);
    // Respawn restores the health and stores its argument but leaves the state dead; the report
    // below brings the new state.
    EXPECT_EQ(player(a)->state, -1);
    send(respawnBytes(a, 9), clientAddress(1));  // alive: nothing changes
    EXPECT_EQ(player(a)->respawnArg, 42);
    const Outcome out = send(reportBytes(a, 'k', 5, 6, 7), clientAddress(1));
    EXPECT_EQ(out.reply, (Bytes{TAG_HEALTH, 100, 0}));
    EXPECT_EQ(player(a)->state, 'k');
    EXPECT_EQ(player(a)->x, 5.0f);
}

// A late or repeated respawn must not heal a wounded player: only the dead are
// revived, whether or not the wounded one has reported since its own respawn.
TEST_F(Combat, RespawnRevivesOnlyTheDeadWhateverTheDamage) {
    for (const bool reported : {true, false}) {
        // The values sit around the border at 100: 99 leaves a health of 1 and the player alive,
        // 100 leaves exactly 0 and 120 goes below zero, both dead.
        for (const int damage : {0, 30, 99, 100, 120}) {
            SCOPED_TRACE("damage " + std::to_string(damage) + (reported ? ", reported" : ", not reported"));
            releaseGame(game);
            const int shooter = spawn(1);
            const int victim = join(2);
            send(respawnBytes(victim, 7), clientAddress(2));
            if (reported) send(reportBytes(victim, 'a', 0, 0, 0), clientAddress(2));
            send(hitBytes(victim, damage, shooter), clientAddress(1));
            // This has to be a copy, because the respawn changes the player in place; the second
            // look below can be a reference.
            const Player before = *player(victim);
            send(respawnBytes(victim, 42), clientAddress(2));
            const Player& after = *player(victim);
            const bool dead = damage >= FULL_HEALTH;
            EXPECT_EQ(after.health, dead ? FULL_HEALTH : FULL_HEALTH - damage);
            EXPECT_EQ(after.respawnArg, dead ? 42 : 7);
            // Respawn touches neither the state nor the time stamp, whether it revives the player
            // or is ignored.
            EXPECT_EQ(after.state, before.state);
            EXPECT_EQ(after.lastUpdate, before.lastUpdate);
        }
    }
}

TEST_F(Combat, ShotsPastTheLogCapReleaseTheOldestWithOneLine) {
    const int a = spawn(1);
    spawn(2);  // never reports: it could receive every bullet
    // Quiet mode keeps the line for each shot off the console, so what is collected is just the
    // message about the cap.
    console.quiet = true;
    std::string lines;
    // The loop runs to the cap inclusive, one shot more than fits. That last shot triggers a
    // single release down to BULLETS_KEPT_AT_CAP, so many more shots fit before the next one.
    for (size_t i = 0; i <= MAX_LIVE_BULLETS; ++i) lines += send(shotBytes(a, 0, 0, 0), clientAddress(1)).console;
    EXPECT_EQ(lines, "Bullet log full: released " + std::to_string(MAX_LIVE_BULLETS + 1 - BULLETS_KEPT_AT_CAP) +
                         " oldest bullets\n");
    EXPECT_EQ(liveBullets(game.bullets), BULLETS_KEPT_AT_CAP);
}

}  // namespace skirmish
