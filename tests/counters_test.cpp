// The counters the rules keep, one event at a time through the request handling.
#include <functional>
#include <set>
#include <span>
#include <string_view>
#include <string>

#include "game_fixture.h"

namespace skirmish {

// Runs each table row as a test of its own on a fresh fixture: the row's action sends requests,
// then its picker reads one counter, which must equal the expected total. That total covers
// everything the action caused, including what the join and spawn helpers send. A second test
// sends nothing and walks the counter list for names that clash.
struct CounterCase {
    const char* what;
    std::function<void(GameTest&)> act;
    std::function<uint64_t(const Counters&)> counter;
    uint64_t expected;
};

const CounterCase COUNTER_CASES[] = {
        {"empty datagram is short", [](GameTest& t) { t.send({}, clientAddress(1)); },
         [](const Counters& c) { return c.refusals[static_cast<int>(Refusal::Short)]; }, 1},
        {"cut report is short", [](GameTest& t) { t.send(Bytes{5, 'a'}, clientAddress(1)); },
         [](const Counters& c) { return c.refusals[static_cast<int>(Refusal::Short)]; }, 1},
        {"another address's player",
         [](GameTest& t) {
             // Address 1 holds the id while address 2 sends the report, quit and shot, so each is
             // refused once: 3.
             const int id = t.join(1);
             t.send(reportBytes(id, 'a', 0, 0, 0), clientAddress(2));
             t.send(quitBytes(id), clientAddress(2));
             t.send(shotBytes(id, 0, 0, 0), clientAddress(2));
         },
         [](const Counters& c) { return c.refusals[static_cast<int>(Refusal::ForeignPlayer)]; }, 3},
        {"id out of range", [](GameTest& t) { t.send(quitBytes(0), clientAddress(1)); },
         [](const Counters& c) { return c.refusals[static_cast<int>(Refusal::IdOutOfRange)]; }, 1},
        {"server full",
         [](GameTest& t) {
             // Each n joins as a different client. The ids run out after MAX_JOIN_ID joins, and
             // the two clients left over give the expected 2.
             for (int n = 1; n <= MAX_JOIN_ID + 2; ++n) t.join(n);
         },
         [](const Counters& c) { return c.refusals[static_cast<int>(Refusal::ServerFull)]; }, 2},
        {"joins, retries included",
         [](GameTest& t) {
             // The counter follows join requests, not players: two from client 1 and one from
             // client 2 make 3.
             t.join(1);
             t.join(1);
             t.join(2);
         },
         [](const Counters& c) { return c.joins; }, 3},
        {"unrecognised type", [](GameTest& t) { t.send(Bytes{0x00}, clientAddress(1)); },
         [](const Counters& c) { return c.unrecognised; }, 1},
        {"quits",
         [](GameTest& t) {
             t.send(quitBytes(t.join(1)), clientAddress(1));
         },
         [](const Counters& c) { return c.quits; }, 1},
        {"a kill only on a living victim",
         [](GameTest& t) {
             const int a = t.spawn(1);
             const int b = t.spawn(2);
             // The arguments are victim, damage, shooter. The first hit kills b; the second finds
             // it dead and adds nothing.
             t.send(hitBytes(b, 100, a), clientAddress(1));
             t.send(hitBytes(b, 100, a), clientAddress(1));
         },
         [](const Counters& c) { return c.kills; }, 1},
        {"requests by kind: reports",
         [](GameTest& t) {
             // spawn already sends one report, so the short one makes 2.
             t.spawn(1);
             t.send(Bytes{1}, clientAddress(1));  // refused as short, still a report
         },
         [](const Counters& c) { return c.requests[static_cast<int>(RequestKind::Report)]; }, 2},
        {"respawns only of the dead",
         [](GameTest& t) {
             // spawn's own respawn is the 1 expected; the request sent next finds a living player
             // and is not counted.
             const int id = t.spawn(1);
             t.send(respawnBytes(id, 0), clientAddress(1));
         },
         [](const Counters& c) { return c.respawns; }, 1},
        {"requests by kind: pings", [](GameTest& t) { t.send(pingBytes(), clientAddress(1)); },
         [](const Counters& c) { return c.requests[static_cast<int>(RequestKind::Ping)]; }, 1},
};

class CountersTest : public GameTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CountersTest, EachEventCountsWhereItHappens) {
    GetParam().act(*this);
    // ValuesIn names the tests by index, so the row's text is what tells a failure apart.
    EXPECT_EQ(GetParam().counter(counters), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Events, CountersTest, ::testing::ValuesIn(COUNTER_CASES));

// A row copied without renaming would give /metrics a family twice and /status
// a key twice: each metric, key and label value is the list's only one.
TEST(CounterList, NamesKeysAndLabelsAreEachOnce) {
    // These sets outlive the callback and so catch repeats across rows. The label set is made anew
    // for each row: two metrics may share a label value.
    std::set<std::string> metrics, keys;
    forEachCounter(Counters{}, [&](const CounterRow& row, std::span<const uint64_t> values) {
        EXPECT_TRUE(metrics.insert(row.metric).second) << row.metric;
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_TRUE(std::string_view(row.metric).starts_with("skirmish_")) << row.metric;
        std::set<std::string> labels;
        // A null label marks a row without labels; the loop then ends before labelOf is called.
        for (size_t i = 0; row.label != nullptr && i < values.size(); ++i) {
            EXPECT_TRUE(labels.insert(row.labelOf(static_cast<int>(i))).second) << row.metric << " " << i;
        }
    });
}

}  // namespace skirmish
