// Long matches and hostile input against the real server binary: a soak of a
// hundred bots at a game's report rate, and floods of hostile datagrams while
// they play. Each run prints its figures. Not part of `make test`: `make soak`
// runs them; SKIRMISH_SOAK_SECONDS and SKIRMISH_FLOOD_SECONDS make them longer.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "common/address.h"
#include "flood.h"
#include "server_watch.h"
#include "state/bullet_log.h"
#include "swarm/swarm.h"
#include "testkit/child_process.h"
#include "testkit/proc_stats.h"

namespace skirmish {

namespace {

constexpr int BOTS = 100;
constexpr double REPORT_HZ = 30;
constexpr int SWARM_THREADS = 2;
constexpr int PING_EVERY_MS = 100;
// Far above a loopback round trip (well under a millisecond) and far below the
// second a bot waits before it counts a report lost: a ping this late means
// the server stalled.
constexpr int PING_TIMEOUT_MS = 500;
// How much the server's resident memory may still grow once a match is warm.
// It allocates nothing per request: the player table, the rate limiter and the
// batch buffers are fixed arrays, the console text is reused. The one store
// that still grows in a steady match is the bullet log's vector, until its
// first compaction: at most about 2 x 4096 records of 24 bytes (192 KiB) plus
// the 96 KiB block its last reallocation leaves with the allocator. 512 KiB
// covers that with room for the allocator's rounding, and is less than a leak
// of one smallest allocation (32 bytes) per report adds in a 10-second half of
// the 20-second soak: 100 bots x 30 Hz x 10 s x 32 bytes = 940 KiB.
constexpr int64_t STEADY_GROWTH_KIB = 512;
// Every limit on. The bots report at 30 Hz and shoot every 2 s, all from the
// one loopback host, so the per-host budgets are --public's scaled from its 8
// players to the 100 bots (the host's shots too); a player's shot rate and an
// idle time-out as --public's.
const std::vector<std::string> PUBLIC_LIMITS = {"--max-rate",  "12500", "--max-reply-bytes", "2500000",
                                                "--max-players-per-host", "126", "--max-shots-per-second", "20",
                                                "--max-shots-per-host", "500", "--idle-timeout", "30"};

double secondsFromEnv(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 1 && value <= 86400)) {
        ADD_FAILURE() << name << "='" << text << "' is not a number of seconds from 1 to 86400; using " << fallback;
        return fallback;
    }
    return value;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string kib(int64_t value) { return std::to_string(value) + " KiB"; }

// " a b c"
std::string words(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& w : list) text += " " + w;
    return text;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// What the test saw of the server from the outside, once it stopped.
struct ServerFigures {
    ConsoleCounts console;
    PingFigures pings;
    std::vector<int64_t> residentKiB;  // once a second
    int64_t growthKiB = -1;            // over the second half of the samples
    int64_t peakKiB = -1;              // the most it ever had resident
    int64_t receiveDrops = -1;         // UDP datagrams the machine dropped for full receive buffers
    bool runningAtEnd = false;
    int exitStatus = -1;
};

// The server with its watchers: the console read as it comes, resident memory
// once a second, a ping every PING_EVERY_MS.
class WatchedServer {
public:
    explicit WatchedServer(const std::vector<std::string>& options) {
        port_ = startOnFreePort(&server_, options);
        if (port_ == 0) return;
        dropsAtStart_ = udpReceiveBufferDrops();
        reader_ = std::make_unique<ConsoleReader>(server_);
        memory_ = std::make_unique<MemoryWatch>(server_.pid);
        pings_ = std::make_unique<PingWatch>(port_, PING_EVERY_MS, PING_TIMEOUT_MS);
    }
    ~WatchedServer() {
        if (pings_) pings_->stop();
        if (memory_) memory_->stop();
        if (reader_) reader_->stop();
        killServer(server_);
    }

    uint16_t port() const { return port_; }
    std::string startupText() const { return server_.out + server_.err; }
    ConsoleCounts console() const { return reader_->tally().counts(); }

