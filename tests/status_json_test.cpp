/*
 * Checks the status JSON from both ends. The renderer tests turn the shared sample, or an altered
 * copy of it, into text and then parse or search that text. The Builder tests feed a hand-made
 * match to a SnapshotBuilder and inspect the Snapshot it returns. Time reaches the builder as
 * plain tick arguments, so ages and uptime can be compared with worked values and no test has to
 * wait.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <limits>

#include "status/http_routes.h"
#include "status/snapshot_builder.h"
#include "status/status_json.h"
#include "status_fixture.h"

namespace skirmish {

namespace json = boost::json;

TEST(StatusJson, ServerCountersAndPlayers) {
    const json::object root = json::parse(renderStatusJson(*sampleSnapshot(), Addresses::Hidden)).as_object();
    const json::object& server = root.at("server").as_object();
    EXPECT_EQ(server.at("version").as_string(), "0.1.0");
    EXPECT_EQ(server.at("port").to_number<int>(), 1234);
    EXPECT_DOUBLE_EQ(server.at("uptime_seconds").to_number<double>(), 12.5);
    // Each option once, typed: numbers as numbers, switches as booleans.
    const json::object& options = server.at("options").as_object();
    // as_int64, as_bool and as_string throw when the value is of another kind, so these lines
    // check the JSON type as well as the value. to_number, used elsewhere, accepts any numeric
    // kind that converts exactly.
    EXPECT_EQ(options.at("port").as_int64(), 1234);
    EXPECT_EQ(options.at("idle_timeout").as_int64(), 30);
    EXPECT_EQ(options.at("max_rate").as_int64(), 200);
    EXPECT_TRUE(options.at("quiet").as_bool());
    EXPECT_EQ(options.at("log_level").as_string(), "info");
    // The five lookups here found five different names, so a size of 5 proves that no further
    // option was rendered.
    EXPECT_EQ(options.size(), 5u);
    EXPECT_EQ(root.at("counters").at("requests").at("report").to_number<int>(), 900);
    EXPECT_EQ(root.at("counters").at("refusals").at("foreign_player").to_number<int>(), 3);

    const json::array& players = root.at("players").as_array();
    // ASSERT rather than EXPECT, because the lines below index into the array.
    ASSERT_EQ(players.size(), 2u);
    const json::object& first = players[0].as_object();
    EXPECT_EQ(first.at("id").to_number<int>(), 1);
    EXPECT_EQ(first.at("state").as_string(), "w");
    EXPECT_TRUE(first.at("alive").as_bool());
    EXPECT_EQ(first.at("health").to_number<int>(), 75);
    EXPECT_EQ(first.at("score").to_number<int>(), 2);
    EXPECT_DOUBLE_EQ(first.at("position").as_array().at(2).to_number<double>(), -3.25);
    EXPECT_DOUBLE_EQ(first.at("heard_seconds_ago").to_number<double>(), 0.5);
    EXPECT_FALSE(players[1].at("alive").as_bool());
    EXPECT_EQ(root.at("recent_shots").as_array().size(), 1u);
}

// Numbers as people write them, not Boost.JSON's 1.25E1; a reported
// coordinate as its float's own digits (1.1, not 1.100000023841858).
TEST(StatusJson, NumbersAsPeopleWriteThem) {
    // Works on a copy, so the remaining fixture values, such as the z of -3.25 searched for below,
    // stay as the sample has them.
    auto s = std::make_shared<Snapshot>(*sampleSnapshot());
    s->uptimeSeconds = 24.257357528;
    s->players[0].x = 1.1f;
    s->players[0].heardSecondsAgo = 0.0;
    const std::string text = renderStatusJson(*s, Addresses::Hidden);
    // The text is searched, not parsed, since parsing would hide how a number was spelled. The
    // closing brace in two of the strings marks where the number ends, so "0}" does not match 0.0
    // or 0E0. It also requires that member to be the last in its object.
    for (const char* written : {"\"uptime_seconds\":24.257357528", "\"position\":[1.1,0,-3.25]",
                                "\"heard_seconds_ago\":0}", "\"seconds_ago\":0.25}", "\"position\":[10,1,4]"}) {
        EXPECT_NE(text.find(written), std::string::npos) << written << " in " << text;
    }
    // No number anywhere in the document with Boost.JSON's exponent.
    for (size_t at = text.find('E'); at != std::string::npos; at = text.find('E', at + 1)) {
        // A digit just before an E means an exponent; an E inside a word passes. The at > 0 test
        // must come first, as text[at - 1] would otherwise read before the start. The message is
        // built only on failure, when at is at least 1, so its at - 1 cannot wrap. The cast is
        // there because isdigit is undefined for negative char values.
        EXPECT_FALSE(at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]))) << text.substr(at - 1, 8);
    }
}

// A match that ended by itself shows why and its results; one still running
// has no "match" member.
TEST(StatusJson, ResultsOnceTheMatchHasEnded) {
    EXPECT_FALSE(json::parse(renderStatusJson(*sampleSnapshot(), Addresses::Hidden)).as_object().contains("match"));
    auto ended = std::make_shared<Snapshot>(*sampleSnapshot());
    ended->endReason = "time";
    // The higher id comes first, so finding id 1 at index 1 shows that the renderer keeps the
    // given order. Score 7 and kills 8 differ so that swapping the two would be noticed.
    ended->results = {PlayerResult{4, 2, 2, false}, PlayerResult{1, 7, 8, true}};
    const json::object root = json::parse(renderStatusJson(*ended, Addresses::Hidden)).as_object();
    const json::object& match = root.at("match").as_object();
    EXPECT_EQ(match.at("reason").as_string(), "time");
    const json::array& results = match.at("results").as_array();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].at("id").to_number<int>(), 1);
    EXPECT_EQ(results[1].at("score").to_number<int>(), 7);
    EXPECT_EQ(results[1].at("kills").to_number<int>(), 8);
    EXPECT_FALSE(results[0].at("present").as_bool());
}

// A player's fair-play refusals point at who it is, so they go with its address.
TEST(StatusJson, AddressesAndFairPlayRefusalsOnlyWhenShown) {
    auto sample = std::make_shared<Snapshot>(*sampleSnapshot());
    // Only the second player gets a count, which leaves the first to show how a zero is rendered.
    sample->players[1].fairPlayRefused = 7;
    const std::string hidden = renderStatusJson(*sample, Addresses::Hidden);
    EXPECT_EQ(hidden.find("127.0.0.1"), std::string::npos) << hidden;
    EXPECT_EQ(hidden.find("owner"), std::string::npos);
    const json::value hiddenRoot = json::parse(hidden);
    EXPECT_FALSE(hiddenRoot.at("players").as_array().at(1).as_object().contains("fair_play_refused"));
    const json::value shown = json::parse(renderStatusJson(*sample, Addresses::Shown));
    EXPECT_EQ(shown.at("players").as_array().at(1).at("owner").as_string(), "127.0.0.1:40002");
    EXPECT_EQ(shown.at("players").as_array().at(1).at("fair_play_refused").to_number<int>(), 7);
    // A zero count is still written when addresses are shown, so a missing member means hidden and
    // not zero.
    EXPECT_EQ(shown.at("players").as_array().at(0).at("fair_play_refused").to_number<int>(), 0);
    EXPECT_TRUE(shown.at("addresses_shown").as_bool());
}

// A client may report NaN or an infinity for a coordinate: JSON has no such
// numbers, so they are null, and /status and each /events message stay valid.
TEST(StatusJson, NonFiniteNumbersAreNull) {
    auto odd = std::make_shared<Snapshot>(*sampleSnapshot());
    odd->players[0].x = std::numeric_limits<float>::quiet_NaN();
    odd->players[0].z = std::numeric_limits<float>::infinity();
    odd->players[1].y = -std::numeric_limits<float>::infinity();
    odd->recentShots[0].z = std::numeric_limits<float>::quiet_NaN();
    const std::string message = eventMessage(*odd, true);
    // The prefix is six characters long, which is why substr(6) below leaves the JSON. If it were
    // absent the cut would remove part of the document, so the test stops here.
    ASSERT_EQ(message.rfind("data: ", 0), 0u);
    for (const std::string& text : {renderStatusJson(*odd, Addresses::Hidden), message.substr(6)}) {
        boost::system::error_code error;
        const json::value root = json::parse(text, error);  // strict: NaN and Infinity are errors
        ASSERT_FALSE(error) << error.message() << ": " << text;
        const json::array& first = root.at("players").at(0).at("position").as_array();
        EXPECT_TRUE(first.at(0).is_null());
        // The finite neighbours must keep their values and places: a null replaces one coordinate
        // and does not shorten or blank the array.
        EXPECT_DOUBLE_EQ(first.at(1).to_number<double>(), 0.0);
        EXPECT_TRUE(first.at(2).is_null());
        EXPECT_TRUE(root.at("players").at(1).at("position").at(1).is_null());
        EXPECT_DOUBLE_EQ(root.at("players").at(1).at("position").at(2).to_number<double>(), 4.0);
        EXPECT_TRUE(root.at("recent_shots").at(0).at("position").at(2).is_null());
    }
}

// The builder against a match: one tick is a millisecond here.
class Builder : public ::testing::Test {
protected:
    Game game;
    Counters counters;
    // 1000 ticks make a second and the start is tick 0, so a build at tick 3000 reports an uptime
    // of 3.0 s.
    SnapshotBuilder builder{ServerFacts{"0.1.0", "0.0.0.0", 1234, 0.0, {}}, 1000, 0};

    // A health of 0 or less gives the player state -1, which the snapshot is expected to show as
    // '-'.
    Player& addPlayer(PlayerId id, int16_t health, Timestamp heard) {
        Player& p = createPlayer(game, id, heard);
        p.health = health;
        p.state = health > 0 ? 'r' : -1;
        p.lastHeard = heard;
        return p;
    }
};

// Ids are added as 3 then 1, so the expected order proves the sorting. Ages are the build tick
// less the tick last heard: (3000 - 2500) / 1000 = 0.5 s for id 1 and (3000 - 1000) / 1000 = 2.0 s
// for id 3.
TEST_F(Builder, CopiesPlayersWithAgesAndOwners) {
    Player& alive = addPlayer(3, 100, 1000);
    alive.owned = true;
    alive.owner = Address::v4(0x7F000001u, 5000);
    alive.x = 4.0f;
    alive.fairPlay.refused = 3;
    addPlayer(1, 0, 2500);
    counters.kills = 4;
    const auto s = builder.build(game, counters, 3000);
    ASSERT_EQ(s->players.size(), 2u);
    EXPECT_EQ(s->players[0].id, 1);  // ascending id
    EXPECT_FALSE(s->players[0].alive);
    EXPECT_EQ(s->players[0].state, '-');
    EXPECT_DOUBLE_EQ(s->players[0].heardSecondsAgo, 0.5);
    EXPECT_EQ(s->players[0].owner, "");  // no one owns it yet
    EXPECT_TRUE(s->players[1].alive);
    EXPECT_EQ(s->players[1].state, 'r');
    EXPECT_EQ(s->players[1].owner, "127.0.0.1:5000");
    EXPECT_FLOAT_EQ(s->players[1].x, 4.0f);
    EXPECT_EQ(s->players[1].fairPlayRefused, 3u);
    EXPECT_DOUBLE_EQ(s->players[1].heardSecondsAgo, 2.0);
    EXPECT_DOUBLE_EQ(s->uptimeSeconds, 3.0);
    EXPECT_EQ(s->counters.kills, 4u);
    EXPECT_EQ(s->playerCapacity, MAX_JOIN_ID);
    // The sequence rises by one per build, even when the tick and the match are the same.
    EXPECT_EQ(builder.build(game, counters, 3000)->sequence, s->sequence + 1);
}

TEST_F(Builder, KeepsShotsTheLogAlreadyReleasedAndForgetsOldOnes) {
    appendBullet(game.bullets, Bullet{1.0f, 0.0f, 2.0f, 10, 5});
    // The builder has to see a shot while the log still holds it, so this call comes before the
    // release.
    builder.observeShots(game.bullets, 100);
    releaseBulletsBefore(game.bullets, 1);  // delivered: gone from the log
    appendBullet(game.bullets, Bullet{3.0f, 0.0f, 4.0f, 20, 6});
    appendBullet(game.bullets, Bullet{5.0f, 0.0f, 6.0f, 30, 6});
    builder.observeShots(game.bullets, 1000);
    builder.observeShots(game.bullets, 1100);  // nothing new: no duplicates

    auto s = builder.build(game, counters, 1200);
    ASSERT_EQ(s->recentShots.size(), 3u);
    EXPECT_EQ(s->recentShots[0].shooter, 5);
    // The age runs from the tick at which the shot was observed: (1200 - 100) / 1000 = 1.1 s.
    EXPECT_DOUBLE_EQ(s->recentShots[0].secondsAgo, 1.1);
    EXPECT_FLOAT_EQ(s->recentShots[2].x, 5.0f);
    // liveBullets counts what the log holds now, so the released shot is missing here although
    // recentShots still has it.
    EXPECT_EQ(s->liveBullets, 2u);

    // At tick 1700 the first shot is 1600 ms old and dropped, while the two observed at tick 1000
    // are 700 ms old and stay.
    s = builder.build(game, counters, 100 + 1600);  // the first is past its moment
    EXPECT_EQ(s->recentShots.size(), 2u);
}

// counts has one slot more than there are bounds, and the last slot takes whatever exceeds them
// all. The three times land in the first slot, the last bounded slot and that extra one. Their sum
// is 0 + 10 + 11 = 21 ms, or 0.021 s.
TEST_F(Builder, SortsBatchTimesIntoBuckets) {
    // Ticks are milliseconds: 0 ms, exactly the 10 ms bound, and over every bound.
    builder.recordBatch(0);
    builder.recordBatch(10);
    builder.recordBatch(11);
    const HandlingHistogram h = builder.build(game, counters, 0)->handling;
    EXPECT_EQ(h.counts[0], 1u);
    EXPECT_EQ(h.counts[HANDLING_BUCKET_COUNT - 1], 1u);  // le is inclusive
    EXPECT_EQ(h.counts[HANDLING_BUCKET_COUNT], 1u);
    EXPECT_EQ(h.batches, 3u);
    EXPECT_DOUBLE_EQ(h.sumSeconds, 0.021);
}

}  // namespace skirmish
