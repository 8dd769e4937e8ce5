// The host's loop on the real server: stop signals while the console is
// blocked, failed sends on a real socket, a terminal console and the event log
// on standard error. tests/host_test.cpp steps the loop's timers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testkit/child_process.h"
#include "tests/helpers/loud_players.h"
#include "tests/server_fixture.h"
#include "udp_test_client.h"

namespace skirmish {

namespace {

using Clock = std::chrono::steady_clock;

// Players 1 and 2 join, respawn and report once; then 1 kills 2.
void playUntilAKill(TestClient& a, TestClient& b) {
    ASSERT_EQ(a.request(joinBytes()), Bytes{1});
    ASSERT_EQ(b.request(joinBytes()), Bytes{2});
    a.send(respawnBytes(1, 0));
    b.send(respawnBytes(2, 0));
    a.request(reportBytes(1, 'a', 0, 0, 0));
    b.request(reportBytes(2, 'b', 0, 0, 0));
    a.send(hitBytes(2, 100, 1));
}

using Host = ServerOnFreePort;

}  // namespace

// With stdout a full pipe and the console's buffer full behind it, the loop
// waits for room; a stop signal then must lose nothing: once stdout is read,
// every line of every report answered comes out, and "Server stopped" last.
// (A server whose stdout is drained on its way, as in a container, may never
// stop answering: then the stop comes after the last round.)
TEST_F(Host, AStopWhileTheConsoleIsBlockedLosesNoLine) {
    if (!serverStopsOn(SIGINT)) GTEST_SKIP() << "this server does not stop on SIGINT";
    start();
    fcntl(server.outFd, F_SETPIPE_SZ, 4096);
    LoudPlayers players(port, 8);
    // Some 130 KB of console a round: well past the buffer within the bound.
    for (int round = 0; round < 400 && players.round(16, SILENCE_MS); ++round) {
    }
    players.takeReplies(SILENCE_MS);  // those sent before the loop began to wait
    kill(server.pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waitForExit(server, 2 * EVENT_WAIT_MS), 0);
    // The turn the stop found blocked still answers the rest of its batch once
    // the console moves: on loopback those replies are in the sockets by now.
    players.takeReplies(SILENCE_MS);
    std::string bad;
    EXPECT_EQ(entryLinesAfterTheJoins(server.out, &bad), players.entriesAnswered) << bad;
    EXPECT_TRUE(server.out.ends_with("Server stopped\n")) << server.out.substr(server.out.size() - 100);
}

namespace {

// A ping from source port 0, which no reply can go back to: only a raw socket
// (root) can send it.
bool sendPingFromPortZero(uint16_t serverPort) {
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    if (raw < 0) return false;
    uint8_t packet[sizeof(udphdr) + 1] = {};
    udphdr header{};
    header.source = 0;
    header.dest = htons(serverPort);
    header.len = htons(sizeof packet);
    header.check = 0;  // no checksum, as IPv4 allows
    std::memcpy(packet, &header, sizeof header);
    packet[sizeof header] = static_cast<uint8_t>(MSG_PING);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(LOOPBACK);
    const bool sent = sendto(raw, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                      static_cast<ssize_t>(sizeof packet);
    close(raw);
    return sent;
}

}  // namespace

// A failed send concerns one destination: the error line is printed and the
// server goes on serving everyone else.
TEST_F(Host, AFailedSendNeverEndsTheServer) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a raw socket";
    start();
    ASSERT_TRUE(sendPingFromPortZero(port));
    EXPECT_TRUE(waitForOutput(server, "Error: sendto, error code: ")) << server.out;
    TestClient client(port);
    EXPECT_EQ(client.request(pingBytes()), Bytes{PING_REPLY});
    EXPECT_EQ(waitForExit(server, 300), -1) << "the server ended: " << server.out;
}

// A player's state byte must not drive the operator's terminal: on a terminal
// a control byte prints as '?', through a pipe it stays as it came.
TEST_F(Host, ControlBytesReachATerminalAsQuestionMarks) {
    // Through a pipe: the byte as it came.
    start();
    {
        TestClient a(port), b(port);
        a.request(joinBytes());
        b.request(joinBytes());
        a.send(respawnBytes(1, 0));
        a.request(reportBytes(1, '\x1b', 0, 0, 0));
        b.request(reportBytes(2, 'b', 0, 0, 0));
        EXPECT_TRUE(waitForOutput(server, "1,\x1b,0.000000")) << server.out;
    }
    killServer(server);

    // On a terminal.
    const char* command = std::getenv("SKIRMISH_SERVER");
    if (command != nullptr && *command != '\0') GTEST_SKIP() << "an emulated server's console is not this terminal";
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(SKIRMISH_SERVER_PATH, SKIRMISH_SERVER_PATH, "--port", "0", "--bind", "127.0.0.1", nullptr);
        _exit(127);
    }
    std::string screen;
    const auto readFor = [&](int ms, const std::string& until, size_t from = 0) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end && screen.find(until, from) == std::string::npos) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            char buf[512];
            const ssize_t got = read(master, buf, sizeof buf);
            if (got <= 0) break;
            screen.append(buf, static_cast<size_t>(got));
        }
    };
    readFor(EVENT_WAIT_MS, "Socket bound to port ");
    const size_t at = screen.find("Socket bound to port ");
    ASSERT_NE(at, std::string::npos) << screen;
    readFor(EVENT_WAIT_MS, "\n", at);
    const auto ttyPort = static_cast<uint16_t>(std::atoi(screen.c_str() + at + 21));
    {
        TestClient a(ttyPort), b(ttyPort);
        a.request(joinBytes());
        b.request(joinBytes());
        a.send(respawnBytes(1, 0));
        a.request(reportBytes(1, '\x1b', 0, 0, 0));
        b.request(reportBytes(2, 'b', 0, 0, 0));
        readFor(EVENT_WAIT_MS, "1,?,0.000000");
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_NE(screen.find("1,?,0.000000"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x1b'), std::string::npos);
}

}  // namespace skirmish

namespace skirmish {

// The event log goes to standard error, one JSON object a line with a time
// stamp and a level, and leaves the console on standard output as it was.
TEST_F(Host, TheEventLogRecordsTheMatchOnStandardError) {
    start({"--log-level", "info", "--log-format", "json"});
    {
        TestClient a(port), b(port), stranger(port);
        playUntilAKill(a, b);
        stranger.send(quitBytes(1));
        a.send(quitBytes(1));
        ASSERT_TRUE(waitForOutput(server, "Player quit: 1\n")) << server.out;
    }
    EXPECT_EQ(stopServer(server, serverStopsOn(SIGTERM) ? SIGTERM : SIGINT), 0);
    const std::string console = server.out;
    EXPECT_EQ(console.find("{"), std::string::npos) << "the log leaked into the console";
    const std::string& log = server.err;
    const char* expected[] = {"\"event\":\"start\"", "\"event\":\"join\"", "\"event\":\"respawn\"",
                              "\"event\":\"kill\"", "\"event\":\"quit\"", "\"event\":\"refusals\"",
                              "\"event\":\"stop\""};
    size_t at = 0;
    for (const char* event : expected) {
        const size_t found = log.find(event, at);
        ASSERT_NE(found, std::string::npos) << event << " missing or out of order in:\n" << log;
        at = found;
    }
    EXPECT_NE(log.find("\"victim\":2,\"shooter\":1"), std::string::npos) << log;
    EXPECT_NE(log.find("\"foreign_player\":1"), std::string::npos) << log;
    // The refusals are summarised at the end of their second, not per refusal.
    // Every line is one object with an RFC 3339 UTC stamp and a level.
    size_t lines = 0;
    for (size_t start = 0; start < log.size();) {
        const size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end - start);
        start = end == std::string::npos ? log.size() : end + 1;
        if (line.empty()) continue;
        ++lines;
        EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
        EXPECT_EQ(line.substr(9 + 4, 1), "-") << line;
        EXPECT_EQ(line.substr(9 + 23, 2), "Z\"") << line;
        EXPECT_NE(line.find("\"level\":\"info\""), std::string::npos) << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    EXPECT_GE(lines, 7u);
}

}  // namespace skirmish