    // True once every id from 1 to `count` has had its "New player" line.
    bool waitForPlayers(int count, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const ConsoleCounts c = console();
            if (std::all_of(c.newPlayer.begin() + 1, c.newPlayer.begin() + 1 + count, [](uint64_t n) { return n > 0; })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Stops the watchers, checks the server still runs, and stops it with SIGINT.
    ServerFigures finish() {
        ServerFigures f;
        pings_->stop();
        memory_->stop();
        f.pings = pings_->figures();
        f.residentKiB = memory_->samplesKiB();
        f.growthKiB = growthOverSecondHalfKiB(f.residentKiB);
        f.peakKiB = peakResidentKiB(server_.pid);
        const int64_t drops = udpReceiveBufferDrops();
        f.receiveDrops = drops < 0 || dropsAtStart_ < 0 ? -1 : drops - dropsAtStart_;
        reader_->stop();
        f.runningAtEnd = waitForExit(server_, 0) == -1;
        f.exitStatus = stopServer(server_, SIGINT);
        reader_->finishRead();
        f.console = reader_->tally().counts();
        return f;
    }

private:
    ServerProcess server_;
    uint16_t port_ = 0;
    int64_t dropsAtStart_ = -1;
    std::unique_ptr<ConsoleReader> reader_;
    std::unique_ptr<MemoryWatch> memory_;
    std::unique_ptr<PingWatch> pings_;
};

SwarmOptions botsFor(uint16_t port, double seconds) {
    SwarmOptions o;
    o.serverPort = port;
    o.bots = BOTS;
    o.rateHz = REPORT_HZ;
    o.durationSeconds = seconds;
    o.threads = SWARM_THREADS;
    o.seed = 7;
    return o;
}

void printServer(const char* run, const ServerFigures& f) {
    say(std::string("[") + run + "] pings: " + std::to_string(f.pings.sent) + " sent every " +
        std::to_string(PING_EVERY_MS) + " ms, " + std::to_string(f.pings.answered) + " answered within " +
        std::to_string(PING_TIMEOUT_MS) + " ms, slowest " + std::to_string(f.pings.maxRoundTripUs) + " us");
    say(std::string("[") + run + "] server memory: peak " + kib(f.peakKiB) + ", growth over the second half " +
        kib(f.growthKiB) + " (" + std::to_string(f.residentKiB.size()) + " samples, first " +
        kib(f.residentKiB.empty() ? -1 : f.residentKiB.front()) + ", last " +
        kib(f.residentKiB.empty() ? -1 : f.residentKiB.back()) + ")");
    say(std::string("[") + run + "] UDP receive-buffer drops on this machine during the run: " +
        std::to_string(f.receiveDrops));
}

void printBots(const char* run, const SwarmResult& r) {
    say(std::string("[") + run + "] bots: " + std::to_string(r.joined) + " joined, " + std::to_string(r.reportsSent) +
        " reports, " + std::to_string(r.replies) + " replies, " + std::to_string(r.lost) + " lost, " +
        std::to_string(r.shots) + " shots, " + std::to_string(r.hits) + " hits, " + std::to_string(r.kills) +
        " kills, round trip p99 " + std::to_string(static_cast<int64_t>(r.roundTripP99Us)) + " us, " +
        std::to_string(r.violations.total()) + " violations");
}

// What every run asks of the server and the bots.
void expectServedThroughout(const ServerFigures& f, const SwarmResult& bots, int64_t growthBoundKiB) {
    EXPECT_TRUE(f.runningAtEnd) << "the server exited during the run";
    EXPECT_EQ(f.exitStatus, 0);
    EXPECT_TRUE(f.console.stopped) << "no \"Server stopped\" line";
    EXPECT_EQ(f.console.socketErrors, 0u);
    EXPECT_EQ(f.console.otherLines, 0u) << f.console.otherExamples.at(0);

    EXPECT_EQ(bots.error, "");
    EXPECT_EQ(bots.joined, BOTS);
    EXPECT_EQ(bots.violations.total(), 0u) << (bots.violations.examples.empty() ? "" : bots.violations.examples[0]);
    EXPECT_GT(bots.replies, 0u);
    // Loopback loses nothing unless a receive buffer overflows.
    EXPECT_EQ(bots.lost, 0u) << "receive-buffer drops during the run: " << f.receiveDrops;
    EXPECT_EQ(bots.sendFailures, 0u);

    EXPECT_GT(f.pings.sent, 0u);
    EXPECT_EQ(f.pings.answered, f.pings.sent)
        << (f.pings.failures.empty() ? "" : f.pings.failures[0]) << "; receive-buffer drops: " << f.receiveDrops;

    ASSERT_GE(f.residentKiB.size(), 4u);
    EXPECT_TRUE(std::none_of(f.residentKiB.begin(), f.residentKiB.end(), [](int64_t v) { return v <= 0; }))
        << "could not read the server's resident memory";
    EXPECT_LE(f.growthKiB, growthBoundKiB) << "resident memory kept growing once the match was warm";
}

}  // namespace

TEST(Soak, HundredBotsAtAGamesRateKeepTheServerServingInBoundedMemory) {
    netStartup();
    const double seconds = secondsFromEnv("SKIRMISH_SOAK_SECONDS", 20);
    std::vector<std::string> options = {"--quiet"};
    options.insert(options.end(), PUBLIC_LIMITS.begin(), PUBLIC_LIMITS.end());
    WatchedServer server(options);
    ASSERT_NE(server.port(), 0) << "server did not start: " << server.startupText();

    SwarmOptions swarm = botsFor(server.port(), seconds);
    swarm.quitAtEnd = true;
    const SwarmResult bots = runSwarm(swarm);
    // Every quit took effect: the whole table is free again, so a newcomer gets id 1.
    Result<Client> newcomer = Client::open(Address::v4(LOOPBACK_IP, server.port()));
    ASSERT_TRUE(newcomer) << newcomer.error();
    const Result<int> newcomerId = newcomer->join();
    const ServerFigures f = server.finish();

    say("[soak] " + std::to_string(BOTS) + " bots at " + std::to_string(static_cast<int>(REPORT_HZ)) + " Hz for " +
        secondsText(seconds) + ", server options" + words(options));
    printBots("soak", bots);
    say("[soak] refused: " + std::to_string(f.console.refused()) + ", timed out: " + std::to_string(f.console.timedOut) +
        ", quits: " + std::to_string(f.console.quits));
    printServer("soak", f);

    expectServedThroughout(f, bots, STEADY_GROWTH_KIB);
    // A legitimate client is never refused nor timed out under the public limits.
    EXPECT_EQ(f.console.refused(), 0u);
    EXPECT_EQ(f.console.timedOut, 0u);
    EXPECT_EQ(f.console.quits, static_cast<uint64_t>(BOTS));
    ASSERT_TRUE(newcomerId) << newcomerId.error();
    EXPECT_EQ(newcomerId.value(), 1);
}

namespace {

struct FloodRun {
    SwarmResult bots;
    FloodFigures flood;
    ServerFigures server;
};

// The bots join, then the flood runs while they play. They go on playing a few
// seconds after it, past the end of the server's last one-second window of
// Rejected lines, so its last "Rejected N more" count is out before it stops.
FloodRun floodWhileBotsPlay(const char* run, const std::vector<std::string>& serverOptions, FloodOptions flood) {
    constexpr double PLAY_AFTER_FLOOD_SECONDS = 3;
    FloodRun r;
    WatchedServer server(serverOptions);
    if (server.port() == 0) {
        ADD_FAILURE() << "server did not start: " << server.startupText();
        return r;
    }
    SwarmOptions swarm = botsFor(server.port(), flood.seconds + PLAY_AFTER_FLOOD_SECONDS);
    // The bots stay: any quit the server saw is then one the flood spoofed.
    swarm.quitAtEnd = false;
    swarm.aloneOnServer = false;  // the join storm's players and the owner of 127 share the match
    std::thread bots([&] { r.bots = runSwarm(swarm); });
    // The bots must hold their ids before the storm fills the server.
    if (!server.waitForPlayers(BOTS, 20000)) {
        ADD_FAILURE() << "the bots did not join";
    } else {
        flood.serverPort = server.port();
        r.flood = runFlood(flood);
    }
    bots.join();
    r.server = server.finish();

    const FloodFigures& fl = r.flood;
    const ConsoleCounts& c = r.server.console;
    say(std::string("[") + run + "] hostile datagrams: " + std::to_string(fl.hostile()) + " in " +
        secondsText(flood.seconds) + " at " + std::to_string(static_cast<int>(flood.ratePerSecond)) +
        "/s from " + std::to_string(fl.hostilePorts.size()) + " sockets: " + std::to_string(fl.random) + " random, " +
        std::to_string(fl.cutShort) + " cut short, " + std::to_string(fl.spoofed()) + " acting for others (" +
        std::to_string(fl.spoofedReports) + " reports, " + std::to_string(fl.spoofedShots) + " shots, " +
        std::to_string(fl.spoofedHits) + " hits, " + std::to_string(fl.spoofedRespawns) + " respawns, " +
        std::to_string(fl.spoofedQuits) + " quits)");
    say(std::string("[") + run + "] join storm: " + std::to_string(flood.joiners) + " sockets, " +
        std::to_string(fl.joins) + " joins, " + std::to_string(fl.joinAnswers) + " answered; ids handed out " +
        (fl.stormIds.empty() ? std::string("none")
                             : std::to_string(fl.stormIds.front()) + " to " + std::to_string(fl.stormIds.back())) +
        ", " + std::to_string(fl.stormFull) + " answered 127 (full)");
    say(std::string("[") + run + "] refused: " + std::to_string(c.refused()) + " (" + std::to_string(c.rejectedLines) +
        " Rejected lines, " + std::to_string(c.rateLimited) + " of them for the rate, + " +
        std::to_string(c.rejectedLeftOut) + " counted in \"Rejected N more\" lines); the rules alone refuse " +
        std::to_string(fl.expectRefused));
    say(std::string("[") + run + "] unrecognised (\"error\"): " + std::to_string(c.unrecognised) + ", expected " +
        std::to_string(fl.expectUnrecognised) + "; hostile datagrams answered: " + std::to_string(fl.answered) +
        ", expected " + std::to_string(fl.expectAnswered) + "; answers the rules forbid: " +
        std::to_string(fl.faults));
    printBots(run, r.bots);
    printServer(run, r.server);
    return r;
}

// What a flood run asks beyond serving throughout: the storm filled the
// server, no hostile socket got an answer the rules forbid, no player quit,
// and every Rejected line named a hostile socket.
void expectFloodChangedNothing(const FloodRun& r) {
    const FloodFigures& fl = r.flood;
    const ConsoleCounts& c = r.server.console;
    ASSERT_EQ(fl.error, "");
    std::vector<int> left;
    for (int id = BOTS + 1; id <= MAX_JOIN_ID; ++id) left.push_back(id);
    EXPECT_EQ(fl.stormIds, left) << "the storm should get exactly the ids the bots left";
    EXPECT_TRUE(fl.lastIdClaimed);
    EXPECT_EQ(fl.joinAnswers, fl.joins) << "a join went unanswered";
    EXPECT_EQ(fl.faults, 0u) << fl.faultExamples.at(0);
    EXPECT_EQ(c.quits, 0u) << "a spoofed quit removed a player";
    EXPECT_TRUE(std::includes(fl.hostilePorts.begin(), fl.hostilePorts.end(), c.rejectedPorts.begin(),
                              c.rejectedPorts.end()))
        << "a Rejected line names a socket that only sends legitimate requests";
    // The flood's players never report, so every shot fired while they hold
    // their ids stays in the bullet log (until --idle-timeout frees them, or
    // the log's cap): that storage comes on top of a steady match's.
    const int64_t pinnedKiB = static_cast<int64_t>(2 * r.bots.shots * sizeof(Bullet) / 1024);
    expectServedThroughout(r.server, r.bots, STEADY_GROWTH_KIB + pinnedKiB);
}

FloodOptions floodOptions(double seconds) {
    FloodOptions o;
    o.bots = BOTS;
    o.seconds = seconds;
    return o;
}

}  // namespace

// Without --max-rate every hostile datagram reaches the rules, so each one's
// fate is known exactly: the refusals the console counts must be exactly the
// ones the rules call for, and so must the "error" lines and the answers.
TEST(Flood, HostileDatagramsAreRefusedOneByOneAndChangeNothingForThePlayers) {
    netStartup();
    const FloodRun r = floodWhileBotsPlay("flood", {"--quiet"}, floodOptions(secondsFromEnv("SKIRMISH_FLOOD_SECONDS", 15)));
    expectFloodChangedNothing(r);
    const ConsoleCounts& c = r.server.console;
    EXPECT_EQ(c.refused(), r.flood.expectRefused);
    EXPECT_EQ(c.rateLimited, 0u);
    EXPECT_EQ(c.unrecognised, r.flood.expectUnrecognised);
    EXPECT_EQ(r.flood.answered, r.flood.expectAnswered);
}

// With --max-rate the hostile host (its sockets together far over the limit)
// runs into it, so a datagram the rules would answer may be refused first.
// Each hostile datagram still gets exactly one fate, and the bots, whose host
// stays well under the limit, none of them.
TEST(Flood, UnderTheRateLimitEachHostileDatagramIsStillRefusedOrAnsweredOnce) {
    netStartup();
    FloodOptions flood = floodOptions(std::max(5.0, secondsFromEnv("SKIRMISH_FLOOD_SECONDS", 15) / 3));
    flood.sendersPerKind = 4;  // a few thousand datagrams a second each
    flood.ratePerSecond = 24000;
    flood.seed = 2;
    const FloodRun r = floodWhileBotsPlay("flood, --max-rate 8000", {"--quiet", "--max-rate", "8000"}, flood);
    expectFloodChangedNothing(r);
    const ConsoleCounts& c = r.server.console;
    EXPECT_EQ(c.refused() + c.unrecognised + r.flood.answered, r.flood.hostile());
    EXPECT_GE(c.refused(), r.flood.expectRefused);
    // The limit refused some of what the rules would have called "error": the
    // Rejected lines shown first in a window may all be the rules' own, since
    // the host runs into its limit only part way through its second.
    EXPECT_LT(c.unrecognised, r.flood.expectUnrecognised) << "the rate limit refused nothing";
    EXPECT_LE(r.flood.answered, r.flood.expectAnswered);
}

// The tally the flood's accounting rests on: "Ping" ends no line, and text
// arrives in pieces that split lines anywhere.
TEST(ConsoleTally, CountsLinesWhateverPiecesTheyArriveIn) {
    const std::string console =
        "Socket bound to port 5000\nNew player: 1\nPingPingRejected hit from 127.0.0.1:40001: neither victim 3 "
        "nor shooter 4 is this sender's\nerror\nRejected ping from 127.0.0.1:40002: over 100 requests a second "
        "from this host\nPingRejected 17 more requests in the last second\nRejected empty datagram from "
        "127.0.0.1:40003: 0 bytes, needs at least 1\nPlayer quit: 1\nsomething else\nPing";
    for (size_t piece : {console.size(), size_t{1}, size_t{7}}) {
        ConsoleTally tally;
        for (size_t at = 0; at < console.size(); at += piece) tally.feed(std::string_view(console).substr(at, piece));
        tally.finish();
        const ConsoleCounts c = tally.counts();
        EXPECT_EQ(c.rejectedLines, 3u) << piece;
        EXPECT_EQ(c.rejectedLeftOut, 17u) << piece;
        EXPECT_EQ(c.refused(), 20u) << piece;
        EXPECT_EQ(c.rateLimited, 1u) << piece;
        EXPECT_EQ(c.rejectedPorts, (std::set<uint16_t>{40001, 40002, 40003})) << piece;
        EXPECT_EQ(c.unrecognised, 1u) << piece;
        EXPECT_EQ(c.pings, 4u) << piece;
        EXPECT_EQ(c.newPlayer[1], 1u) << piece;
        EXPECT_EQ(c.quits, 1u) << piece;
        EXPECT_EQ(c.otherExamples, std::vector<std::string>{"something else"}) << piece;
    }
}

}  // namespace skirmish
