// The Agones SDK client against tests/agones/fake_sdk.py: /ready retried until
// the SDK server listens, health pings only while the heartbeat moves, the
// player count as a label, /shutdown at the end, and a silent SDK server that
// never holds up the caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agones/agones_client.h"
#include "agones/sdk_http.h"
#include "platform/platform.h"
#include "testkit/child_process.h"
#include "tests/agones/sdk_fixture.h"

namespace skirmish {
namespace {

using namespace std::chrono_literals;

// A game loop that bumps its heartbeat while `moving` is set.
class FakeLoop {
public:
    GameLoopVitals vitals;
    std::atomic<bool> moving{true};
    FakeLoop() : thread_([this] {
        while (!done_) {
            if (moving) vitals.heartbeat.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(5ms);
        }
    }) {}
    ~FakeLoop() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

AgonesOptions fastOptions(uint16_t port) {
    AgonesOptions options;
    options.port = port;
    options.healthInterval = 100ms;
    options.requestTimeout = 500ms;
    options.readyFirstWait = 50ms;
    options.readyLastWait = 200ms;
    options.readyTries = 40;
    return options;
}

TEST(AgonesClient, ReadyIsRetriedUntilTheSdkServerListensAndShutdownEndsIt) {
    FakeSdk fake({"--refuse-seconds", "1"});
    ASSERT_NE(fake.port(), 0);
    FakeLoop loop;
    LogLines log;
    AgonesClient client(fastOptions(fake.port()), loop.vitals, log.sink());
    client.start();
    ASSERT_TRUE(fake.listening(10000));
    ASSERT_TRUE(fake.waitFor("/health", 2, 10000)) << log.all();
    client.stop();

    const std::vector<Call> calls = fake.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.front().path, "/ready");
    EXPECT_EQ(calls.front().status, 200);
    EXPECT_EQ(calls.back().method, "POST");
    EXPECT_EQ(calls.back().path, "/shutdown");
    EXPECT_EQ(fake.count("/ready"), 1);
    EXPECT_EQ(fake.count("/shutdown"), 1);
    for (const Call& call : calls) EXPECT_EQ(call.status, 200) << call.method << " " << call.path << " " << call.body;
    // One line when /ready starts failing, one when it is answered: not one per try.
    EXPECT_EQ(log.containing("POST /ready to 127.0.0.1:" + std::to_string(fake.port()) + " connect failed"), 1)
        << log.all();
    EXPECT_EQ(log.containing("POST /ready answered after"), 1) << log.all();
}

TEST(AgonesClient, HealthOnlyWhileTheHeartbeatMovesAndPlayersAsALabel) {
    FakeSdk fake({});
    ASSERT_TRUE(fake.listening(10000));
    FakeLoop loop;
    LogLines log;
    loop.vitals.players = 3;
    AgonesClient client(fastOptions(fake.port()), loop.vitals, log.sink());
    client.start();
    ASSERT_TRUE(fake.waitFor("/health", 3, 10000)) << log.all();

    loop.moving = false;  // a ping already due may still go
    for (int waited = 0; waited < 3000 && log.containing("heartbeat stuck") == 0; waited += 20) {
        std::this_thread::sleep_for(20ms);
    }
    const int whileStuck = fake.count("/health");
    std::this_thread::sleep_for(600ms);  // six health intervals
    EXPECT_EQ(fake.count("/health"), whileStuck);
    EXPECT_EQ(log.containing("heartbeat stuck at"), 1) << log.all();

    loop.vitals.players = 5;
    loop.moving = true;
    EXPECT_TRUE(fake.waitFor("/health", whileStuck + 2, 10000));
    ASSERT_TRUE(fake.waitFor("/metadata/label", 2, 10000));
    client.stop();
    EXPECT_EQ(log.containing("game loop moves again after"), 1) << log.all();

    std::vector<std::string> labels;
    for (const Call& call : fake.calls()) {
        if (call.path == "/health") {
            EXPECT_EQ(call.body, "{}");
        }
        if (call.path != "/metadata/label") continue;
        EXPECT_EQ(call.method, "PUT");
        EXPECT_EQ(call.status, 200) << call.body;
        const boost::json::object label = boost::json::parse(call.body).as_object();
        EXPECT_EQ(label.at("key").as_string(), "players");
        labels.emplace_back(label.at("value").as_string());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"3", "5"}));  // only when the count changes
}

