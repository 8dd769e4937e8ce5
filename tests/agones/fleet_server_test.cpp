// The real server under a fleet, against tests/agones/fake_sdk.py driven as
// the allocator would drive the SDK server: a whole life from Ready to
// Allocated to Shutdown with the match's results written before the
// shutdown call, a no-show after a watch that broke, and a server never
// allocated that ends only on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "protocol/wire.h"
#include "tests/agones/sdk_fixture.h"

namespace skirmish {
namespace {

// A fake SDK server and the server under test pointed at it, with the event
// log on and a results file of its own.
struct Fleet {
    std::string dir;
    std::string results;
    std::unique_ptr<FakeSdk> sdk;
    ServerProcess server;
    uint16_t port = 0;
    UdpSocket client;

    explicit Fleet(std::vector<std::string> args) {
        char pattern[] = "/tmp/skirmish-fleet-XXXXXX";
        dir = mkdtemp(pattern);
        results = dir + "/results.json";
        sdk = std::make_unique<FakeSdk>(std::vector<std::string>{"--note-file", results});
        if (!sdk->listening(10000)) return;
        setenv("AGONES_SDK_HTTP_PORT", std::to_string(sdk->port()).c_str(), 1);
        args.insert(args.end(), {"--agones", "--log-level", "info", "--results-file", results});
        port = startOnFreePort(&server, args);
        unsetenv("AGONES_SDK_HTTP_PORT");
        udpOpen(&client, AddressFamily::Ipv4);
        udpBind(client, Address::v4(LOOPBACK_IP, 0));
    }
    ~Fleet() {
        udpClose(client);
        killServer(server);
        std::remove(results.c_str());
        rmdir(dir.c_str());
    }
    // Sends one request and returns its one-byte answer (-1: none within the wait).
    int ask(uint8_t request) {
        udpSend(client, &request, 1, Address::v4(LOOPBACK_IP, port));
        uint8_t reply[8];
        Address from;
        return udpReceive(client, reply, sizeof reply, &from, 2000) == 1 ? reply[0] : -1;
    }
    // Standard error holds `needle` within timeoutMs.
    bool told(const std::string& needle, int timeoutMs) {
        return waitUntil(
            [&] {
                waitForOutput(server, "\x01", 10);  // reads what the server wrote meanwhile
                return server.err.find(needle) != std::string::npos;
            },
            timeoutMs);
    }
    bool resultsWritten() const {
        struct stat info{};
        return stat(results.c_str(), &info) == 0;
    }
};

constexpr uint8_t JOIN = 0x80;
constexpr uint8_t PING = 0xE0;

// Ready, joins answered 127 and pings answered; then the allocation, with the
// match's id and length written on the GameServer: the join is taken, the
// match lasts as long as the annotation says from then, and its results,
// named, are on the disk before the shutdown call.
TEST(FleetServer, AWholeLifeFromReadyToShutdown) {
    Fleet fleet({"--match-seconds", "600"});
    ASSERT_NE(fleet.port, 0) << fleet.server.err;
    ASSERT_TRUE(fleet.sdk->waitFor("/watch/gameserver", 1, 10000));
    ASSERT_TRUE(fleet.sdk->waitFor("/ready", 1, 10000));
    EXPECT_EQ(fleet.ask(JOIN), 127);
    EXPECT_EQ(fleet.ask(PING), PING_REPLY);
    ASSERT_TRUE(waitForOutput(fleet.server, ": not allocated yet\n", 5000)) << fleet.server.out;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(waitForExit(fleet.server, 10), -1) << "ended before its allocation";

    ASSERT_EQ(fleet.sdk->post("/allocate", R"({"labels":{"skirmish.dev/match-id":"m-1"},)"
                                           R"("annotations":{"skirmish.dev/match-seconds":"2"}})"),
              200);
    // The loop sees the allocation within its next turn (half a second at most when idle).
    int joined = 127;
    for (int i = 0; i < 50 && joined == 127; ++i) {
        joined = fleet.ask(JOIN);
        if (joined == 127) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(joined, 1);
    EXPECT_TRUE(fleet.told(" info match_start match_id=m-1 match_seconds=2 allocated_timeout=0\n", 5000))
        << fleet.server.err;
    EXPECT_EQ(waitForExit(fleet.server, 20000), 0) << fleet.server.err;
    EXPECT_NE(fleet.server.err.find("\"event\":\"match_end\",\"reason\":\"time\",\"match_id\":\"m-1\""),
              std::string::npos)
        << fleet.server.err;

    std::ifstream in(fleet.results);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const boost::json::object document = boost::json::parse(text).as_object();
    EXPECT_EQ(document.at("match_id"), "m-1");
    EXPECT_EQ(document.at("reason"), "time");
    EXPECT_EQ(document.at("players"),
              (boost::json::array{boost::json::object{{"id", 1}, {"score", 0}, {"kills", 0}, {"present", true}}}));
    const std::vector<Call> calls = fleet.sdk->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().path, "/shutdown");
    EXPECT_TRUE(calls.back().noted) << "the results were not on the disk at the shutdown call";
    EXPECT_EQ(fleet.sdk->count("/shutdown"), 1);
}

// A watch that breaks while the server is Ready comes back by itself, and an
// allocation made while it was down still starts the match, which then ends
// as a no-show: nobody came within --allocated-timeout.
TEST(FleetServer, AWatchThatBreaksComesBackAndANoShowEndsTheMatch) {
    Fleet fleet({"--allocated-timeout", "1"});
    ASSERT_NE(fleet.port, 0) << fleet.server.err;
    ASSERT_TRUE(fleet.sdk->waitFor("/watch/gameserver", 1, 10000));
    ASSERT_TRUE(fleet.sdk->waitFor("/ready", 1, 10000));
    ASSERT_EQ(fleet.sdk->post("/break-watch", R"({"seconds": 1.5})"), 200);
    EXPECT_TRUE(fleet.told("agones: GET /watch/gameserver to 127.0.0.1:", 5000)) << fleet.server.err;
    ASSERT_EQ(fleet.sdk->post("/allocate", ""), 200);
    EXPECT_TRUE(fleet.told("agones: GET /watch/gameserver is back after", 10000)) << fleet.server.err;
    EXPECT_EQ(waitForExit(fleet.server, 20000), 0) << fleet.server.err;
    EXPECT_EQ(countOf(fleet.server.err, "GET /watch/gameserver"), 2u) << fleet.server.err;
    EXPECT_NE(fleet.server.err.find("\"event\":\"match_end\",\"reason\":\"no_show\",\"players\":[]"),
              std::string::npos)
        << fleet.server.err;
    EXPECT_TRUE(fleet.resultsWritten());
    EXPECT_EQ(fleet.sdk->count("/shutdown"), 1);
}

// Never allocated: neither the match's length nor the no-show time runs, the
// health pings go on, and only SIGTERM ends it, with the shutdown call and
// no results (no match was played).
TEST(FleetServer, NeverAllocatedEndsOnlyOnSigterm) {
    Fleet fleet({"--match-seconds", "1", "--allocated-timeout", "1"});
    ASSERT_NE(fleet.port, 0) << fleet.server.err;
    ASSERT_TRUE(fleet.sdk->waitFor("/ready", 1, 10000));
    const int healthBefore = fleet.sdk->count("/health");
    std::this_thread::sleep_for(3000ms);
    EXPECT_EQ(waitForExit(fleet.server, 10), -1) << fleet.server.err;
    EXPECT_GT(fleet.sdk->count("/health"), healthBefore) << "a held watch delayed the health pings";
    EXPECT_EQ(stopServer(fleet.server, SIGTERM, 10000), 0) << fleet.server.err;
    EXPECT_EQ(fleet.sdk->count("/shutdown"), 1);
    EXPECT_EQ(fleet.server.err.find("match_start"), std::string::npos) << fleet.server.err;
    EXPECT_EQ(fleet.server.err.find("match_end"), std::string::npos) << fleet.server.err;
    EXPECT_FALSE(fleet.resultsWritten());
}

}  // namespace
}  // namespace skirmish
