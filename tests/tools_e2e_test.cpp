// The tools against the real server binary, and against a stand-in server
// that breaks the rules on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/address.h"
#include "platform/platform.h"
#include "protocol/requests.h"
#include "tests/child_process.h"
#include "swarm/swarm.h"

namespace skirmish {

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int TOOL_TIMEOUT_MS = 20000;

ToolRun cli(uint16_t port, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", std::to_string(port)});
    return runTool(SKIRMISH_CLI_PATH, args, TOOL_TIMEOUT_MS);
}

ToolRun bots(uint16_t port, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", std::to_string(port)});
    return runTool(SKIRMISH_BOTS_PATH, args, TOOL_TIMEOUT_MS);
}

// A loopback port that nothing listens on right now.
uint16_t freePort() {
    UdpSocket sock;
    EXPECT_TRUE(udpOpen(&sock));
    EXPECT_TRUE(udpBind(sock, Address::v4(LOOPBACK_IP, 0)));
    const uint16_t port = udpLocalPort(sock);
    udpClose(sock);
    return port;
}

// A JSON number field of the summary, e.g. "replies":123 gives 123 (-1 when missing).
long long jsonField(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size());
}

// Answers joins with ids 1, 2, 3, ... and each report with what `answer` makes
// of the reporting id; everything else goes unanswered.
class StandInServer {
public:
    explicit StandInServer(std::function<Bytes(int id)> answer) : answer_(std::move(answer)) {
        EXPECT_TRUE(udpOpen(&sock_));
        EXPECT_TRUE(udpBind(sock_, Address::v4(LOOPBACK_IP, 0)));
        port_ = udpLocalPort(sock_);
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInServer() {
        stop_ = true;
        thread_.join();
        udpClose(sock_);
    }
    uint16_t port() const { return port_; }

private:
    void serve() {
        int nextId = 1;
        while (!stop_) {
            uint8_t buf[RECV_BUFFER_SIZE];
            Address from;
            const int got = udpReceive(sock_, buf, sizeof buf, &from, 20);
            if (got < 1) continue;
            const auto type = static_cast<int8_t>(buf[0]);
            Bytes reply;
            if (type == MSG_JOIN) {
                reply = {static_cast<uint8_t>(nextId++)};
            } else if (type >= 1) {
                reply = answer_(type);
            } else {
                continue;
            }
            udpSend(sock_, reply.data(), static_cast<int>(reply.size()), from);
        }
    }

    std::function<Bytes(int)> answer_;
    UdpSocket sock_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Bytes entry(uint8_t head, uint8_t second) {
    Bytes b(ENTRY_SIZE);
    writeEntry(b.data(), Entry{head, second, 1, 2, 3});
    return b;
}

class Tools : public ::testing::Test {
protected:
    ServerProcess server;
    uint16_t port = 0;

    void SetUp() override {
        netStartup();
        port = startOnFreePort(&server, {"--quiet"});
        ASSERT_NE(port, 0) << "server did not start: " << server.out << server.err;
    }
    void TearDown() override { killServer(server); }
};

}  // namespace

TEST_F(Tools, CliPingIsAnswered) {
    const ToolRun run = cli(port, {"ping"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("pong in ", 0), 0u) << run.out;
}

TEST_F(Tools, CliCallsFromOneLocalPortActAsOnePlayer) {
    const std::string first = std::to_string(freePort());
    const std::string second = std::to_string(freePort());
    const ToolRun joined = cli(port, {"--local-port", first, "join"});
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, "joined as player 1, bound to local port " + first + "\n");
    EXPECT_EQ(cli(port, {"--local-port", second, "join"}).out, "joined as player 2, bound to local port " + second + "\n");
    EXPECT_EQ(cli(port, {"--local-port", first, "respawn", "1", "0"}).out, "respawn sent (no reply expected)\n");
    const ToolRun report = cli(port, {"--local-port", first, "report", "1", "a", "1.5", "-2", "3"});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.out, "reply: 17 bytes\nhealth 100\nplayer 2: dead at (0.000000, 0.000000, 0.000000)\n");
    const ToolRun seen = cli(port, {"--local-port", second, "report", "2", "b", "0", "0", "0"});
    EXPECT_EQ(seen.status, 0) << seen.err;
    EXPECT_EQ(seen.out, "reply: 17 bytes\nhealth 0\nplayer 1: state 'a' at (1.500000, -2.000000, 3.000000)\n");