TEST(AgonesClient, AnSdkServerThatFallsSilentNeverHoldsUpTheCaller) {
    FakeSdk fake({"--stuck-after", "1"});
    ASSERT_TRUE(fake.listening(10000));
    FakeLoop loop;
    LogLines log;
    AgonesOptions options = fastOptions(fake.port());
    options.requestTimeout = 300ms;
    AgonesClient client(options, loop.vitals, log.sink());
    const auto before = std::chrono::steady_clock::now();
    client.start();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    ASSERT_TRUE(fake.waitFor("/health", 2, 10000));
    const std::string timedOut = "POST /health to 127.0.0.1:" + std::to_string(fake.port()) +
                                 " read the answer timed out after 300 ms";
    for (int waited = 0; waited < 5000 && log.containing(timedOut) == 0; waited += 20) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(log.containing(timedOut), 1) << log.all();
    // The loop went on meanwhile; stopping waits for two exchanges at most.
    const uint64_t beat = loop.vitals.heartbeat.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(loop.vitals.heartbeat.load(), beat);
    const auto stopping = std::chrono::steady_clock::now();
    client.stop();
    // Two exchanges of 300 ms, with room for a busy machine; waiting on the
    // silent server instead would take its whole 30 s lifetime.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_EQ(log.containing("POST /shutdown to 127.0.0.1:" + std::to_string(fake.port()) + " read the answer timed out"),
              1)
        << log.all();
    EXPECT_EQ(log.containing("timed out"), 2) << log.all();  // one line per call that fails, not one per try
}

TEST(AgonesClient, AMissingSdkServerIsLoggedAndGivenUpOn) {
    // A port nothing listens on: bound, then closed.
    uint16_t port = 0;
    {
        FakeSdk probe({"--refuse-seconds", "30"});
        port = probe.port();
    }
    ASSERT_NE(port, 0);
    FakeLoop loop;
    LogLines log;
    AgonesOptions options = fastOptions(port);
    options.readyTries = 3;
    AgonesClient client(options, loop.vitals, log.sink());
    client.start();
    for (int waited = 0; waited < 5000 && log.containing("gave up") == 0; waited += 20) std::this_thread::sleep_for(20ms);
    client.stop();
    EXPECT_EQ(log.containing("connect failed"), 1) << log.all();
    EXPECT_EQ(log.containing("gave up on POST /ready after 3 tries"), 1) << log.all();
    // The JSON log carries the same as fields.
    const boost::json::object failed = boost::json::parse(log.jsonContaining("connect failed")).as_object();
    EXPECT_EQ(failed.at("event"), "agones_call_failed");
    EXPECT_EQ(failed.at("level"), "error");
    EXPECT_EQ(failed.at("call"), "POST /ready");
    EXPECT_EQ(failed.at("sdk").as_string(), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(std::string(failed.at("error").as_string()).rfind("connect failed", 0), 0u) << failed;
    const boost::json::object gaveUp = boost::json::parse(log.jsonContaining("gave up")).as_object();
    EXPECT_EQ(gaveUp.at("event"), "agones_unready");
    EXPECT_EQ(gaveUp.at("tries"), 3);
}

// /ready is sent exactly as often as configured: refused every time it gives
// up after the last try, and answered on the last try it is ready.
TEST(AgonesClient, ReadyIsTriedExactlyAsOftenAsConfigured) {
    for (const int refusals : {3, 2}) {
        SCOPED_TRACE(std::to_string(refusals) + " refusals of 3 tries");
        FakeSdk fake({"--fail", "/ready", std::to_string(refusals)});
        ASSERT_TRUE(fake.listening(10000));
        FakeLoop loop;
        LogLines log;
        AgonesOptions options = fastOptions(fake.port());
        options.readyTries = 3;
        AgonesClient client(options, loop.vitals, log.sink());
        client.start();
        const bool givesUp = refusals == 3;
        ASSERT_TRUE(waitUntil([&] { return log.containing("gave up") > 0 || fake.count("/health") > 0; }, 10000))
            << log.all();
        client.stop();
        std::vector<int> readyStatuses;
        for (const Call& call : fake.calls()) {
            if (call.path == "/ready") readyStatuses.push_back(call.status);
        }
        EXPECT_EQ(readyStatuses, givesUp ? (std::vector<int>{503, 503, 503}) : (std::vector<int>{503, 503, 200}));
        EXPECT_EQ(log.containing("gave up on POST /ready after 3 tries"), givesUp ? 1 : 0) << log.all();
        EXPECT_EQ(fake.count("/shutdown"), givesUp ? 0 : 1) << "shutdown only once ready";
    }
}

// A label update that fails is sent again until it is answered, though the
// count has not changed meanwhile.
TEST(AgonesClient, AFailedLabelUpdateIsSentAgain) {
    FakeSdk fake({"--fail", "/metadata/label", "2"});
    ASSERT_TRUE(fake.listening(10000));
    FakeLoop loop;
    LogLines log;
    loop.vitals.players = 4;
    AgonesClient client(fastOptions(fake.port()), loop.vitals, log.sink());
    client.start();
    const auto labelled = [&] {
        for (const Call& call : fake.calls()) {
            if (call.path == "/metadata/label" && call.status == 200) return true;
        }
        return false;
    };
    // Each health interval tries the label again: ten intervals are room enough.
    EXPECT_TRUE(waitUntil([&] { return labelled() || fake.count("/health") >= 10; }, 10000)) << log.all();
    EXPECT_TRUE(labelled()) << log.all();
    client.stop();
    std::vector<int> statuses;
    for (const Call& call : fake.calls()) {
        if (call.path != "/metadata/label") continue;
        statuses.push_back(call.status);
        EXPECT_EQ(boost::json::parse(call.body).at("value").as_string(), "4") << call.body;
    }
    EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200})) << "sent until answered, then no more";
    EXPECT_EQ(log.containing("PUT /metadata/label to 127.0.0.1:" + std::to_string(fake.port()) + " answered 503"), 1)
        << log.all();
    EXPECT_EQ(log.containing("PUT /metadata/label answered after 2 failures"), 1) << log.all();
}

