// The C API of skirmish.h against the real server: a match played through
// the event loop a game would run, and the API's errors.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "skirmish.h"
#include "testkit/child_process.h"

namespace skirmish {

namespace {

// Polls until an event of `kind` arrives (other events are kept in *seen),
// waiting on the socket in between; at most about 2 s.
bool pollFor(skirmish_client* client, int kind, skirmish_event* found, std::vector<int>* seen = nullptr) {
    // A batch holds up to four events. The first match ends the search at once, so events behind
    // it in the same batch are lost: they reach neither *found nor *seen.
    skirmish_event events[4];
    // The 2 s come from 200 rounds with a 10 ms pause after each; time spent in the calls
    // themselves comes on top.
    for (int round = 0; round < 200; ++round) {
        const int got = skirmish_poll(client, events, 4);
        EXPECT_GE(got, 0) << skirmish_last_error(client);
        for (int i = 0; i < got; ++i) {
            if (events[i].kind == kind) {
                *found = events[i];
                return true;
            }
            if (seen != nullptr) seen->push_back(events[i].kind);
        }
        // A game would wait on its frame; the test waits on the socket.
        const intptr_t fd = skirmish_socket(client);
        EXPECT_GE(fd, 0);
        struct timespec pause = {0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    // On false *found has not been written, so a caller has to check the result before it reads
    // the event.
    return false;
}

// Gives each test its own server process on its own port, so player ids, health and console output
// from one test cannot leak into another.
class CApi : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 stands for a server that did not start. The fatal assertion in SetUp then keeps
        // the test body from running, while TearDown still runs.
        port = startOnFreePort(&server, {"--quiet"});
        ASSERT_NE(port, 0);
    }
    // This also runs after a test that stopped the server itself, so killServer has to cope with a
    // process that has already ended.
    void TearDown() override { killServer(server); }

    // Opens a client with the default options (null). The checks here do not end the test, so
    // callers assert that the pointer is not null before they use it.
    skirmish_client* open() {
        skirmish_client* client = nullptr;
        char error[200];
        // The buffer starts uninitialised, so the empty string expected below shows that a
        // successful open writes a terminator too.
        EXPECT_EQ(skirmish_open("127.0.0.1", port, nullptr, &client, error, sizeof error), SKIRMISH_OK) << error;
        EXPECT_STREQ(error, "");
        return client;
    }
    // Joins and returns the id the server gave. The client must have no ping waiting, since the
    // last check expects no deadline to be left once the join is answered.
    int joined(skirmish_client* client) {
        skirmish_event event;
        EXPECT_EQ(skirmish_join(client), SKIRMISH_OK);
        // The join has just been sent, so its time-out lies ahead. Once the answer has been
        // polled, the same call returns -1 for "nothing waits".
        EXPECT_GT(skirmish_next_timeout_ms(client), 0);
        EXPECT_TRUE(pollFor(client, SKIRMISH_EVENT_JOINED, &event));
        EXPECT_EQ(skirmish_next_timeout_ms(client), -1);
        return event.player_id;
    }

    ServerProcess server;
    uint16_t port = 0;
};

TEST_F(CApi, AMatchThroughTheEventLoop) {
    skirmish_client* shooter = open();
    skirmish_client* target = open();
    ASSERT_NE(shooter, nullptr);
    ASSERT_NE(target, nullptr);
    const int shooterId = joined(shooter);
    const int targetId = joined(target);
    EXPECT_EQ(skirmish_player_id(shooter), shooterId);
    EXPECT_NE(shooterId, targetId);

    // The target respawns (health 100) and reports: the reply carries its
    // health and the shooter, not yet spawned.
    ASSERT_EQ(skirmish_respawn(target, 0), SKIRMISH_OK);
    ASSERT_EQ(skirmish_respawn(shooter, 0), SKIRMISH_OK);
    // Every coordinate distinct, so that one delivered in another's place shows.
    ASSERT_EQ(skirmish_report(shooter, 'a', 1.5f, -2.25f, 3.75f), SKIRMISH_OK);
    skirmish_event update;
    ASSERT_TRUE(pollFor(shooter, SKIRMISH_EVENT_UPDATE, &update));
    ASSERT_EQ(skirmish_shoot(shooter, 7.5f, -8.25f, 9.125f), SKIRMISH_OK);
    ASSERT_EQ(skirmish_hit(shooter, targetId, 30), SKIRMISH_OK);
    ASSERT_EQ(skirmish_report(target, 'b', 0, 0, 0), SKIRMISH_OK);
    ASSERT_TRUE(pollFor(target, SKIRMISH_EVENT_UPDATE, &update));
    // A health change alone: no score notice came.
    EXPECT_TRUE(update.has_health);
    EXPECT_EQ(update.health, 70);
    EXPECT_FALSE(update.has_score);
    ASSERT_EQ(update.player_count, 1);
    EXPECT_EQ(update.players[0].id, shooterId);
    EXPECT_EQ(update.players[0].state, 'a');
    EXPECT_EQ(update.players[0].x, 1.5f);
    EXPECT_EQ(update.players[0].y, -2.25f);
    EXPECT_EQ(update.players[0].z, 3.75f);
    ASSERT_EQ(update.bullet_count, 1);
    EXPECT_EQ(update.bullets[0].shooter, shooterId);
    EXPECT_EQ(update.bullets[0].x, 7.5f);
    EXPECT_EQ(update.bullets[0].y, -8.25f);
    EXPECT_EQ(update.bullets[0].z, 9.125f);

    // A score change alone: the shooter kills the target (its hits and its report
    // leave one socket in order), its own health unchanged.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(skirmish_hit(shooter, targetId, 30), SKIRMISH_OK);
    ASSERT_EQ(skirmish_report(shooter, 'a', 1.5f, -2.25f, 3.75f), SKIRMISH_OK);
    skirmish_event scored;
    ASSERT_TRUE(pollFor(shooter, SKIRMISH_EVENT_UPDATE, &scored));
    EXPECT_TRUE(scored.has_score);
    EXPECT_EQ(scored.score, 1);
    EXPECT_FALSE(scored.has_health);

    ASSERT_EQ(skirmish_ping(target), SKIRMISH_OK);
    skirmish_event pong;
    ASSERT_TRUE(pollFor(target, SKIRMISH_EVENT_PONG, &pong));
    EXPECT_GT(pong.round_trip_ns, 0);

    ASSERT_EQ(skirmish_quit(target), SKIRMISH_OK);
    EXPECT_EQ(skirmish_player_id(target), 0);
    EXPECT_EQ(skirmish_report(target, 'b', 0, 0, 0), SKIRMISH_ERROR_ARGUMENT);
    EXPECT_STREQ(skirmish_last_error(target), "report needs a player id: join first");
    skirmish_close(shooter);
    skirmish_close(target);
    EXPECT_TRUE(waitForOutput(server, "Player quit: " + std::to_string(targetId) + "\n")) << server.out;
}

// Checks that a caller can gather events over several polls in one array, by handing each poll the
// free part of it.
TEST_F(CApi, ThePollReadsTheEventsInTheCallersArray) {
    skirmish_client* client = open();
    ASSERT_NE(client, nullptr);
    joined(client);
    // All three reports go out before the first poll, so a single poll may find anything from none
    // to three replies.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(skirmish_report(client, 'a', 0, 0, 0), SKIRMISH_OK);
    skirmish_event events[8];
    int total = 0;
    for (int round = 0; round < 200 && total < 3; ++round) {
        // Each poll writes behind the events already held. With 2 of them in the array it starts
        // at events[2] and may fill 6 places.
        const int got = skirmish_poll(client, events + total, 8 - total);
        ASSERT_GE(got, 0);
        total += got;
        // It pauses just when nothing came, so queued replies are taken without delay. With 200
        // rounds of 5 ms the loop gives up after about 1 s.
        if (got == 0) {
            struct timespec pause = {0, 5'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    ASSERT_EQ(total, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i].kind, SKIRMISH_EVENT_UPDATE) << events[i].text;
    // A capacity of 0 is a valid call that yields no events, unlike a negative one, which is
    // refused as an argument error.
    EXPECT_EQ(skirmish_poll(client, events, 0), 0);
    skirmish_close(client);
}

// Shows how an absent server appears to a game: opening and sending succeed, and the failure
// arrives later as events.
TEST_F(CApi, TimeOutsAndNothingListening) {
    skirmish_options options;
    skirmish_options_default(&options);
    EXPECT_EQ(options.timeout_ms, 500);
    EXPECT_EQ(options.join_attempts, 3);
    // Two tries of 20 ms bring the verdict after about 40 ms, far inside the 2 s that pollFor
    // allows.
    options.timeout_ms = 20;
    options.join_attempts = 2;

    // A server that was stopped leaves nothing listening at its port.
    ASSERT_EQ(stopServer(server, SIGINT), 0);
    skirmish_client* client = nullptr;
    // UDP has no handshake, so opening and joining report success although nobody is there. A null
    // error buffer of size 0 is accepted when the caller wants no text.
    ASSERT_EQ(skirmish_open("localhost", port, &options, &client, nullptr, 0), SKIRMISH_OK);
    ASSERT_EQ(skirmish_join(client), SKIRMISH_OK);
    std::vector<int> before;
    skirmish_event event;
    ASSERT_TRUE(pollFor(client, SKIRMISH_EVENT_JOIN_TIMEOUT, &event, &before));
    EXPECT_EQ(std::string(event.text).find("no answer to join"), 0u) << event.text;
    // The refusal comes before the time-out and does not end the join by itself: the client still
    // goes through its tries and reports the time-out as well.
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before[0], SKIRMISH_EVENT_NOTHING_LISTENING);
    ASSERT_EQ(skirmish_ping(client), SKIRMISH_OK);
    ASSERT_TRUE(pollFor(client, SKIRMISH_EVENT_PING_TIMEOUT, &event));
    skirmish_close(client);
}

// A game that sleeps for skirmish_next_timeout_ms wakes to the time-out it
// was told of, never before it: rounded down, the wait would end short of the
// deadline and the loop would poll again (or spin on a wait of 0).
TEST(CApiTimeOuts, SleepingForTheNextTimeOutWakesToIt) {
    // This test has no fixture and opens a socket directly, so it has to start the network layer
    // itself before the first udp call.
    ASSERT_EQ(netStartup(), 0);
    UdpSocket silent;  // bound, so no refusal comes back, and never answers
    ASSERT_TRUE(udpOpen(&silent));
    // Port 0 lets the system pick a free port, which udpLocalPort reads back for the client.
    ASSERT_TRUE(udpBind(silent, Address::v4(LOOPBACK_IP, 0)));
    skirmish_options options;
    skirmish_options_default(&options);
    options.timeout_ms = 7;
    skirmish_client* client = nullptr;
    ASSERT_EQ(skirmish_open("127.0.0.1", udpLocalPort(silent), &options, &client, nullptr, 0), SKIRMISH_OK);
    // Repeated because the part of a millisecond left when the wait is asked for differs from
    // round to round, and one lucky round would prove little.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(skirmish_ping(client), SKIRMISH_OK);
        skirmish_event event{};
        int wakes = 0;
        for (int got = 0; got == 0 && wakes < 100; ++wakes) {
            // With 6.4 ms left the answer has to be 7. An answer of 6 would wake the loop 0.4 ms
            // early, find no event and need a second wake.
            const int32_t wait = skirmish_next_timeout_ms(client);
            ASSERT_GE(wait, 0) << "a ping waits";
            ASSERT_LE(wait, options.timeout_ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));  // at least that long
            got = skirmish_poll(client, &event, 1);
            ASSERT_GE(got, 0) << skirmish_last_error(client);
        }
        EXPECT_EQ(event.kind, SKIRMISH_EVENT_PING_TIMEOUT) << event.text;
        // The counter also goes up after the pass that got the event, so 1 means that the first
        // sleep was enough.
        EXPECT_EQ(wakes, 1) << "round " << round << ": woke before the time-out it was told of";
    }
    EXPECT_EQ(skirmish_next_timeout_ms(client), -1);
    skirmish_close(client);
    udpClose(silent);
}

TEST(CApiErrors, BadArgumentsAreRefusedWithTheirValues) {
    // A pointer that is neither null nor usable, and is not dereferenced. It makes the next check
    // meaningful: a failed open must overwrite it with null.
    skirmish_client* client = reinterpret_cast<skirmish_client*>(1);
    char error[200];
    // The top-level name "invalid" is reserved and does not resolve, so this fails on any network.
    EXPECT_EQ(skirmish_open("nowhere.invalid", 1234, nullptr, &client, error, sizeof error), SKIRMISH_ERROR_HOST);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(std::string(error).rfind("cannot resolve host 'nowhere.invalid'", 0), 0u) << error;
    EXPECT_EQ(skirmish_open(nullptr, 1234, nullptr, &client, error, sizeof error), SKIRMISH_ERROR_ARGUMENT);
    EXPECT_EQ(skirmish_open("127.0.0.1", 1234, nullptr, nullptr, error, sizeof error), SKIRMISH_ERROR_ARGUMENT);
    skirmish_options options;
    skirmish_options_default(&options);
    options.join_attempts = 0;
    // Size 12 leaves room for the 11 characters of "bad options" and the terminator; whatever the
    // message says after them is cut off.
    EXPECT_EQ(skirmish_open("127.0.0.1", 1234, &options, &client, error, 12), SKIRMISH_ERROR_ARGUMENT);
    EXPECT_STREQ(error, "bad options") << "the text is cut to the buffer";

    // Every call takes a null client without a crash.
    skirmish_event events[1];
    EXPECT_EQ(skirmish_join(nullptr), SKIRMISH_ERROR_ARGUMENT);
    EXPECT_EQ(skirmish_poll(nullptr, events, 1), SKIRMISH_ERROR_ARGUMENT);
    EXPECT_EQ(skirmish_player_id(nullptr), 0);
    EXPECT_EQ(skirmish_socket(nullptr), -1);
    EXPECT_EQ(skirmish_next_timeout_ms(nullptr), -1);
    skirmish_close(nullptr);

    // No server is needed to open a client, which is enough here: the calls below are refused for
    // their arguments.
    ASSERT_EQ(skirmish_open("127.0.0.1", 9, nullptr, &client, nullptr, 0), SKIRMISH_OK);
    EXPECT_EQ(skirmish_poll(client, nullptr, 4), SKIRMISH_ERROR_ARGUMENT);
    EXPECT_EQ(skirmish_poll(client, events, -1), SKIRMISH_ERROR_ARGUMENT);
    // The ids and the damage are in range, so the missing join is what gets reported.
    EXPECT_EQ(skirmish_hit(client, 3, 10), SKIRMISH_ERROR_ARGUMENT);
    EXPECT_STREQ(skirmish_last_error(client), "hit needs a player id: join first");
    skirmish_close(client);

    // Every status listed must give a text that starts with its prefix. A number outside the set
    // gives a fixed text rather than null, so callers can print the result unchecked.
    for (int status : {SKIRMISH_OK, SKIRMISH_ERROR_ARGUMENT, SKIRMISH_ERROR_HOST, SKIRMISH_ERROR_SOCKET,
                       SKIRMISH_ERROR_MEMORY, SKIRMISH_ERROR_INTERNAL}) {
        EXPECT_EQ(std::string(skirmish_status_text(status)).rfind("SKIRMISH_", 0), 0u) << status;
    }
    EXPECT_STREQ(skirmish_status_text(42), "unknown skirmish status");
}

}  // namespace

}  // namespace skirmish
