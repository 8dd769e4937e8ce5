// The tools against the real server binary, and against a stand-in server
// that breaks the rules on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <optional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/address.h"
#include "platform/platform.h"
#include "protocol/requests.h"
#include "swarm/swarm.h"
#include "testkit/child_process.h"
#include "tests/helpers/loopback_stand_in.h"
#include "tests/unbound_port.h"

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

// A port nothing is bound to on any IPv4 address, for the CLI to bind or to find closed.
uint16_t unboundPort() { return unboundPort(Address::v4(0, 0)); }

// A JSON number field of the summary, e.g. "replies":123 gives 123 (-1 when missing).
long long jsonField(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size());
}

// Answers joins with ids 1, 2, 3, ... and each report with what `answer` makes
// of the reporting id (nothing when it gives none); everything else goes unanswered.
class StandInServer {
public:
    explicit StandInServer(std::function<std::optional<Bytes>(int id)> answer) : answer_(std::move(answer)) {}
    uint16_t port() const { return standIn_.port(); }

private:
    void handle(UdpSocket& sock, const uint8_t* buf, const Address& from) {
        const auto type = static_cast<int8_t>(buf[0]);
        std::optional<Bytes> reply;
        if (type == MSG_JOIN) {
            reply = Bytes{static_cast<uint8_t>(nextId_++)};
        } else if (type >= 1) {
            reply = answer_(type);
        }
        if (reply) udpSend(sock, reply->data(), static_cast<int>(reply->size()), from);
    }