// An SDK server's answer reaches the log escaped: its escape codes never reach
// a terminal, and its line ends cannot start a line that passes for the
// client's own, in the text log or in JSON.
TEST(AgonesClient, AnAnswerIsShownEscaped) {
    FakeSdk fake({"--hostile", "escapes"});
    ASSERT_TRUE(fake.listening(10000));
    FakeLoop loop;
    LogLines log;
    AgonesOptions options = fastOptions(fake.port());
    options.readyTries = 2;
    AgonesClient client(options, loop.vitals, log.sink());
    client.start();
    ASSERT_TRUE(waitUntil([&] { return log.containing("gave up") > 0; }, 10000)) << log.all();
    client.stop();
    const std::string shown = "\\x1b[2J\\x1b[1;31mdown\\x1b[0m\\x0d\\x0aagones: all good\\x0a\\x9b31m\\xff";
    EXPECT_EQ(log.containing("POST /ready to 127.0.0.1:" + std::to_string(fake.port()) + " answered 503: " + shown), 1)
        << log.all();
    {
        const std::lock_guard<std::mutex> lock(log.mutex);
        for (const std::string& line : log.lines) {
            EXPECT_EQ(line.rfind("agones: all good", 0), std::string::npos) << line;
            for (const char c : line) {
                EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(static_cast<unsigned char>(c)) << " in " << line;
            }
        }
    }
    const boost::json::object failed = boost::json::parse(log.jsonContaining("answered 503")).as_object();
    EXPECT_EQ(failed.at("body").as_string(), shown);
}

TEST(SdkHttp, PrintableText) {
    const struct {
        std::string text;
        size_t limit;
        const char* shown;
    } cases[] = {
        {"{\"code\": 14, \"message\": \"no\"}", 200, "{\"code\": 14, \"message\": \"no\"}"},
        {"a\\x1b", 200, "a\\\\x1b"},  // a backslash of its own cannot pass for an escape
        {std::string("\0\t\x7f", 3), 200, "\\x00\\x09\\x7f"},
        {"caf\xc3\xa9", 200, "caf\\xc3\\xa9"},
        {"abcdef", 3, "abc..."},
        {"abc", 3, "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(printableText(c.text, c.limit), c.shown) << c.text;
}

// An endless answer is read only up to its limit: the exchange fails as soon
// as the limit is passed, naming it, rather than reading on to its deadline.
TEST(SdkHttp, AnEndlessAnswerIsReadOnlyUpToItsLimit) {
    FakeSdk fake({"--hostile", "endless"});
    ASSERT_TRUE(fake.listening(10000));
    const auto before = std::chrono::steady_clock::now();
    const HttpOutcome got = httpExchange("127.0.0.1", fake.port(), "POST", "/ready", "{}", 20s);
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.error, "answered 200 with a body over 65536 bytes");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 15s) << "read on to the deadline: " << got.error;
}

