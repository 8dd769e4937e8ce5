// The GameServer's watch against tests/agones/fake_sdk.py: each change of a
// held stream reaches the hand-over, a stream that breaks is opened again (one
// notice when it is lost, one when it is back, a change made meanwhile still
// seen), and stop() ends a held stream at once.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "agones/game_server_watch.h"
#include "tests/agones/sdk_fixture.h"

namespace skirmish {
namespace {

AgonesOptions watchOptions(uint16_t port) {
    AgonesOptions options;
    options.port = port;
    options.requestTimeout = 1000ms;
    options.watchFirstWait = 50ms;
    options.watchLastWait = 200ms;
    return options;
}

// The newest GameServer handed over within timeoutMs that `holds` accepts.
struct Seen {
    GameServerHandover handover;
    GameServerSeen latest;
    bool waitFor(const std::function<bool(const GameServerSeen&)>& holds, int timeoutMs) {
        return waitUntil(
            [&] {
                if (std::optional<GameServerSeen> got = handover.take()) latest = *got;
                return holds(latest);
            },
            timeoutMs);
    }
};

TEST(GameServerWatch, ParsesWhatTheSdkServerSends) {
    const struct {
        const char* text;
        bool ok;
        const char* state;
        size_t labels, annotations;
    } cases[] = {
        {R"({"result":{"object_meta":{"labels":{"a":"1"},"annotations":{"b":"2","c":"3"}},"status":{"state":"Allocated"}}})",
         true, "Allocated", 1, 2},
        {R"({"object_meta":{},"status":{"state":"Ready"}})", true, "Ready", 0, 0},  // GET /gameserver: no wrapper
        {R"({"result":{"object_meta":{"labels":{"n":7,"s":"x"}},"status":{"state":"Ready"}}})", true, "Ready", 1, 0},
        {R"({"result":{"status":{}}})", false, "", 0, 0},
        {R"({"result":"Ready"})", false, "", 0, 0},
        {R"({"error":{"code":14,"message":"down"}})", false, "", 0, 0},
        {"not json", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        GameServerSeen seen;
        std::string error;
        EXPECT_EQ(parseGameServer(c.text, &seen, &error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(seen.state, c.state);
        EXPECT_EQ(seen.labels.size(), c.labels) << c.text;
        EXPECT_EQ(seen.annotations.size(), c.annotations) << c.text;
    }
}

TEST(GameServerWatch, EachChangeIsHandedOverAndABrokenWatchComesBack) {
    FakeSdk fake({});
    ASSERT_TRUE(fake.listening(10000));
    LogLines log;
    Seen seen;
    GameServerWatch watch(watchOptions(fake.port()), seen.handover, log.sink());
    watch.start();
    // The object as it is, read once the stream has begun.
    ASSERT_TRUE(seen.waitFor([](const GameServerSeen& s) { return s.state == "Scheduled"; }, 10000)) << log.all();
    ASSERT_EQ(fake.post("/ready", "{}"), 200);
    EXPECT_TRUE(seen.waitFor([](const GameServerSeen& s) { return s.state == "Ready"; }, 10000)) << log.all();
    ASSERT_EQ(fake.post("/allocate", R"({"labels":{"skirmish.dev/match-id":"m-1"},)"
                                     R"("annotations":{"skirmish.dev/match-seconds":"90"}})"),
              200);
    ASSERT_TRUE(seen.waitFor([](const GameServerSeen& s) { return s.state == "Allocated"; }, 10000)) << log.all();
    EXPECT_EQ(seen.latest.labels.at("skirmish.dev/match-id"), "m-1");
    EXPECT_EQ(seen.latest.annotations.at("skirmish.dev/match-seconds"), "90");
    EXPECT_EQ(fake.count("/gameserver"), 1) << "the changes came on the stream";
    EXPECT_EQ(log.all(), "");

    // Cut, and refused for a second: a label set meanwhile is still seen once it is back.
    ASSERT_EQ(fake.post("/break-watch", R"({"seconds": 1})"), 200);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(httpExchange("127.0.0.1", fake.port(), "PUT", "/metadata/label", R"({"key":"k","value":"v"})", 2000ms)
                  .status,
              200);
    EXPECT_TRUE(seen.waitFor([](const GameServerSeen& s) { return s.labels.count("agones.dev/sdk-k") == 1; }, 10000))
        << log.all();
    EXPECT_TRUE(waitUntil([&] { return log.containing("is back after") == 1; }, 10000)) << log.all();
    const std::string where = "127.0.0.1:" + std::to_string(fake.port());
    // A cut without the closing chunk: the read fails on a partial message.
    EXPECT_EQ(log.containing("agones: GET /watch/gameserver to " + where + " read failed: partial message: "
                             "trying again every 200 ms at most"),
              1)
        << log.all();
    EXPECT_EQ(log.containing("GET /watch/gameserver"), 2) << "one line lost, one back, not one per try:\n" << log.all();
    int refused = 0;
    for (const Call& call : fake.calls()) refused += call.path == "/watch/gameserver" && call.status == 503;
    EXPECT_GE(refused, 2) << "tried again while the SDK server refused";
    const boost::json::object lost = boost::json::parse(log.jsonContaining("trying again")).as_object();
    EXPECT_EQ(lost.at("event"), "agones_watch_lost");
    EXPECT_EQ(lost.at("sdk").as_string(), where);

    // A stream held open: stop() ends it without waiting for a change.
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&] {
        watch.stop();
        stopped.set_value();
    });
    const bool prompt = done.wait_for(20s) == std::future_status::ready;
    stopper.join();
    EXPECT_TRUE(prompt) << "stop() waited on the held stream";
}

// No SDK server for a while: the watch keeps trying, never giving up, with
// one notice for the whole outage.
TEST(GameServerWatch, NeverGivesUp) {
    FakeSdk fake({"--refuse-seconds", "2"});
    ASSERT_NE(fake.port(), 0);
    LogLines log;
    Seen seen;
    GameServerWatch watch(watchOptions(fake.port()), seen.handover, log.sink());
    watch.start();
    ASSERT_TRUE(fake.listening(10000));
    EXPECT_TRUE(seen.waitFor([](const GameServerSeen& s) { return s.state == "Scheduled"; }, 10000)) << log.all();
    watch.stop();
    EXPECT_EQ(log.containing("connect failed"), 1) << log.all();
    EXPECT_EQ(log.containing("is back after"), 1) << log.all();
}

}  // namespace
}  // namespace skirmish
