// The real server process over loopback UDP.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "protocol/wire.h"
#include "testkit/child_process.h"
#include "udp_test_client.h"

namespace skirmish {

namespace {

// Each test runs against a process of its own, so ids start at 1 again and server.out holds only
// that test's console. Expected texts with fixed ids depend on this.
class Server : public ::testing::Test {
protected:
    ServerProcess server;
    uint16_t port = 0;

    void SetUp() override {
        netStartup();
        port = startOnFreePort(&server);
        ASSERT_NE(port, 0) << "server did not start: " << server.out << server.err;
    }
    // This also runs after a failed SetUp and after tests that have already stopped the server, so
    // killServer has to accept a process that has ended.
    void TearDown() override { killServer(server); }

    // Waits for a console text and fails the test with the console so far.
    void expectConsole(const std::string& text) {
        EXPECT_TRUE(waitForOutput(server, text)) << "missing: " << text << "\nconsole:\n" << server.out;
    }
};

}  // namespace

TEST_F(Server, StartsWithTheStartupLinesAndAnswersPings) {
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // check: nothing may be printed before these lines.
    EXPECT_EQ(server.out.rfind("Winsock started!\nUDP socket is created!\nSocket bound to port " +
                                   std::to_string(port) + "\n",
                               0),
              0u)
        << server.out;
    TestClient client(port);
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    // Ping is printed without a line break, so two pings run together on the console.
    expectConsole("PingPing");
}

TEST_F(Server, PlaysAMatch) {
    TestClient a(port), b(port);
    EXPECT_EQ(a.request(joinBytes()), Bytes{1});
    EXPECT_EQ(b.request(joinBytes()), Bytes{2});
    expectConsole("New player: 1\nNew player: 2\n");
    a.send(respawnBytes(1, 0));
    b.send(respawnBytes(2, 0));
    // Three bytes of health notice (100 as a little-endian 16-bit value), then a 14-byte entry for
    // player 2. b has not reported yet, so its state is 0xFF and its position zero.
    EXPECT_EQ(a.request(reportBytes(1, 'a', 1, 2, 3)), (Bytes{TAG_HEALTH, 100, 0, 2, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The state is printed as a raw character, so 0xFF appears as that single byte and not as a
    // number.
    expectConsole("2,\xFF,0.000000,0.000000,0.000000\n");
    Bytes bView = b.request(reportBytes(2, 'b', 4, 5, 6));
    // b's own health notice fills bytes 0 to 2, so a's entry starts at 3 with the id, followed by
    // the state.
    ASSERT_EQ(bView.size(), 3u + ENTRY_SIZE);
    EXPECT_EQ(bView[3], 1);
    EXPECT_EQ(bView[4], 'a');
    expectConsole("1,a,1.000000,2.000000,3.000000\n");

    // The test takes no reply for shots and hits. Waiting for their console lines makes sure the
    // server has handled them before a client asks for the result.
    a.send(shotBytes(1, 7, 8, 9));
    expectConsole("bullet>1,7.000000,8.000000,9.000000\n");
    a.send(hitBytes(2, 100, 1));
    expectConsole("100 -> 0 \n");
    const Bytes aView = a.request(reportBytes(1, 'a', 1, 2, 3));
    // score notice, then b's entry (moved, then died)
    ASSERT_EQ(aView.size(), 3u + ENTRY_SIZE);
    EXPECT_EQ(aView[0], TAG_SCORE);
    EXPECT_EQ(aView[3], 2);
    // b reported and then died since a's last reply, but an entry carries the record's current
    // state, so one entry with 0xFF stands for both changes.
    EXPECT_EQ(aView[4], 0xFF);
    bView = b.request(reportBytes(2, 'b', 4, 5, 6));
    // 3 + 2 * 14 = 31 bytes: the health notice, a's report at 3 and the bullet at 17. b is dead
    // but is still answered.
    ASSERT_EQ(bView.size(), 3u + 2 * ENTRY_SIZE);
    EXPECT_EQ(bView[0], TAG_HEALTH);
    EXPECT_EQ(readI16(&bView[1]), 0);
    EXPECT_EQ(bView[3 + ENTRY_SIZE], TAG_BULLET);
    expectConsole("send>-1,1,7.000000,8.000000,9.000000\n");

    EXPECT_TRUE(b.silentAfter(quitBytes(2)));
    expectConsole("Player quit: 2\n");
    // The quit leaves no entry behind, and a's own bullet is not sent back to it, so the reply has
    // nothing to carry.
    EXPECT_EQ(a.request(reportBytes(1, 'a', 1, 2, 3)), Bytes{});
}

TEST_F(Server, RefusesRequestsForPlayersOfAnotherSocket) {
    TestClient owner(port), intruder(port);
    EXPECT_EQ(owner.request(joinBytes()), Bytes{1});
    EXPECT_TRUE(intruder.silentAfter(reportBytes(1, 'x', 0, 0, 0)));
    expectConsole("Rejected report from " + clientName(intruder) + ": player 1 belongs to " + clientName(owner) + "\n");
    EXPECT_TRUE(intruder.silentAfter(quitBytes(1)));
    expectConsole("Rejected quit from " + clientName(intruder));
    // The refused quit must have left the record in place. Health is 0 because the owner has
    // joined but not respawned.
    EXPECT_EQ(owner.request(reportBytes(1, 'a', 0, 0, 0)), (Bytes{TAG_HEALTH, 0, 0}));
    // A join retried from the owner's socket gets the same id.
    EXPECT_EQ(owner.request(joinBytes()), Bytes{1});
    // Being refused does not bar a socket from joining. It gets the next id because 1 is still
    // held.
    EXPECT_EQ(intruder.request(joinBytes()), Bytes{2});
}

TEST_F(Server, MalformedDatagramsAreRefusedAndTheServerKeepsServing) {
    TestClient client(port);
    // UDP allows a datagram without payload, so the server does receive this one and has to tell
    // it from having nothing to read.
    EXPECT_TRUE(client.silentAfter(Bytes{}));
    expectConsole("Rejected empty datagram from " + clientName(client) + ": 0 bytes, needs at least 1\n");
    // A report needs an id byte, a state byte and three 4-byte floats, 14 bytes in all.
    EXPECT_TRUE(client.silentAfter(Bytes{0x05, 'a', 0}));
    expectConsole("Rejected report from " + clientName(client) + ": 3 bytes, needs 14\n");
    EXPECT_TRUE(client.silentAfter(Bytes{0xFE, 1}));
    expectConsole("Rejected hit from " + clientName(client) + ": 2 bytes, needs 4\n");
    EXPECT_TRUE(client.silentAfter(Bytes{0xFF, 0}));  // an id outside 1 to 127 is also refused
    // An unrecognised type right after a reply gets nothing, not the old reply.
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    EXPECT_TRUE(client.silentAfter(Bytes{0x00, 1, 2}));
    expectConsole("Pingerror\n");
    EXPECT_EQ(server.out.find("error van"), std::string::npos);
    // A datagram far over 256 bytes is handled as its first 256.
    const Bytes head = reportBytes(9, 'a', 0, 0, 0);
    // The 14-byte report is followed by 986 filler bytes. The reply must be that of a plain first
    // report, and the ping after it shows that the filler was not taken for another request.
    Bytes big(1000, 0x55);
    std::copy(head.begin(), head.end(), big.begin());
    EXPECT_EQ(client.request(big), (Bytes{TAG_HEALTH, 0, 0}));
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
}

// Each reply below goes to a port that is already closed, so the client's host
// answers it with an ICMP "port unreachable". Such a report must neither end
// the server nor fail its next receive.
TEST_F(Server, ClientsThatCloseBeforeTheirReplyDoNotDisturbTheServer) {
    for (int round = 0; round < 5; ++round) {
        TestClient gone(port);
        gone.send(pingBytes());
        // A first report creates its record without a join, so the five rounds leave players 10 to
        // 14 behind.
        gone.send(reportBytes(10 + round, 'a', 0, 0, 0));
    }
    TestClient stays(port);
    EXPECT_EQ(stays.request(pingBytes()), Bytes{PING_REPLY});
    // Each new record's first reply carries the records before it (dead, at the origin).
    std::string pings;
    Bytes expected = {TAG_HEALTH, 0, 0};
    for (int round = 0; round < 5; ++round) {
        pings += "Ping";
        // Round 0 has no earlier record to list, round 1 lists 10, round 2 lists 10 and 11, and so
        // on: ten entry lines over the five rounds.
        for (int id = 10; id < 10 + round; ++id) pings += std::to_string(id) + ",\xFF,0.000000,0.000000,0.000000\n";
        expected.resize(expected.size() + ENTRY_SIZE);
        // These players reported 'a' but never respawned, and a dead player's report is not
        // applied, hence 0xFF at the origin. After the loop the reply is 3 + 5 * 14 = 73 bytes.
        writeEntry(&expected[expected.size() - ENTRY_SIZE], Entry{static_cast<uint8_t>(10 + round), 0xFF, 0, 0, 0});
    }
    expectConsole(pings + "Ping");
    EXPECT_EQ(server.out.find("Error:"), std::string::npos) << server.out;
    EXPECT_EQ(stays.request(reportBytes(1, 'a', 0, 0, 0)), expected);
}

TEST_F(Server, StopsCleanlyOnSigint) {
    TestClient client(port);
    EXPECT_EQ(client.request(joinBytes()), Bytes{1});
    EXPECT_EQ(stopServer(server, SIGINT), 0);
    // The stop line must directly follow the join line, so nothing else may be printed on the way
    // out.
    EXPECT_NE(server.out.find("New player: 1\nServer stopped\n"), std::string::npos) << server.out;
}

// A supervisor may stop the server the moment it has read the socket's line:
// the stop is then as clean as any other (the handler is in place by then).
TEST(ServerStart, StopsCleanlyOnASignalRightAfterTheSocketLine) {
    // The outcome depends on timing, so one good run proves little; ten fresh processes give an
    // early signal more chances to do harm.
    for (int round = 0; round < 10; ++round) {
        ServerProcess server;
        ASSERT_NE(startOnFreePort(&server, {"--quiet"}), 0);
        EXPECT_EQ(stopServer(server, SIGINT), 0) << "round " << round << "\n" << server.err;
        EXPECT_NE(server.out.find("Server stopped\n"), std::string::npos) << "round " << round << "\n" << server.out;
        killServer(server);
    }
}

TEST_F(Server, StopsCleanlyOnSigterm) {
    if (!serverStopsOn(SIGTERM)) GTEST_SKIP() << "SKIRMISH_SERVER_STOP_SIGNALS leaves out TERM";
    EXPECT_EQ(stopServer(server, SIGTERM), 0);
    EXPECT_NE(server.out.find("Server stopped\n"), std::string::npos) << server.out;
}

TEST(ServerStartup, PortInUseEndsWithTheBindErrorAndStatusOne) {
    netStartup();
    UdpSocket taken;
    ASSERT_TRUE(udpOpen(&taken));
    // Port 0 lets the system pick a free port. The socket stays open until the server has exited,
    // which guarantees the conflict.
    ASSERT_TRUE(udpBind(taken, Address::v4(LOOPBACK, 0)));
    const std::string busy = std::to_string(udpLocalPort(taken));
    ServerProcess server;
    ASSERT_TRUE(startServer(&server, {"--port", busy, "--bind", "127.0.0.1"}));
    EXPECT_EQ(waitForExit(server, EVENT_WAIT_MS), 1);
    EXPECT_EQ(server.out.rfind("Winsock started!\nUDP socket is created!\nError: bind, error code: ", 0), 0u)
        << server.out;
    // The code is the platform's "address in use": EADDRINUSE, or WSAEADDRINUSE
    // from a Windows build.
    const bool inUse = server.out.ends_with("code: " + std::to_string(EADDRINUSE) + "\n") ||
                       server.out.ends_with("code: 10048\n");
    EXPECT_TRUE(inUse) << server.out;
    // And one line on stderr with the OS's own text and the address.
    const std::string because = "skirmish-server: cannot bind 127.0.0.1:" + busy + ": ";
    EXPECT_EQ(server.err.rfind(because, 0), 0u) << server.err;
    // The extra 1 accounts for the closing line break, so some system text must follow the prefix.
    EXPECT_GT(server.err.size(), because.size() + 1) << server.err;
    killServer(server);
    udpClose(taken);
}

TEST(ServerStartup, BadOptionSaysWhyAndExitsTwo) {
    ServerProcess server;
    ASSERT_TRUE(startServer(&server, {"--port", "99999"}));
    EXPECT_EQ(waitForExit(server, EVENT_WAIT_MS), 2);
    EXPECT_EQ(server.err, "skirmish-server: bad port '99999': expected 0 to 65535\n"
                          "Try 'skirmish-server --help' for more information.\n");
    // Options are checked before the first startup line is printed, so a bad one leaves stdout
    // empty.
    EXPECT_TRUE(server.out.empty());
    killServer(server);
}

TEST(ServerStartup, QuietLeavesOutEntryLines) {
    netStartup();
    ServerProcess server;
    const uint16_t port = startOnFreePort(&server, {"--quiet"});
    ASSERT_NE(port, 0);
    TestClient a(port), b(port);
    a.request(joinBytes());
    b.request(joinBytes());
    a.send(respawnBytes(1, 0));
    b.send(respawnBytes(2, 0));
    a.request(reportBytes(1, 'a', 0, 0, 0));
    b.request(reportBytes(2, 'b', 0, 0, 0));
    a.send(shotBytes(1, 0, 0, 0));
    a.send(hitBytes(2, 10, 1));
    b.request(reportBytes(2, 'b', 0, 0, 0));
    // The ping goes last as an end marker: once its text is on the console, a's earlier requests
    // have been handled.
    EXPECT_EQ(a.request(pingBytes()), Bytes{PING_REPLY});
    ASSERT_TRUE(waitForOutput(server, "Ping"));
    EXPECT_EQ(stopServer(server, SIGINT), 0);
    // This is one unbroken text, so a single entry, bullet or hit line between the joins and the
    // ping would make the search fail.
    const std::string expected = "Socket bound to port " + std::to_string(port) +
                                 "\nNew player: 1\nNew player: 2\nPingServer stopped\n";
    EXPECT_NE(server.out.find(expected), std::string::npos) << server.out;
    killServer(server);
}

TEST(ServerStartup, NoArgumentsListensOnPort1234) {
    netStartup();
    ServerProcess server;
    ASSERT_TRUE(startServer(&server, {}));
    ASSERT_TRUE(waitForOutput(server, "\n"));
    // With the port taken, the server prints a bind error in place of this line. That says nothing
    // about the default port, so the test is skipped, not failed.
    if (!waitForOutput(server, "Socket bound to port 1234\n")) {
        killServer(server);
        GTEST_SKIP() << "port 1234 is in use on this machine: " << server.out;
    }
    // SERVER_PORT has to equal the 1234 in the console line, or this ping goes unanswered.
    TestClient client(SERVER_PORT);
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    EXPECT_EQ(stopServer(server, SIGINT), 0);
    killServer(server);
}

}  // namespace skirmish