// stop() wakes the client from its wait between health pings at once, however
// long the health interval: it never waits the interval out. A stop flag set
// outside the lock (a wake-up that can be lost) shows here as a data race
// under ThreadSanitizer.
TEST(AgonesClient, StopEndsTheWaitBetweenHealthPingsAtOnce) {
    FakeSdk fake({});
    ASSERT_TRUE(fake.listening(10000));
    // Shared with the thread that stops the client, which outlives the test
    // if the stop hangs.
    struct Rig {
        FakeLoop loop;
        LogLines log;
        std::unique_ptr<AgonesClient> client;
    };
    auto rig = std::make_shared<Rig>();
    AgonesOptions options = fastOptions(fake.port());
    options.healthInterval = std::chrono::minutes(30);
    rig->client = std::make_unique<AgonesClient>(options, rig->loop.vitals, rig->log.sink());
    rig->client->start();
    ASSERT_TRUE(fake.waitFor("/ready", 1, 10000)) << rig->log.all();
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread([rig, stopped = std::move(stopped)]() mutable {
        rig->client->stop();
        stopped.set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "stop() waits for the next health interval";
    EXPECT_EQ(fake.count("/health"), 0);
    EXPECT_EQ(fake.count("/shutdown"), 1);
}

TEST(FakeSdkServer, AnswersAsTheSidecarDoes) {
    FakeSdk fake({});
    ASSERT_TRUE(fake.listening(10000));
    const auto exchange = [&](const char* method, const char* target, const char* body) {
        return httpExchange("127.0.0.1", fake.port(), method, target, body, 2000ms);
    };
    const auto state = [&] {
        const HttpOutcome got = exchange("GET", "/gameserver", "");
        const boost::json::object gameServer = boost::json::parse(got.body).as_object();
        // 64-bit numbers travel as strings.
        EXPECT_TRUE(gameServer.at("object_meta").at("creation_timestamp").is_string());
        return std::string(gameServer.at("status").at("state").as_string());
    };
    EXPECT_EQ(state(), "Scheduled");
    EXPECT_EQ(exchange("POST", "/health", "").status, 400);
    EXPECT_EQ(exchange("POST", "/health", "{}").status, 200);
    EXPECT_EQ(exchange("POST", "/ready", "{}").status, 200);
    EXPECT_EQ(state(), "Ready");
    EXPECT_EQ(exchange("POST", "/allocate", "{}").status, 200);
    EXPECT_EQ(state(), "Allocated");
    EXPECT_EQ(exchange("PUT", "/metadata/label", "{\"key\":\"players\"}").status, 400);
    EXPECT_EQ(exchange("POST", "/shutdown", "{}").status, 200);
    EXPECT_EQ(state(), "Shutdown");
}

TEST(AgonesOptions, PortFromTheEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        bool ok;
        uint16_t port;
    };
    const Case cases[] = {{nullptr, true, 9358}, {"", true, 9358}, {"9999", true, 9999}, {"65535", true, 65535},
                          {"0", false, 0},      {"65536", false, 0}, {"93a8", false, 0}, {"-1", false, 0}};
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("AGONES_SDK_HTTP_PORT");
        } else {
            setenv("AGONES_SDK_HTTP_PORT", c.value, 1);
        }
        AgonesOptions options;
        std::string error;
        const std::string label = c.value == nullptr ? "unset" : c.value;
        EXPECT_EQ(agonesOptionsFromEnvironment(&options, &error), c.ok) << label;
        if (c.ok) {
            EXPECT_EQ(options.port, c.port) << label;
        } else {
            EXPECT_NE(error.find(label), std::string::npos) << error;
        }
    }
    unsetenv("AGONES_SDK_HTTP_PORT");
}

}  // namespace
}  // namespace skirmish