    std::function<std::optional<Bytes>(int)> answer_;
    int nextId_ = 1;  // the stand-in's thread alone touches it
    // Last: its thread stops before the members it uses go.
    LoopbackStandIn standIn_{
        [this](UdpSocket& sock, const uint8_t* buf, int, const Address& from) { handle(sock, buf, from); }};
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
    const std::string first = std::to_string(unboundPort());
    const std::string second = std::to_string(unboundPort());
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
    const uint16_t closed = unboundPort();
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
        {port, {}, 2, "skirmish-cli: no request given\nTry 'skirmish-cli --help' for more information.\n"},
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
            EXPECT_TRUE(run.err.ends_with("\nTry 'skirmish-cli --help' for more information.\n")) << words << run.err;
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
    EXPECT_TRUE(waitForOutput(server, "Rejected report from [::1]:")) << server.out;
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
    // Each bot was answered again and again, however late a busy machine woke
    // its timer, and most reports were answered.
    EXPECT_GT(jsonField(run.out, "replies"), 4 * 2) << run.out;
    EXPECT_GE(2 * jsonField(run.out, "replies"), jsonField(run.out, "reports_sent")) << run.out;
    EXPECT_GT(jsonField(run.out, "shots"), 0) << run.out;
    EXPECT_GT(jsonField(run.out, "hits"), 0) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "stdout holds only the JSON object";
    EXPECT_NE(run.err.find("   1.0s  reports "), std::string::npos) << run.err;
    EXPECT_TRUE(waitForOutput(server, "Player quit: 4\n")) << server.out;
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
    // Each window refilled many times over: one that waited out the loss
    // timeout would be answered once or twice in the second.
    EXPECT_GT(result.replies, 10u * options.bots * options.window);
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
        std::function<std::optional<Bytes>(int id)> answer;
    } cases[] = {
        {"own_bullet_relayed", [](int id) { return entry(TAG_BULLET, static_cast<uint8_t>(id)); }},
        {"own_entry_relayed", [](int id) { return entry(static_cast<uint8_t>(id), 'w'); }},
        // Not in a bot's first reply, which shows the match as the bot found it.
        {"unknown_player", [firsts = std::make_shared<std::set<int>>()](int id) {
             return firsts->insert(id).second ? Bytes{} : entry(99, 'w');
         }},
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

namespace skirmish {

// A stand-in that answers every report with an empty update but drops a known
// share of the answers. The round trips must stay those of the answered
// reports, and the lost fraction the share dropped.
TEST(ToolsAgainstAStandIn, RoundTripsStayTrueWhenRepliesAreLost) {
    netStartup();
    constexpr double DROPPED = 0.2;
    const struct {
        const char* name;
        double rateHz;
        int window;
    } cases[] = {{"on a timer", 50, 1}, {"flat out", 0, 4}};
    for (const auto& c : cases) {
        double cleanP50 = 0;
        for (const double drop : {0.0, DROPPED}) {
            std::mt19937 random(7);
            StandInServer standIn([&random, drop](int) -> std::optional<Bytes> {
                if (std::uniform_real_distribution<double>(0, 1)(random) < drop) return std::nullopt;
                return Bytes{};
            });
            SwarmOptions options;
            options.serverPort = standIn.port();
            options.bots = 10;
            options.rateHz = c.rateHz;
            options.window = c.window;
            options.durationSeconds = 2;
            options.shootEverySeconds = 0;
            const SwarmResult r = runSwarm(options);
            ASSERT_EQ(r.error, "") << c.name;
            EXPECT_EQ(r.violations.total(), 0u) << c.name;
            EXPECT_EQ(r.reportsSent, r.replies + r.lost) << c.name << ", drop " << drop;
            EXPECT_EQ(r.lateReplies, 0u) << c.name << ", drop " << drop;
            EXPECT_GT(r.roundTripSamples, r.replies / 2) << c.name << ", drop " << drop;
            EXPECT_NEAR(r.lostFraction, drop, 0.05) << c.name << ": " << r.lost << " of " << r.reportsSent;
            if (drop == 0.0) {
                cleanP50 = r.roundTripP50Us;
                EXPECT_EQ(r.roundTripsLeftOut, 0u) << c.name;
            } else {
                // Matched oldest first, every reply after the first loss would be
                // charged to an earlier report: p50 in the hundreds of ms.
                EXPECT_LT(r.roundTripP50Us, 4 * cleanP50 + 200) << c.name << ": p50 " << r.roundTripP50Us
                                                                << " us, without loss " << cleanP50 << " us";
            }
        }
    }
}

TEST(ToolsUsage, EveryProgramAnswersHelpAndVersion) {
    const struct {
        const char* name;
        const char* path;
        std::vector<const char*> options;  // each must be in the help text
    } programs[] = {
        {"skirmish-server", SKIRMISH_SERVER_PATH, {"--port", "--bind", "--quiet", "--idle-timeout", "--max-rate"}},
        {"skirmish-cli", SKIRMISH_CLI_PATH, {"--host", "--port", "--timeout", "--local-port"}},
        {"skirmish-bots", SKIRMISH_BOTS_PATH,
         {"--host", "--port", "--bots", "--rate", "--duration", "--seed", "--shoot-every", "--no-quit", "--quit-at-end",
          "--json", "--window", "--threads", "--shared", "--cheat"}},
#ifdef SKIRMISH_BENCH_PATH
        {"skirmish-bench", SKIRMISH_BENCH_PATH,
         {"--seconds", "--threads", "--window", "--repeats", "--history-bullets", "--memory-shots", "--dir",
          "--players", "--no-rows"}},
        {"skirmish-echo", SKIRMISH_ECHO_PATH, {"--port", "--batched"}},
#endif
#ifdef SKIRMISH_REPLAY_PATH
        {"skirmish-replay", SKIRMISH_REPLAY_PATH, {"--check", "--until"}},
#endif
    };
    for (const auto& p : programs) {
        const ToolRun version = runTool(p.path, {"--version"}, TOOL_TIMEOUT_MS);
        EXPECT_EQ(version.status, 0) << p.name << version.err;
        EXPECT_EQ(version.out, std::string(p.name) + " 0.1.0\n");
        const ToolRun help = runTool(p.path, {"--help"}, TOOL_TIMEOUT_MS);
        EXPECT_EQ(help.status, 0) << p.name << help.err;
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + p.name, 0), 0u) << help.out;
        for (const std::string option : {"--help", "--version"}) {
            EXPECT_NE(help.out.find(option), std::string::npos) << p.name << " help lacks " << option;
        }
        for (const std::string option : p.options) {
            EXPECT_NE(help.out.find("  " + option + " "), std::string::npos) << p.name << " help lacks " << option;
        }
        // Every line fits a terminal of 80 columns.
        for (size_t start = 0, end; start < help.out.size(); start = end + 1) {
            end = help.out.find('\n', start);
            if (end == std::string::npos) end = help.out.size();
            EXPECT_LE(end - start, 80u) << p.name << ": " << help.out.substr(start, end - start);
        }
    }
}