    // From any other port the server ignores reports for player 1.
    const ToolRun foreign = cli(port, {"--timeout", "200", "report", "1", "a", "0", "0", "0"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.out.rfind("no reply: no answer to report from 127.0.0.1:", 0), 0u) << foreign.out;
}

TEST_F(Tools, CliExitStatusesAndUsage) {
    // A bound socket that never answers, and a port nothing is bound to.
    UdpSocket silentSocket;
    ASSERT_TRUE(udpOpen(&silentSocket));
    ASSERT_TRUE(udpBind(silentSocket, Address::v4(LOOPBACK_IP, 0)));
    const uint16_t silent = udpLocalPort(silentSocket);
    const uint16_t closed = freePort();
    const std::string nothingListening = "no reply: nothing is listening on 127.0.0.1:" + std::to_string(closed) + "\n";
    const struct {
        uint16_t port;
        std::vector<std::string> args;
        int status;
        std::string out;  // the start of stdout, or of stderr when onStderr
        bool onStderr = false;
    } cases[] = {
        {silent, {"--timeout", "100", "ping"}, 1, "no reply: no answer to ping from 127.0.0.1:"},
        {silent, {"--timeout", "100", "join"}, 1, "no reply: no answer to join"},
        // Told at once: waiting out 3 tries of 30 s would outlast the run's bound.
        {closed, {"--timeout", "30000", "ping"}, 1, nothingListening},
        {closed, {"--timeout", "30000", "join"}, 1, nothingListening},
        {closed, {"--timeout", "30000", "report", "1", "a", "0", "0", "0"}, 1, nothingListening},
        {port, {"--host", "nowhere.invalid", "ping"}, 1, "skirmish-cli: cannot resolve host 'nowhere.invalid': ", true},
        {port, {"shoot", "7", "1", "2", "3"}, 0, "shot sent (no reply expected)\n"},
        {port, {"hit", "7", "-10", "8"}, 0, "hit sent (no reply expected)\n"},
        {port, {"quit", "7"}, 0, "quit sent (no reply expected)\n"},
        {port, {}, 2, "skirmish-cli: no request given\nusage: skirmish-cli"},
        {port, {"jump"}, 2, "skirmish-cli: unknown request 'jump'\n"},
        {port, {"report", "1", "a", "0", "0"}, 2, "skirmish-cli: report takes 5 values, got 4\n"},
        {port, {"report", "0", "a", "0", "0", "0"}, 2, "skirmish-cli: bad id '0': expected 1 to 127\n"},
        {port, {"report", "1", "ab", "0", "0", "0"}, 2, "skirmish-cli: bad state 'ab'"},
        {port, {"shoot", "1", "x", "0", "0"}, 2, "skirmish-cli: bad x 'x': expected a number"},
        {port, {"hit", "1", "200", "2"}, 2, "skirmish-cli: bad damage '200': expected -128 to 127\n"},
        {port, {"--host", "", "ping"}, 2, "skirmish-cli: bad host ''"},
        {port, {"--timeout", "ping"}, 2, "skirmish-cli: bad timeout 'ping': expected 1 to 600000 ms\n"},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        const ToolRun run = cli(c.port, c.args);
        EXPECT_EQ(run.status, c.status) << words << "\n" << run.out << run.err;
        const std::string& shown = c.status == 2 || c.onStderr ? run.err : run.out;
        EXPECT_EQ(shown.rfind(c.out, 0), 0u) << words << "\n" << shown;
        if (c.status == 2) {
            EXPECT_NE(run.err.find("usage: skirmish-cli"), std::string::npos) << words;
        }
    }
    udpClose(silentSocket);
}

TEST(ToolsOverIpv6, CliTalksToAServerBoundToTheIpv6Loopback) {
    netStartup();
    ServerProcess server;
    const uint16_t port = startOnFreePort(&server, {"--bind", "::1"});
    ASSERT_NE(port, 0) << "server did not start: " << server.out << server.err;
    const ToolRun ping = cli(port, {"--host", "::1", "ping"});
    EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
    EXPECT_EQ(ping.out.rfind("pong in ", 0), 0u) << ping.out;
    const ToolRun joined = cli(port, {"--host", "::1", "join"});
    EXPECT_EQ(joined.status, 0) << joined.out << joined.err;
    EXPECT_EQ(joined.out.rfind("joined as player 1, ", 0), 0u) << joined.out;
    // Bound to ::1 only: an IPv4 client reaches nothing there.
    const ToolRun v4 = cli(port, {"--host", "127.0.0.1", "ping"});
    EXPECT_EQ(v4.status, 1) << v4.out << v4.err;
    EXPECT_EQ(v4.out, "no reply: nothing is listening on 127.0.0.1:" + std::to_string(port) + "\n");
    const ToolRun foreign = cli(port, {"--host", "::1", "--timeout", "200", "report", "1", "a", "0", "0", "0"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.out.rfind("no reply: no answer to report from [::1]:" + std::to_string(port), 0), 0u)
        << foreign.out;
    EXPECT_TRUE(waitForOutput(server, "Rejected report from [::1]:", 3000)) << server.out;
    killServer(server);
}

TEST(ToolsAgainstAStandIn, CliShowsAMalformedReplyAndExitsOne) {
    netStartup();
    StandInServer standIn([](int) { return Bytes{TAG_SCORE, 1, 0, TAG_HEALTH, 5, 0}; });
    const ToolRun run = cli(standIn.port(), {"report", "1", "a", "0", "0", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "malformed reply (6 bytes: fd 01 00 fe 05 00): malformed update reply: health notice at offset 3: it "
              "may only come first\n");
}

TEST_F(Tools, BotsPlayAMatchWithoutViolations) {
    const ToolRun run = bots(port, {"--bots", "4", "--rate", "20", "--duration", "2", "--shoot-every", "0.2",
                                    "--quit-at-end", "--json"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(jsonField(run.out, "violations"), 0) << run.out;
    EXPECT_EQ(jsonField(run.out, "joined"), 4) << run.out;
    EXPECT_GT(jsonField(run.out, "replies"), 100) << run.out;
    EXPECT_GT(jsonField(run.out, "shots"), 0) << run.out;
    EXPECT_GT(jsonField(run.out, "hits"), 0) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "stdout holds only the JSON object";
    EXPECT_NE(run.err.find("   1.0s  reports "), std::string::npos) << run.err;
    EXPECT_TRUE(waitForOutput(server, "Player quit: 4\n", 3000)) << server.out;
}

TEST_F(Tools, SwarmFlatOutKeepsTheWindowInFlight) {
    SwarmOptions options;
    options.serverPort = port;
    options.bots = 8;
    options.rateHz = 0;
    options.window = 4;
    options.threads = 2;
    options.durationSeconds = 1;
    options.shootEverySeconds = 0;
    int progressCalls = 0;
    const SwarmResult result = runSwarm(options, [&](const SwarmProgress& p) {
        ++progressCalls;
        EXPECT_GT(p.repliesPerSecond, 0);
    });
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.joined, 8);
    EXPECT_EQ(result.violations.total(), 0u) << result.violations.examples.at(0);
    EXPECT_GT(result.replies, 1000u);
    EXPECT_EQ(result.reportsSent, result.replies + result.lost);  // no answer left unaccounted
    EXPECT_EQ(result.shots + result.hits, 0u);
    EXPECT_GT(result.roundTripP50Us, 0);
    EXPECT_LE(result.roundTripP50Us, result.roundTripP99Us);
    EXPECT_EQ(progressCalls, 1);
}

TEST_F(Tools, SwarmBeyondTheServersIdsCountsTheRefused) {
    SwarmOptions options;
    options.serverPort = port;
    options.bots = 128;
    options.rateHz = 5;
    options.durationSeconds = 1;
    options.shootEverySeconds = 0.3;
    const SwarmResult result = runSwarm(options);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.joined, MAX_JOIN_ID);
    EXPECT_EQ(result.refused, 2);
    EXPECT_EQ(result.violations.total(), 0u) << result.violations.examples.at(0);
}

TEST(ToolsAgainstAStandIn, BotsCountEachKindOfViolation) {
    netStartup();
    const struct {
        const char* kind;
        std::function<Bytes(int id)> answer;
    } cases[] = {
        {"own_bullet_relayed", [](int id) { return entry(TAG_BULLET, static_cast<uint8_t>(id)); }},
        {"own_entry_relayed", [](int id) { return entry(static_cast<uint8_t>(id), 'w'); }},
        {"unknown_player", [](int) { return entry(99, 'w'); }},
        {"undecodable_reply", [](int) { return Bytes{0x00, 0x01}; }},
        {"unexplained_health", [](int) { return Bytes{TAG_HEALTH, 50, 0}; }},
    };
    for (const auto& c : cases) {
        StandInServer standIn(c.answer);
        const ToolRun run = bots(standIn.port(), {"--bots", "2", "--rate", "20", "--duration", "0.5", "--shoot-every",
                                                  "0", "--json"});
        EXPECT_EQ(run.status, 1) << c.kind << "\n" << run.out << run.err;
        EXPECT_GT(jsonField(run.out, c.kind), 0) << c.kind << "\n" << run.out;
        EXPECT_EQ(jsonField(run.out, "violations"), jsonField(run.out, c.kind)) << c.kind << "\n" << run.out;
    }
}

}  // namespace skirmish