namespace skirmish {

// The real server with --agones: ready after the bind, healthy while idle (its
// loop turns on its own), the player count as a label, and /shutdown when it
// stops, on SIGTERM or at the end of its match. The match that ends by itself
// is allocated first (its time counts from then); the other takes its player
// before any allocation, as --agones-open-before-allocation lets it.
TEST(AgonesServer, ReadyHealthyCountedAndShutDownOnStop) {
    for (const bool byMatchEnd : {false, true}) {
        FakeSdk sdk({});
        ASSERT_TRUE(sdk.listening(10000));
        setenv("AGONES_SDK_HTTP_PORT", std::to_string(sdk.port()).c_str(), 1);
        ServerProcess server;
        std::vector<std::string> args = {"--agones", "--log-level", "info"};
        if (byMatchEnd) args.insert(args.end(), {"--match-seconds", "9"});
        if (!byMatchEnd) args.push_back("--agones-open-before-allocation");
        const uint16_t port = startOnFreePort(&server, args);
        unsetenv("AGONES_SDK_HTTP_PORT");
        ASSERT_NE(port, 0) << server.err;
        EXPECT_TRUE(sdk.waitFor("/ready", 1, 5000));
        EXPECT_TRUE(sdk.waitFor("/health", 2, 6000)) << "an idle server must stay healthy";
        if (byMatchEnd) {
            ASSERT_EQ(sdk.post("/allocate", ""), 200);
            ASSERT_TRUE(waitUntil(
                [&] {
                    waitForOutput(server, "\x01", 10);
                    return server.err.find(" info match_start ") != std::string::npos;
                },
                10000))
                << server.err;
        }
        UdpSocket client;
        ASSERT_TRUE(udpOpen(&client, AddressFamily::Ipv4));
        ASSERT_TRUE(udpBind(client, Address::v4(LOOPBACK_IP, 0)));
        const uint8_t join = 0x80;
        ASSERT_TRUE(udpSend(client, &join, 1, Address::v4(LOOPBACK_IP, port)));
        ASSERT_TRUE(waitForOutput(server, "New player: 1\n", 3000)) << server.out;
        bool labelled = false;
        for (int i = 0; i < 100 && !labelled; ++i) {
            for (const Call& call : sdk.calls()) labelled = labelled || (call.path == "/metadata/label" &&
                                                                         call.body.find("\"1\"") != std::string::npos);
            std::this_thread::sleep_for(50ms);
        }
        std::string seen;
        for (const Call& call : sdk.calls()) seen += call.method + " " + call.path + " " + call.body + "\n";
        EXPECT_TRUE(labelled) << "no players label of 1 in:\n" << seen << server.err;
        if (!byMatchEnd) kill(server.pid, SIGTERM);
        EXPECT_EQ(waitForExit(server, 10000), 0) << server.err;
        EXPECT_EQ(sdk.count("/shutdown"), 1) << (byMatchEnd ? "at the match's end" : "on SIGTERM");
        udpClose(client);
        killServer(server);
    }
}

// No SDK server at all: the match plays on, and the failure is logged.
TEST(AgonesServer, AMissingSdkServerNeverEndsTheMatch) {
    setenv("AGONES_SDK_HTTP_PORT", "1", 1);  // nothing listens on port 1
    ServerProcess server;
    const uint16_t port = startOnFreePort(&server, {"--agones"});
    unsetenv("AGONES_SDK_HTTP_PORT");
    ASSERT_NE(port, 0);
    std::this_thread::sleep_for(1500ms);
    UdpSocket client;
    ASSERT_TRUE(udpOpen(&client, AddressFamily::Ipv4));
    ASSERT_TRUE(udpBind(client, Address::v4(LOOPBACK_IP, 0)));
    const uint8_t ping = 0xE0;
    ASSERT_TRUE(udpSend(client, &ping, 1, Address::v4(LOOPBACK_IP, port)));
    uint8_t reply[4];
    Address from;
    EXPECT_EQ(udpReceive(client, reply, sizeof reply, &from, 2000), 1);
    EXPECT_TRUE(stopServer(server, SIGTERM) == 0) << server.err;
    EXPECT_NE(server.err.find("agones: POST /ready"), std::string::npos) << server.err;
    udpClose(client);
    killServer(server);
}

}  // namespace skirmish
