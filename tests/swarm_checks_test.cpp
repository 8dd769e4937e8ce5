// The swarm's checks on what the server tells a bot, and the round-trip
// percentiles it reports.
#include <gtest/gtest.h>

#include <string>

#include "swarm/cheat.h"
#include "swarm/latency_histogram.h"
#include "swarm/reply_checks.h"

namespace skirmish {

namespace {

constexpr int SELF = 3;

// A swarm of players 2, 3 and 5, every join answered; bot 3 has sent one
// respawn and no hit, nobody has hit it yet, and it is past its first look.
struct CheckCase {
    const char* name;
    Update update;
    uint32_t hitsOnSelf = 0;
    uint32_t respawnsSent = 1;
    uint32_t hitsSent = 0;
    uint32_t noticesBefore = 0;
    bool everyJoinAnswered = true;
    const char* violation;  // nullptr: none
    bool alone = true;      // no other client holds players on the server
    bool othersHit = false;  // other swarms share the match and may hit bot 3
    uint32_t fullNoticesBefore = 0;
    uint32_t healsSent = 0;  // heals bot 3 sent on itself (a cheat), among hitsOnSelf and hitsSent
};

Update withHealth(int16_t health) {
    Update u;
    u.health = health;
    return u;
}
Update withScore(int16_t score) {
    Update u;
    u.score = score;
    return u;
}
Update withPlayer(int id) {
    Update u;
    u.players.push_back(PlayerEntry{id, 'w', 0, 0, 0});
    return u;
}
Update withBullet(int shooter) {
    Update u;
    u.bullets.push_back(BulletEntry{shooter, 0, 0, 0});
    return u;
}

// No violation when `expected` is null, else exactly one, starting with it.
void expectOnly(const Violations& violations, const char* expected, const char* name) {
    if (expected == nullptr) {
        EXPECT_EQ(violations.total(), 0u) << name << ": " << violations.examples.at(0);
        return;
    }
    ASSERT_EQ(violations.total(), 1u) << name;
    EXPECT_EQ(violations.examples.at(0).rfind(expected, 0), 0u) << name << ": " << violations.examples[0];
}

}  // namespace

TEST(ReplyChecks, EachViolationAndWhatExplainsIt) {
    const CheckCase cases[] = {
        {"the first notice: full health after the respawn", withHealth(100), 0, 1, 0, 0, true, nullptr},
        {"the first notice: health 0 when the respawn was lost", withHealth(0), 0, 1, 0, 0, true, nullptr},
        {"a hit explains a lower health", withHealth(75), 1, 1, 0, 1, true, nullptr},
        {"health below zero after hits on a dead player", withHealth(-20), 2, 1, 0, 1, true, nullptr},
        {"a second notice with nothing sent since creation and respawn", withHealth(100), 0, 1, 0, 2, true,
         "unexplained_health: player 3: health notice 100 is notice 3 but only 2 creation, hits and respawns were sent"},
        {"full health without any respawn", withHealth(100), 3, 0, 0, 0, true,
         "unexplained_health: player 3: health notice 100 with no respawn sent"},
        {"damage without any hit", withHealth(60), 0, 1, 0, 1, true,
         "unexplained_health: player 3: health notice 60 with no hit sent on it"},
        {"health above full", withHealth(101), 1, 1, 0, 1, true,
         "unexplained_health: player 3: health notice 101 is above 100"},
        {"a second full health after one respawn", withHealth(100), 1, 1, 0, 2, true,
         "unexplained_health: player 3: health notice 100 is full health notice 2 but only 1 respawns", true, false, 1},
        // Other swarms in the match: their hits are causes the swarm never sees.
        {"shared: damage from another swarm's hit", withHealth(60), 0, 1, 0, 1, true, nullptr, false, true},
        {"shared: more notices than the swarm's own causes", withHealth(0), 0, 1, 0, 6, true, nullptr, false, true},
        {"shared: full health still needs a respawn", withHealth(100), 3, 0, 0, 0, true,
         "unexplained_health: player 3: health notice 100 with no respawn sent", false, true},
        {"shared: one full health per respawn", withHealth(100), 0, 1, 0, 3, true,
         "unexplained_health: player 3: health notice 100 is full health notice 2", false, true, 1},
        {"shared: health above full", withHealth(101), 0, 1, 0, 1, true,
         "unexplained_health: player 3: health notice 101 is above 100", false, true},
        {"shared: a score above the bot's own hits", withScore(1), 0, 1, 0, 0, true,
         "unexplained_score: player 3: score 1 after 0 hits sent", false, true},
        // A healing cheat: its own heals explain what no honest cause could.
        {"its own heal explains health above 100", withHealth(228), 1, 1, 1, 1, true, nullptr, true, false, 1, 1},
        {"its own heal explains 100 with no respawn", withHealth(100), 2, 0, 1, 1, true, nullptr, true, false, 0, 1},
        {"a 100 beyond its respawns and heals", withHealth(100), 1, 1, 1, 2, true,
         "unexplained_health: player 3: health notice 100 is full health notice 3 but only 1 respawns and 1 heals",
         true, false, 2, 1},
        {"heals are causes, counted like hits", withHealth(356), 1, 1, 1, 3, true,
         "unexplained_health: player 3: health notice 356 is notice 4 but only 3 creation, hits and respawns", true,
         false, 1, 1},
        {"a score the bot's hits explain", withScore(2), 0, 1, 2, 0, true, nullptr},
        {"a score above the hits sent", withScore(1), 0, 1, 0, 0, true,
         "unexplained_score: player 3: score 1 after 0 hits sent"},
        {"another bot's entry", withPlayer(5), 0, 1, 0, 0, true, nullptr},
        {"its own entry", withPlayer(SELF), 0, 1, 0, 0, true,
         "own_entry_relayed: player 3: its own player entry was relayed to it"},
        {"an entry for an id no bot joined as", withPlayer(9), 0, 1, 0, 0, true,
         "unknown_player: player 3: player entry for id 9, which no bot joined as"},
        {"an unknown id while a join went unanswered proves nothing", withPlayer(9), 0, 1, 0, 0, false, nullptr},
        {"an unknown id is another client's when the swarm is not alone", withPlayer(9), 0, 1, 0, 0, true, nullptr,
         false},
        {"its own entry is a violation even when not alone", withPlayer(SELF), 0, 1, 0, 0, true,
         "own_entry_relayed: player 3: its own player entry was relayed to it", false},
        {"another bot's bullet", withBullet(2), 0, 1, 0, 0, true, nullptr},
        {"its own bullet", withBullet(SELF), 0, 1, 0, 0, true,
         "own_bullet_relayed: player 3: its own bullet was relayed back to it"},
        {"a bullet from an id no bot joined as", withBullet(100), 0, 1, 0, 0, true,
         "unknown_player: player 3: bullet from id 100, which no bot joined as"},
    };
    for (const CheckCase& c : cases) {
        SwarmRoster roster;
        roster.joined[2] = roster.joined[3] = roster.joined[5] = true;
        roster.everyJoinAnswered = c.everyJoinAnswered;
        roster.alone = c.alone;
        roster.othersHit = c.othersHit;
        roster.hitsOn[SELF] = c.hitsOnSelf;
        BotLedger ledger;
        ledger.id = SELF;
        ledger.respawnsSent = c.respawnsSent;
        ledger.hitsSent = c.hitsSent;
        ledger.healthNotices = c.noticesBefore;
        ledger.fullHealthNotices = c.fullNoticesBefore;
        ledger.healsSent = c.healsSent;
        ledger.firstLook = false;  // the bot has seen the match as it found it
        Violations violations;
        checkUpdate(c.update, ledger, roster, violations);
        expectOnly(violations, c.violation, c.name);
        EXPECT_EQ(ledger.healthNotices, c.noticesBefore + (c.update.health ? 1u : 0u)) << c.name;
    }
}

// A bot's first replies carry every record in the match, up to 21 a reply: the
// players in them that are no bot's were there before the swarm and are no
// violation then or later; a player first named after the first look is.
TEST(ReplyChecks, FirstLookFindsThePlayersAlreadyInTheMatch) {
    Update full;  // bot 5 and players 10 to 29: 21 entries, so more may follow
    full.players.push_back(PlayerEntry{5, 'w', 0, 0, 0});
    for (int id = 10; id < 30; ++id) full.players.push_back(PlayerEntry{id, 0xFF, 0, 0, 0});
    Update rest = withPlayer(40);  // the last of them: the first look ends here
    rest.players.push_back(PlayerEntry{2, 'w', 0, 0, 0});
    rest.bullets.push_back(BulletEntry{10, 0, 0, 0});
    const struct {
        const char* name;
        Update update;
        const char* violation;  // nullptr: none
    } steps[] = {
        {"a full first reply", full, nullptr},
        {"the rest of the first look", rest, nullptr},
        {"a player found at the start, later", withPlayer(29), nullptr},
        {"its bullet, later", withBullet(40), nullptr},
        {"a player first named after the first look", withPlayer(41),
         "unknown_player: player 3: player entry for id 41, which no bot joined as and which was not in the match"},
        {"a bullet from a player never seen", withBullet(42), "unknown_player: player 3: bullet from id 42"},
    };
    SwarmRoster roster;
    roster.joined[2] = roster.joined[3] = roster.joined[5] = true;
    BotLedger ledger;
    ledger.id = SELF;
    for (const auto& step : steps) {
        Violations violations;
        checkUpdate(step.update, ledger, roster, violations);
        expectOnly(violations, step.violation, step.name);
    }
    int found = 0;
    for (int id = 0; id < static_cast<int>(ROSTER_SIZE); ++id) found += roster.wasThere(id);
    EXPECT_EQ(found, 21);  // 10 to 29 and 40; bots 2 and 5 are not counted
    EXPECT_FALSE(roster.wasThere(5));
    EXPECT_FALSE(roster.wasThere(41));

    // A bullet names no player: one from a stranger is a violation in the first look too.
    BotLedger fresh;
    fresh.id = SELF;
    Violations violations;
    checkUpdate(withBullet(60), fresh, roster, violations);
    EXPECT_EQ(violations.count(Violation::UnknownPlayer), 1u);
}

TEST(CheatModes, EachWordAndNoOther) {
    const struct {
        const char* word;
        bool valid;
        CheatMode mode;
    } cases[] = {
        {"damage", true, CheatMode::Damage}, {"heal", true, CheatMode::Heal},   {"speed", true, CheatMode::Speed},
        {"rate", true, CheatMode::Rate},     {"none", false, CheatMode::None},  {"", false, CheatMode::None},
        {"Rate", false, CheatMode::None},    {"heal ", false, CheatMode::None},
    };
    for (const auto& c : cases) {
        CheatMode mode = CheatMode::None;
        EXPECT_EQ(parseCheatMode(c.word, &mode), c.valid) << "'" << c.word << "'";
        EXPECT_EQ(mode, c.mode) << "'" << c.word << "'";
        if (c.valid) {
            EXPECT_STREQ(cheatModeName(mode), c.word);
        }
    }
}

TEST(LatencyHistogram, PercentilesWithinABucketOfTheExactValue) {
    LatencyHistogram h;
    EXPECT_EQ(h.percentile(0.5), 0u);
    for (uint64_t v = 1; v <= 100000; ++v) h.record(v * 1000);  // 1 us to 100 ms, evenly
    const struct {
        double fraction;
        double exact;
    } cases[] = {{0.0, 1000}, {0.5, 50'000'000}, {0.99, 99'000'000}, {1.0, 100'000'000}};
    for (const auto& c : cases) {
        const double got = static_cast<double>(h.percentile(c.fraction));
        EXPECT_NEAR(got, c.exact, c.exact / 64) << c.fraction;
    }
    EXPECT_EQ(h.max(), 100'000'000u);

    // Merging adds the samples of another loop; small values are exact.
    LatencyHistogram low;
    for (int i = 0; i < 300000; ++i) low.record(40);
    h.merge(low);
    EXPECT_EQ(h.count(), 400000u);
    EXPECT_EQ(h.percentile(0.5), 40u);
    EXPECT_EQ(h.max(), 100'000'000u);
}

}  // namespace skirmish