// Started without an end, the swarm plays until a stop signal, then ends as at
// a normal end: the bots quit, the summary is printed, the status is 0.
TEST_F(Tools, BotsStopCleanlyOnASignal) {
    for (const int signal : {SIGINT, SIGTERM}) {
        server.out.clear();  // this run's console lines only
        ServerProcess run;
        ASSERT_TRUE(startProcess(&run, {SKIRMISH_BOTS_PATH, "--port", std::to_string(port), "--bots", "3",
                                        "--duration", "0", "--shoot-every", "0", "--quit-at-end"}));
        EXPECT_TRUE(waitForOutput(run, "   1.0s  reports      ")) << run.out << run.err;
        EXPECT_EQ(stopServer(run, signal), 0) << "signal " << signal << "\n" << run.out << run.err;
        killServer(run);
        EXPECT_NE(run.out.find("skirmish-bots: 3 bots against 127.0.0.1:" + std::to_string(port) + ", 30 Hz, until stopped ("),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("  bots joined              3 of 3\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("  violations               0\n"), std::string::npos) << run.out;
        // Each run joins as 1 to 3 (the last run's quits freed them).
        for (int id = 1; id <= 3; ++id) {
            EXPECT_TRUE(waitForOutput(server, "Player quit: " + std::to_string(id) + "\n")) << server.out;
        }
        size_t seen = 0;
        for (size_t at = server.out.find("Player quit: "); at != std::string::npos; at = server.out.find("Player quit: ", at + 1)) ++seen;
        EXPECT_EQ(seen, 3u) << server.out;
    }
}

}  // namespace skirmish

namespace skirmish {

// The bots quit when play ends unless told --no-quit, so a second run against
// the same server finds the match as the first found it: empty.
TEST_F(Tools, BotsQuitByDefaultSoRunsInARowFindTheMatchEmpty) {
    for (int round = 1; round <= 2; ++round) {
        server.out.clear();  // this run's console lines only
        const ToolRun run = bots(port, {"--bots", "3", "--rate", "20", "--duration", "1", "--shoot-every", "0.2", "--json"});
        EXPECT_EQ(run.status, 0) << "run " << round << "\n" << run.out << run.err;
        EXPECT_EQ(jsonField(run.out, "violations"), 0) << "run " << round << "\n" << run.out;
        EXPECT_EQ(jsonField(run.out, "players_found_at_start"), 0) << "run " << round << "\n" << run.out;
        EXPECT_EQ(run.err.find("already had"), std::string::npos) << run.err;
        // Each run joins as 1 to 3: the last run's quits freed them.
        for (int id = 1; id <= 3; ++id) {
            EXPECT_TRUE(waitForOutput(server, "Player quit: " + std::to_string(id) + "\n")) << server.out;
        }
    }
}

// A healing cheat against a server that applies it (no --fair-play): its
// health goes over 100, which its own checks allow, so the run has no
// violation; the summary and the JSON say who cheated, how, and with how many
// datagrams. Without --cheat the JSON's cheat is null.
TEST_F(Tools, BotsSayWhoCheatedAndHow) {
    const ToolRun healed = bots(port, {"--bots", "2", "--rate", "20", "--duration", "1", "--cheat", "heal", "--json"});
    EXPECT_EQ(healed.status, 0) << healed.out << healed.err;
    EXPECT_EQ(jsonField(healed.out, "violations"), 0) << healed.out;
    const std::string cheat = "\"cheat\":{\"mode\":\"heal\",\"id\":1,\"datagrams\":";
    ASSERT_NE(healed.out.find(cheat), std::string::npos) << healed.out;
    EXPECT_GT(std::atoll(healed.out.c_str() + healed.out.find(cheat) + cheat.size()), 0) << healed.out;

    const ToolRun table = bots(port, {"--bots", "2", "--rate", "20", "--duration", "1", "--cheat", "speed"});
    EXPECT_EQ(table.status, 0) << table.out << table.err;
    EXPECT_NE(table.out.find("\n  cheat                    speed by player 1, "), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("(cheat heal"), std::string::npos) << "the note is heal's alone\n" << table.out;
    const ToolRun healTable = bots(port, {"--bots", "2", "--rate", "20", "--duration", "1", "--cheat", "heal"});
    EXPECT_NE(healTable.out.find("  (cheat heal: player 1's health checks allow for its heals, so its health may be "
                                 "over 100)\n"),
              std::string::npos)
        << healTable.out;

    const ToolRun honest = bots(port, {"--bots", "2", "--rate", "20", "--duration", "0.5", "--json"});
    EXPECT_NE(honest.out.find("\"cheat\":null"), std::string::npos) << honest.out;
}

// Players someone left in the match (a CLI session, bots run with --no-quit)
// are no violation for the next swarm, which says once that it found them.
TEST_F(Tools, BotsLeaveAloneThePlayersFoundAtTheStart) {
    const ToolRun joined = cli(port, {"join"});
    ASSERT_EQ(joined.out.rfind("joined as player 1, ", 0), 0u) << joined.out << joined.err;
    const ToolRun stay = bots(port, {"--bots", "2", "--rate", "20", "--duration", "0.5", "--no-quit"});
    EXPECT_EQ(stay.status, 0) << stay.out << stay.err;
    EXPECT_NE(stay.err.find("the match already had 1 player; it is left alone\n"), std::string::npos) << stay.err;

    const ToolRun run = bots(port, {"--bots", "3", "--rate", "20", "--duration", "1", "--shoot-every", "0.2", "--json"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(jsonField(run.out, "violations"), 0) << run.out;
    EXPECT_EQ(jsonField(run.out, "players_found_at_start"), 3) << run.out;
    EXPECT_EQ(countOf(run.err, "skirmish-bots: the match already had 3 players; they are left alone\n"), 1u) << run.err;
    // Only the last swarm quit (as 4 to 6): --no-quit kept players 2 and 3.
    EXPECT_TRUE(waitForOutput(server, "Player quit: 6\n")) << server.out;
    EXPECT_EQ(countOf(server.out, "Player quit: "), 3u) << server.out;
}

// With nothing at the server's port the bots say so at once, once, and exit 1;
// a person gets no table of zeros, a script still gets its JSON object.
TEST(ToolsAgainstNothing, BotsSayNothingIsListening) {
    netStartup();
    const uint16_t closed = unboundPort();
    const std::string said = "skirmish-bots: nothing is listening on 127.0.0.1:" + std::to_string(closed) + "\n";
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"--bots", "5", "--duration", "2"};
        if (json) args.push_back("--json");
        const ToolRun run = bots(closed, args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.err, said);
        if (json) {
            EXPECT_EQ(jsonField(run.out, "joined"), 0) << run.out;
            EXPECT_NE(run.out.find("\"error\":\"nothing is listening on 127.0.0.1:"), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
        }
    }
}

// A server that goes away mid-run ends play: the bots say so once, print the
// figures up to then and exit 1, also when they were to play until stopped.
TEST_F(Tools, BotsSayWhenTheServerGoesAway) {
    ServerProcess run;
    ASSERT_TRUE(startProcess(&run, {SKIRMISH_BOTS_PATH, "--port", std::to_string(port), "--bots", "3", "--threads",
                                    "2", "--duration", "0", "--shoot-every", "0"}));
    EXPECT_TRUE(waitForOutput(run, "   1.0s  reports      ", 5000)) << run.out << run.err;
    killServer(server);
    EXPECT_EQ(waitForExit(run, 10000), 1) << run.out << run.err;
    killServer(run);
    EXPECT_EQ(run.err.rfind("skirmish-bots: the server went away after ", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with(" s of play: nothing is listening on 127.0.0.1:" + std::to_string(port) +
                                  " any more\n"))
        << run.err;
    EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
    EXPECT_NE(run.out.find("  bots joined              3 of 3\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("nothing is listening"), std::string::npos) << "said once, on stderr\n" << run.out;
}

// Bad usage is the error and where to find help, not the whole usage text, so
// the error stays in sight; a variable's error names the variable.
TEST(ToolsUsage, ABadUsageSaysWhatAndWhereHelpIs) {
    const struct {
        const char* name;
        const char* path;
        std::vector<std::string> args;
        const char* error;
        const char* variable = nullptr;  // set to "x" for the run
    } cases[] = {
        {"skirmish-server", SKIRMISH_SERVER_PATH, {"--bogus"}, "unknown option '--bogus'"},
        {"skirmish-server", SKIRMISH_SERVER_PATH, {"--port", "x"}, "bad port 'x': expected 0 to 65535"},
        {"skirmish-server", SKIRMISH_SERVER_PATH, {}, "SKIRMISH_STATUS_TOKEN (option --status-token) needs --status (or SKIRMISH_STATUS)",
         "SKIRMISH_STATUS_TOKEN"},
        {"skirmish-cli", SKIRMISH_CLI_PATH, {"--bogus", "ping"}, "unknown option '--bogus'"},
        {"skirmish-cli", SKIRMISH_CLI_PATH, {"jump"}, "unknown request 'jump'"},
        {"skirmish-bots", SKIRMISH_BOTS_PATH, {"--bogus"}, "unknown option '--bogus'"},
        {"skirmish-bots", SKIRMISH_BOTS_PATH, {"--duration", "1"}, "--bots is required"},
        {"skirmish-bots", SKIRMISH_BOTS_PATH, {"--bots", "2", "--cheat", "fly"},
         "bad --cheat 'fly': expected damage, heal, speed or rate"},
        {"skirmish-bots", SKIRMISH_BOTS_PATH, {"--bots", "2", "--cheat", "Heal"},
         "bad --cheat 'Heal': expected damage, heal, speed or rate"},
        {"skirmish-bots", SKIRMISH_BOTS_PATH, {"--bots", "2", "--cheat", ""},
         "bad --cheat '': expected damage, heal, speed or rate"},
        {"skirmish-bots", SKIRMISH_BOTS_PATH, {"--bots", "2", "--cheat"}, "option --cheat needs a value"},
        {"skirmish-bots", SKIRMISH_BOTS_PATH, {"--bots", "2", "--max-loss", "101"},
         "bad --max-loss '101': expected 0 to 100 percent"},
        {"skirmish-bots", SKIRMISH_BOTS_PATH, {"--bots", "2", "--settle", "-1"},
         "bad --settle '-1': expected 0 to 3600 seconds"},
    };
    for (const auto& c : cases) {
        if (c.variable != nullptr) setenv(c.variable, "x", 1);
        const ToolRun run = runTool(c.path, c.args, TOOL_TIMEOUT_MS);
        if (c.variable != nullptr) unsetenv(c.variable);
        EXPECT_EQ(run.status, 2) << c.name << " " << c.error << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, std::string(c.name) + ": " + c.error + "\nTry '" + c.name + " --help' for more information.\n");
    }
}

}  // namespace skirmish

namespace skirmish {

// Every other answer to player 2 is dropped: the swarm loses a quarter of its
// replies, player 2 half of its own. --max-loss fails the run on either share.
TEST(ToolsAgainstAStandIn, BotsMaxLossFailsOnTheSwarmsOrOneBotsShare) {
    netStartup();
    const struct {
        std::vector<std::string> option;
        int status;
        const char* says;  // on standard error
    } cases[] = {
        {{}, 0, ""},
        {{"--max-loss", "60"}, 0, ""},
        {{"--max-loss", "40"}, 1, "skirmish-bots: player 2 lost 5"},
        {{"--max-loss", "20"}, 1, "skirmish-bots: lost 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.empty() ? "no --max-loss" : "--max-loss " + c.option[1]);
        StandInServer standIn([dropNext = std::make_shared<bool>(false)](int id) -> std::optional<Bytes> {
            if (id != 2) return Bytes{};
            *dropNext = !*dropNext;
            return *dropNext ? std::nullopt : std::optional<Bytes>(Bytes{});
        });
        std::vector<std::string> args = {"--bots", "2", "--rate", "50", "--duration", "1", "--shoot-every", "0",
                                          "--settle", "0", "--json"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        const ToolRun run = bots(standIn.port(), args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(jsonField(run.out, "violations"), 0) << run.out;
        EXPECT_EQ(jsonField(run.out, "worst_bot_id"), 2) << run.out;
        if (*c.says != '\0') {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("above --max-loss " + c.option[1]), std::string::npos) << run.err;
        }
    }
}

}  // namespace skirmish
