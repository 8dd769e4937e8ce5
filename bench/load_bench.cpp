// skirmish-bench: the end-to-end table. Every row drives a fresh process on
// loopback with the bots' engine, flat out (closed loop, several reports in
// flight per player), so the rows share the machine's noise and their ratios
// mean something:
//   - three echo floors (one system call per datagram, batched, and batched
//     with answers as big as the server's replies in that row);
//   - the server with --quiet and with its console written to a file, at 2, 16,
//     64 and 126 players that joined and respawned;
//   - history: 16 players before and after a million bullets were delivered;
//   - memory: resident size at start and after ten million shots;
//   - status: 16 players with and without --status, /metrics scraped every
//     second and the spectator page's event stream open;
//   - limits: 16 players with every limit off, and with every limit on at
//     values the one loopback host stays under, so that the row measures what
//     the checks cost.
//   - bans: 16 players with and without 10,000 bans loaded from --ban-file.
//   - record: 16 players with and without --record.
//   - fair play: 16 and 126 players with and without --fair-play, the bots
//     shooting and hitting as in a match, and what the checks refused of them.
//   - view: what the players see of each other in a full match, a small one
//     and beside a shot flood (view_rows.h).
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arguments/help_text.h"
#include "bench/bench_support.h"
#include "bench/pinned_rows.h"
#include "bench/view_rows.h"
#include "client/client.h"
#include "protocol/counters.h"
#include "swarm/swarm.h"
#include "skirmish/version.h"
#include "testkit/child_process.h"
#include "testkit/proc_stats.h"

namespace skirmish {

namespace {

struct Config {
    double seconds = 4.0;  // of play per row
    int repeats = 3;       // rounds: each row is run this many times, the median kept
    int threads = 2;       // load generator event loops
    int window = 4;        // reports in flight per player
    long historyBullets = 1000000;
    long memoryShots = 10000000;
    std::vector<int> players = {2, 16, 64, 126};
    std::string dir = "/tmp";
    bool rows = true;  // the table of rows; --no-rows keeps only history and memory
    bool limitsOnly = false;  // --limits-only: the limits row alone
    bool bansOnly = false;  // --bans-only: the bans row alone
    bool recordOnly = false;  // --record-only: the record row alone
    bool fairPlayOnly = false;  // --fair-play-only: the fair play rows alone
    bool featuresOnly = false;  // --features-only: the every-feature rows, pinned to one core
    bool densityOnly = false;   // --density-only: the idle and matches-per-core rows
    bool playersGiven = false;  // --players N: the pinned rows at N only, too
    PinnedRowOptions pinned;    // --core, --idle-seconds, --max-matches
    bool wildcardOnly = false;  // --wildcard-only: the wildcard bind rows alone
    bool viewOnly = false;  // --view-only: the view rows alone
    bool historyOnly = false;  // --history-only: the history row alone
    double viewSeconds = 60;  // the full match's play in the view rows
};

std::vector<std::string> serverCommand(bool quiet) {
    std::vector<std::string> command = {SKIRMISH_SERVER_PATH, "--port", "0", "--bind", "127.0.0.1"};
    if (quiet) command.push_back("--quiet");
    return command;
}

SwarmOptions loadOptions(const Config& config, uint16_t port, int players, bool echo) {
    return flatOutLoad(port, players, echo, config.seconds, config.threads, config.window);
}

// The mean size of the replies of a run whose console went to `path`: one
// line per entry relayed (the only lines with commas), 14 bytes each.
double meanReplyBytes(const std::string& path, double replies) {
    std::ifstream console(path, std::ios::binary);
    static char chunk[1 << 20];
    uint64_t entries = 0;
    bool commaInLine = false;
    while (console.read(chunk, sizeof chunk) || console.gcount() > 0) {
        const std::streamsize got = console.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            if (chunk[i] == ',') {
                commaInLine = true;
            } else if (chunk[i] == '\n') {
                entries += commaInLine;
                commaInLine = false;
            }
        }
        if (got < static_cast<std::streamsize>(sizeof chunk)) break;
    }
    return replies > 0 ? static_cast<double>(entries) * ENTRY_SIZE / replies : 0;
}

// One run: a fresh process, the load, the process stopped. With
// `measureReplies`, the process's console (a server's, not quiet) gives the
// mean reply size.
Figures runOnce(const Config& config, const std::vector<std::string>& command, const std::string& name, int players,
                bool echo, bool measureReplies = false) {
    Figures f;
    BenchChild child;
    if (!startBenchChild(&child, command, config.dir + "/skirmish-bench-" + name + ".log", &f.error)) return f;
    const int64_t drops = udpReceiveBufferDrops();
    const SwarmResult result = runSwarm(loadOptions(config, child.port, players, echo));
    f = figuresOf(result, drops);
    stopBenchChild(child);
    if (measureReplies) f.replyBytes = meanReplyBytes(child.consolePath, static_cast<double>(result.replies));
    return f;
}

// The rows of one player count. Each round runs every row once, back to back,
// so a round's ratios share the machine's state; a row shows its median run
// and its ratios are the medians of the rounds' ratios, so one noisy moment
// decides nothing.
struct RowRuns {
    std::string name;
    std::vector<std::string> command;
    bool echo;
    std::vector<Figures> runs;

    Figures shown() const {
        std::vector<Figures> sorted = runs;
        std::sort(sorted.begin(), sorted.end(), [](const Figures& a, const Figures& b) { return a.replies < b.replies; });
        Figures f = sorted[sorted.size() / 2];
        f.drops = 0;
        f.lost = 0;
        for (const Figures& run : runs) {
            f.drops += run.drops;
            f.lost += run.lost;
            if (!run.error.empty()) f.error = run.error;
        }
        return f;
    }
    double ratioTo(const RowRuns& base) const {
        std::vector<double> ratios;
        for (size_t i = 0; i < runs.size() && i < base.runs.size(); ++i) {
            if (base.runs[i].replies > 0) ratios.push_back(runs[i].replies / base.runs[i].replies);
        }
        return median(ratios);
    }
};

// Per-second replies/s of a swarm running in the background until stopped.
class BackgroundSwarm {
public:
    BackgroundSwarm(const Config& config, uint16_t port, int players) {
        SwarmOptions o = loadOptions(config, port, players, false);
        o.durationSeconds = 3600;
        o.stop = &stop_;
        thread_ = std::thread([this, o] {
            result_ = runSwarm(o, [this](const SwarmProgress& p) {
                std::lock_guard<std::mutex> lock(mutex_);
                perSecond_.push_back(p.repliesPerSecond);
            });
        });
    }
    ~BackgroundSwarm() { finish(); }
    size_t seconds() {
        std::lock_guard<std::mutex> lock(mutex_);
        return perSecond_.size();
    }
    // Waits for `count` more whole seconds and returns their mean replies/s.
    double measure(size_t count) {
        const size_t from = seconds();
        while (seconds() < from + count) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(mutex_);
        double sum = 0;
        for (size_t i = from; i < from + count; ++i) sum += perSecond_[i];
        return sum / static_cast<double>(count);
    }
    SwarmResult finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> perSecond_;
    std::thread thread_;
    SwarmResult result_;
};

// Fires `shots` from its own joined player, a burst at a time. Each burst is
// closed by a report from the shooter, as a playing client would send (its
// answer means the server has taken the burst, so its socket buffer never
// overflows), and then by the probe, another player, reporting until a reply
// brings no bullet: it has received the whole burst, and the players, which
// report far more often, have too. So the shots go at the pace the players
// take them in, as in a match, and the log holds only what is in flight.
bool fire(Client& shooter, Client& probe, long shots, long* delivered, std::string* error) {
    constexpr long BURST = 1000;
    for (long fired = 0; fired < shots;) {
        const long burst = std::min(BURST, shots - fired);
        for (long i = 0; i < burst; ++i) {
            if (!shooter.shoot(static_cast<float>(fired + i), 1, 2)) {
                *error = "shot " + std::to_string(fired + i) + " could not be sent";
                return false;
            }
        }
        fired += burst;
        if (Result<Update> answer = shooter.report('s', 0, 0, 0); !answer) {
            *error = "shooter's report after " + std::to_string(fired) + " shots: " + answer.error();
            return false;
        }
        for (;;) {
            Result<Update> update = probe.report('p', 0, 0, 0);
            if (!update) {
                *error = "probe's report after " + std::to_string(fired) + " shots: " + update.error();
                return false;
            }
            if (update->bullets.empty()) break;
            *delivered += static_cast<long>(update->bullets.size());
        }
    }
    return true;
}

Result<Client> joinedClient(uint16_t port, bool respawn) {
    Result<Client> client = Client::open(Address::v4(LOOPBACK_IP, port), ClientOptions{2000, 5, 0});
    if (!client) return client;
    if (Result<int> id = client->join(); !id) return Result<Client>::fail(id.failure(), "join: " + id.error());
    if (respawn) client->respawn(0);
    return client;
}

struct History {
    double before = 0, after = 0;
    long delivered = 0;
    double fireSeconds = 0;  // how long the shots took, at the pace the players took them
    int64_t endKiB = -1;     // the server's resident memory at the end
    std::string error;
};

// 16 players report flat out, before and after a 17th player fired a million
// bullets at the pace an 18th, the probe, received them.
History runHistory(const Config& config) {
    History h;
    BenchChild child;
    if (!startBenchChild(&child, serverCommand(true), config.dir + "/skirmish-bench-history.log", &h.error)) return h;
    {
        BackgroundSwarm swarm(config, child.port, 16);
        while (swarm.seconds() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Result<Client> shooter = joinedClient(child.port, true);
        Result<Client> probe = joinedClient(child.port, false);
        if (!shooter || !probe) {
            h.error = !shooter ? shooter.error() : probe.error();
        } else {
            h.before = swarm.measure(static_cast<size_t>(config.seconds));
            const auto fireStart = std::chrono::steady_clock::now();
            if (fire(shooter.value(), probe.value(), config.historyBullets, &h.delivered, &h.error)) {
                h.fireSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fireStart).count();
                swarm.measure(1);  // settle
                h.after = swarm.measure(static_cast<size_t>(config.seconds));
                h.endKiB = residentKiB(child.pid);
            }
        }
        swarm.finish();
    }
    stopBenchChild(child);
    return h;
}

struct StatusRow {
    std::vector<double> without, with, ratios;
    long scrapes = 0, eventBytes = 0;
    std::string error;
};

// Rounds of the same 16-player load on --quiet, then on --quiet --status watched.
StatusRow runStatusRounds(const Config& config) {
    StatusRow row;
    for (int round = 0; round < config.repeats && row.error.empty(); ++round) {
        const Figures plain = runOnce(config, serverCommand(true), "status-off", 16, false);
        BenchChild child;
        std::vector<std::string> command = serverCommand(true);
        const uint16_t statusPort = freeTcpPort();
        command.insert(command.end(), {"--status", "127.0.0.1:" + std::to_string(statusPort)});
        Figures watched;
        if (startBenchChild(&child, command, config.dir + "/skirmish-bench-status-on.log", &watched.error)) {
            StatusWatcher watcher(statusPort);
            const int64_t drops = udpReceiveBufferDrops();
            watched = figuresOf(runSwarm(loadOptions(config, child.port, 16, false)), drops);
            row.scrapes += watcher.scrapes();
            row.eventBytes += watcher.eventBytes();
            stopBenchChild(child);
        }
        if (!plain.error.empty() || !watched.error.empty()) {
            row.error = plain.error.empty() ? watched.error : plain.error;
            break;
        }
        row.without.push_back(plain.replies);
        row.with.push_back(watched.replies);
        if (plain.replies > 0) row.ratios.push_back(watched.replies / plain.replies);
    }
    return row;
}

struct LimitsRow {
    std::vector<double> off, on, ratios;
    uint64_t lostOff = 0, lostOn = 0;
    std::string error;
};

// Rounds of the same 16-player load on --quiet, with the limits off, then on.
LimitsRow runLimits(const Config& config) {
    LimitsRow row;
    for (int round = 0; round < config.repeats && row.error.empty(); ++round) {
        const Figures off = runOnce(config, serverCommand(true), "limits-off", 16, false);
        std::vector<std::string> command = serverCommand(true);
        command.insert(command.end(), LIMITS_ON.begin(), LIMITS_ON.end());
        const Figures on = runOnce(config, command, "limits-on", 16, false);
        if (!off.error.empty() || !on.error.empty()) {
            row.error = off.error.empty() ? on.error : off.error;
            break;
        }
        row.lostOff += off.lost;
        row.lostOn += on.lost;
        row.off.push_back(off.replies);
        row.on.push_back(on.replies);
        if (off.replies > 0) row.ratios.push_back(on.replies / off.replies);
    }
    return row;
}

bool printLimits(const Config& config) {
    const LimitsRow l = runLimits(config);
    if (!l.error.empty()) {
        std::printf("limits: failed: %s\n", l.error.c_str());
        return false;
    }
    std::printf("limits (16 players, --quiet): %.0f replies/s with every limit off, %.0f with every limit on "
                "(nothing refused): ratio %.3f (median of %zu rounds; replies lost: %llu off, %llu on)\n",
                median(l.off), median(l.on), median(l.ratios), l.ratios.size(),
                static_cast<unsigned long long>(l.lostOff), static_cast<unsigned long long>(l.lostOn));
    return true;
}

StatusRow runStatus(const Config& config) {
    try {
        return runStatusRounds(config);
    } catch (...) {  // a thread or socket that could not be had
        StatusRow row;
        row.error = "the status watcher could not start";
        return row;
    }
}

struct BansRow {
    std::vector<double> without, with, ratios;
    std::string error;
};

// Rounds of the same 16-player load on --quiet, without bans, then with the 10,000.
BansRow runBans(const Config& config) {
    BansRow row;
    const std::string file = writeBanFile(config.dir);
    for (int round = 0; round < config.repeats && row.error.empty(); ++round) {
        const Figures plain = runOnce(config, serverCommand(true), "bans-off", 16, false);
        std::vector<std::string> command = serverCommand(true);
        command.insert(command.end(), {"--ban-file", file});
        const Figures banned = runOnce(config, command, "bans-on", 16, false);
        if (!plain.error.empty() || !banned.error.empty()) {
            row.error = plain.error.empty() ? banned.error : plain.error;
            break;
        }
        row.without.push_back(plain.replies);
        row.with.push_back(banned.replies);
        if (plain.replies > 0) row.ratios.push_back(banned.replies / plain.replies);
    }
    return row;
}

bool printBans(const Config& config) {
    const BansRow b = runBans(config);
    if (!b.error.empty()) {
        std::printf("\nbans: failed: %s\n", b.error.c_str());
        return false;
    }
    std::printf("\nbans (16 players, --quiet): %.0f replies/s without bans, %.0f with 10000 loaded from --ban-file: "
                "ratio %.3f\n",
                median(b.without), median(b.with), median(b.ratios));
    return true;
}

// Rounds of the same 16-player load on --quiet, then on --quiet --record: the
// capture file's size is kept, and the file removed after each round.
struct RecordRow {
    std::vector<double> without, with, ratios;
    uintmax_t captureBytes = 0;  // the last round's
    std::string error;
};

RecordRow runRecord(const Config& config) {
    RecordRow row;
    const std::string capture = config.dir + "/skirmish-bench-record.pcap";
    for (int round = 0; round < config.repeats && row.error.empty(); ++round) {
        const Figures plain = runOnce(config, serverCommand(true), "record-off", 16, false);
        std::vector<std::string> command = serverCommand(true);
        command.insert(command.end(), {"--record", capture});
        const Figures recorded = runOnce(config, command, "record-on", 16, false);
        std::error_code ec;
        row.captureBytes = std::filesystem::file_size(capture, ec);
        std::filesystem::remove(capture, ec);
        std::filesystem::remove(capture + ".meta", ec);
        if (!plain.error.empty() || !recorded.error.empty()) {
            row.error = plain.error.empty() ? recorded.error : plain.error;
            break;
        }
        row.without.push_back(plain.replies);
        row.with.push_back(recorded.replies);
        if (plain.replies > 0) row.ratios.push_back(recorded.replies / plain.replies);
    }
    return row;
}

bool printRecord(const Config& config) {
    const RecordRow rec = runRecord(config);
    if (!rec.error.empty()) {
        std::printf("\nrecord: failed: %s\n", rec.error.c_str());
        return false;
    }
    std::printf("\nrecord (16 players, --quiet): %.0f replies/s without, %.0f with --record (%ju bytes captured in "
                "the last round): ratio %.3f\n",
                median(rec.without), median(rec.with), rec.captureBytes, median(rec.ratios));
    return true;
}

// The wildcard bind rows: the same load on --quiet with the server bound to
// 127.0.0.1, then to 0.0.0.0, where each datagram brings its destination in a
// control message and each reply takes it back as its source.
struct WildcardRow {
    std::vector<double> bound, wildcard, ratios, boundP99, wildcardP99;
    std::string error;
};

WildcardRow runWildcard(const Config& config, int players) {
    WildcardRow row;
    for (int round = 0; round < config.repeats && row.error.empty(); ++round) {
        const Figures bound = runOnce(config, serverCommand(true), "bound", players, false);
        std::vector<std::string> command = serverCommand(true);
        command[4] = "0.0.0.0";
        const Figures wildcard = runOnce(config, command, "wildcard", players, false);
        if (!bound.error.empty() || !wildcard.error.empty()) {
            row.error = bound.error.empty() ? wildcard.error : bound.error;
            break;
        }
        row.bound.push_back(bound.replies);
        row.wildcard.push_back(wildcard.replies);
        row.boundP99.push_back(bound.p99);
        row.wildcardP99.push_back(wildcard.p99);
        if (bound.replies > 0) row.ratios.push_back(wildcard.replies / bound.replies);
    }
    return row;
}

bool printWildcard(const Config& config) {
    for (const int players : {16, 126}) {
        const WildcardRow w = runWildcard(config, players);
        if (!w.error.empty()) {
            std::printf("wildcard bind: failed: %s\n", w.error.c_str());
            return false;
        }
        std::printf("wildcard bind (%d players, --quiet): %.0f replies/s (p99 %.0f us) bound to 127.0.0.1, %.0f "
                    "(p99 %.0f us) bound to 0.0.0.0: ratio %.3f (median of %zu rounds)\n",
                    players, median(w.bound), median(w.boundP99), median(w.wildcard), median(w.wildcardP99),
                    median(w.ratios), w.ratios.size());
    }
    return true;
}

// The fair play rows: the same load with and without --fair-play (default
// tuning), both with --status so that the checks' refusals are read from
// /metrics after each run. Flat out as the other rows, but the answers are
// checked, so the bots know when they are alive and shoot as in a match (a
// shot every 2 s on average each, a hit right after it on a bot in sight):
// the hit and shot checks run on every one, and honest bots should trip none.
constexpr double FAIR_PLAY_SHOOT_EVERY = 2.0;

struct FairPlayRow {
    int players = 0;
    std::vector<double> off, on, ratios;
    int64_t refused[FAIR_PLAY_CHECK_COUNT] = {};  // with --fair-play, all rounds, by check
    int64_t refusedOff = 0;   // without it: always 0, as nothing is checked
    uint64_t shots = 0, hits = 0;  // with --fair-play, all rounds
    std::string error;
};

// The refusals of each check that the server's /metrics shows; false when it could not be read.
bool readRefusals(uint16_t statusPort, int64_t (&refused)[FAIR_PLAY_CHECK_COUNT]) {
    std::string body;
    if (!fetch(statusPort, "/metrics", &body)) return false;
    for (int i = 0; i < FAIR_PLAY_CHECK_COUNT; ++i) {
        const std::string key =
            std::string("\nskirmish_fair_play_refused_total{check=\"") + FAIR_PLAY_CHECK_NAMES[i] + "\"} ";
        const size_t at = body.find(key);
        refused[i] = at == std::string::npos ? 0 : std::atoll(body.c_str() + at + key.size());
    }
    return true;
}

// One run of the row: a fresh server, the load, the refusals read, the server stopped.
Figures runFairPlayOnce(const Config& config, int players, bool fairPlay, int64_t (&refused)[FAIR_PLAY_CHECK_COUNT],
                        SwarmResult* result) {
    Figures f;
    std::vector<std::string> command = serverCommand(true);
    const uint16_t statusPort = freeTcpPort();
    command.insert(command.end(), {"--status", "127.0.0.1:" + std::to_string(statusPort)});
    if (fairPlay) command.push_back("--fair-play");
    BenchChild child;
    const std::string log = config.dir + "/skirmish-bench-fair-play-" + (fairPlay ? "on-" : "off-") + std::to_string(players) + ".log";
    if (!startBenchChild(&child, command, log, &f.error)) return f;
    SwarmOptions o = loadOptions(config, child.port, players, false);
    o.checkAnswers = true;
    o.shootEverySeconds = FAIR_PLAY_SHOOT_EVERY;
    const int64_t drops = udpReceiveBufferDrops();
    *result = runSwarm(o);
    f = figuresOf(*result, drops);
    // The loop publishes its counters about every 50 ms: a moment for the last ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!readRefusals(statusPort, refused) && f.error.empty()) f.error = "/metrics could not be read";
    stopBenchChild(child);
    return f;
}

FairPlayRow runFairPlay(const Config& config, int players) {
    FairPlayRow row;
    row.players = players;
    for (int round = 0; round < config.repeats && row.error.empty(); ++round) {
        int64_t refusedOff[FAIR_PLAY_CHECK_COUNT] = {}, refusedOn[FAIR_PLAY_CHECK_COUNT] = {};
        SwarmResult offResult, onResult;
        const Figures off = runFairPlayOnce(config, players, false, refusedOff, &offResult);
        const Figures on = runFairPlayOnce(config, players, true, refusedOn, &onResult);
        if (!off.error.empty() || !on.error.empty()) {
            row.error = off.error.empty() ? on.error : off.error;
            break;
        }
        for (int i = 0; i < FAIR_PLAY_CHECK_COUNT; ++i) {
            row.refused[i] += refusedOn[i];
            row.refusedOff += refusedOff[i];
        }
        row.shots += onResult.shots;
        row.hits += onResult.hits;
        row.off.push_back(off.replies);
        row.on.push_back(on.replies);
        if (off.replies > 0) row.ratios.push_back(on.replies / off.replies);
    }
    return row;
}

FairPlayRow runFairPlayRow(const Config& config, int players) {
    try {
        return runFairPlay(config, players);
    } catch (...) {  // a socket for the status port that could not be had
        FairPlayRow row;
        row.players = players;
        row.error = "no free TCP port for the status endpoint could be found";
        return row;
    }
}

bool printFairPlay(const Config& config) {
    bool ok = true;
    for (const int players : {16, 126}) {
        const FairPlayRow f = runFairPlayRow(config, players);
        if (!f.error.empty()) {
            std::printf("\nfair play (%d players): failed: %s\n", players, f.error.c_str());
            ok = false;
            continue;
        }
        std::string refused;
        for (int i = 0; i < FAIR_PLAY_CHECK_COUNT; ++i) {
            refused += std::string(i == 0 ? "" : ", ") + FAIR_PLAY_CHECK_NAMES[i] + " " + std::to_string(f.refused[i]);
        }
        std::printf("\nfair play (%d players, --quiet --status, answers checked, a shot every %.0f s each): %.0f "
                    "replies/s without, %.0f with --fair-play: ratio %.3f (median of %zu rounds; with it %llu shots "
                    "and %llu hits were sent, and refused: %s; without it %lld)\n",
                    players, FAIR_PLAY_SHOOT_EVERY, median(f.off), median(f.on), median(f.ratios), f.ratios.size(),
                    static_cast<unsigned long long>(f.shots), static_cast<unsigned long long>(f.hits),
                    refused.c_str(), static_cast<long long>(f.refusedOff));
        std::fflush(stdout);
    }
    return ok;
}

struct Memory {
    int64_t startKiB = -1, endKiB = -1, peakKiB = -1;
    size_t capReleases = 0;  // "Bullet log full" lines: the players fell behind the shots
    long delivered = 0;      // bullets the probe received
    std::string error;
};

Memory runMemory(const Config& config) {
    Memory m;
    BenchChild child;
    if (!startBenchChild(&child, serverCommand(true), config.dir + "/skirmish-bench-memory.log", &m.error)) return m;
    m.startKiB = residentKiB(child.pid);
    {
        BackgroundSwarm swarm(config, child.port, 16);
        while (swarm.seconds() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Result<Client> shooter = joinedClient(child.port, true);
        Result<Client> probe = joinedClient(child.port, false);
        if (!shooter || !probe) m.error = !shooter ? shooter.error() : probe.error();
        else fire(shooter.value(), probe.value(), config.memoryShots, &m.delivered, &m.error);
        swarm.measure(1);
        m.endKiB = residentKiB(child.pid);
        m.peakKiB = peakResidentKiB(child.pid);
        swarm.finish();
    }
    stopBenchChild(child);
    std::ifstream console(child.consolePath);
    for (std::string line; std::getline(console, line);) m.capReleases += line.find("Bullet log full") != std::string::npos;
    return m;
}

// Prints a row; false when one of its runs failed.
bool printRow(const RowRuns& row, int players, const RowRuns* plain, const RowRuns* batched, const RowRuns* sized) {
    const Figures f = row.shown();
    const char* name = row.name.c_str();
    if (!f.error.empty()) {
        std::printf("| %-27s | %7d | failed: %s |\n", name, players, f.error.c_str());
        return false;
    }
    char vsPlain[16] = "", vsBatched[16] = "", vsSized[16] = "";
    if (plain != nullptr) std::snprintf(vsPlain, sizeof vsPlain, "%.2f", row.ratioTo(*plain));
    if (batched != nullptr) std::snprintf(vsBatched, sizeof vsBatched, "%.2f", row.ratioTo(*batched));
    if (sized != nullptr) std::snprintf(vsSized, sizeof vsSized, "%.2f", row.ratioTo(*sized));
    std::printf("| %-27s | %7d | %10.0f | %7.0f | %7.0f | %11s | %13s | %18s | %5lld | %6llu |\n", name, players,
                f.replies, f.p50, f.p99, vsPlain, vsBatched, vsSized, static_cast<long long>(f.drops),
                static_cast<unsigned long long>(f.lost));
    std::fflush(stdout);
    return true;
}

const char* const BENCH_USAGE =
    "usage: skirmish-bench [--seconds S] [--threads N] [--window N] [--repeats N] [--history-bullets N]\n"
    "                      [--memory-shots N] [--dir DIR] [--players N] [--no-rows] [--limits-only] [--bans-only]\n"
    "                      [--record-only] [--fair-play-only] [--wildcard-only] [--view-only] [--view-seconds S]\n"
    "                      [--history-only] [--features-only] [--density-only] [--core N] [--idle-seconds S]\n"
    "                      [--max-matches N] [--help] [--version]\n"
    "  --seconds S          seconds of play per row, at least 1 (default 4)\n"
    "  --threads N          event loops of the load generator (default 2)\n"
    "  --window N           reports each player keeps in flight (default 4)\n"
    "  --repeats N          rounds of every row; the median is printed (default 3)\n"
    "  --history-bullets N  bullets delivered before the history row's second run (default 1000000)\n"
    "  --memory-shots N     shots fired during the memory row (default 10000000)\n"
    "  --dir DIR            where the consoles written to a file go (default /tmp)\n"
    "  --players N          run the rows at N players only (default 2, 16, 64 and 126)\n"
    "  --no-rows            leave out the table of rows: only the history and memory rows\n"
    "  --limits-only        only the limits row: 16 players with the limits off and on\n"
    "  --bans-only          only the bans row (16 players, with and without 10000 bans)\n"
    "  --record-only        only the record row (16 players, with and without --record)\n"
    "  --fair-play-only     only the fair play rows (16 and 126 players, with and without --fair-play)\n"
    "  --features-only      only the every-feature rows: 16 and 126 players, pinned to one core\n"
    "  --density-only       only the density rows: an idle server, and the matches one core holds\n"
    "  --core N             the core the pinned rows run the server on (default: the highest)\n"
    "  --idle-seconds S     how long the idle row watches the server (default 60)\n"
    "  --max-matches N      the most servers the matches-per-core row puts on the core (default 256)\n"
    "  --wildcard-only      only the wildcard bind rows (16 and 126 players, bound to 127.0.0.1 and to 0.0.0.0)\n"
    "  --view-only          only the view rows (126 and 16 bots at 60 Hz, and beside a shot flood)\n"
    "  --view-seconds S     play of the view rows' full match (default 60)\n"
    "  --history-only       only the history row\n"
    "  --help               print this text\n"
    "  --version            print the version\n";

ViewRowsConfig viewConfig(const Config& config) {
    ViewRowsConfig v;
    v.dir = config.dir;
    v.fullMatchSeconds = config.viewSeconds;
    v.threads = config.threads;
    return v;
}

bool printHistory(const Config& config) {
    const History h = runHistory(config);
    if (!h.error.empty()) {
        std::printf("\nhistory: failed: %s\n", h.error.c_str());
        return false;
    }
    std::printf("history (16 players, --quiet): %.0f replies/s with an empty log, %.0f after %ld bullets were "
                "delivered to everyone (in %.1f s, %.0f shots a second): ratio %.3f; %.1f MiB resident at the end\n",
                h.before, h.after, h.delivered, h.fireSeconds, h.fireSeconds > 0 ? h.delivered / h.fireSeconds : 0.0,
                h.before > 0 ? h.after / h.before : 0.0, static_cast<double>(h.endKiB) / 1024);
    return true;
}

enum class BenchParse { Run, Help, Version, Bad };

BenchParse parse(int argc, char** argv, Config* config) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") return BenchParse::Help;
        if (arg == "--version") return BenchParse::Version;
        if (arg == "--seconds" && hasValue) config->seconds = std::stod(argv[++i]);
        else if (arg == "--threads" && hasValue) config->threads = std::stoi(argv[++i]);
        else if (arg == "--window" && hasValue) config->window = std::stoi(argv[++i]);
        else if (arg == "--repeats" && hasValue) config->repeats = std::stoi(argv[++i]);
        else if (arg == "--history-bullets" && hasValue) config->historyBullets = std::stol(argv[++i]);
        else if (arg == "--memory-shots" && hasValue) config->memoryShots = std::stol(argv[++i]);
        else if (arg == "--dir" && hasValue) config->dir = argv[++i];
        else if (arg == "--no-rows") config->rows = false;
        else if (arg == "--limits-only") config->limitsOnly = true;
        else if (arg == "--bans-only") config->bansOnly = true;
        else if (arg == "--record-only") config->recordOnly = true;
        else if (arg == "--fair-play-only") config->fairPlayOnly = true;
        else if (arg == "--features-only") config->featuresOnly = true;
        else if (arg == "--density-only") config->densityOnly = true;
        else if (arg == "--core" && hasValue) config->pinned.core = std::stoi(argv[++i]);
        else if (arg == "--idle-seconds" && hasValue) config->pinned.idleSeconds = std::stod(argv[++i]);
        else if (arg == "--max-matches" && hasValue) config->pinned.maxMatches = std::stoi(argv[++i]);
        else if (arg == "--players" && hasValue) {
            config->players = {std::stoi(argv[++i])};
            config->playersGiven = true;
        }
        else if (arg == "--wildcard-only") config->wildcardOnly = true;
        else if (arg == "--view-only") config->viewOnly = true;
        else if (arg == "--view-seconds" && hasValue) config->viewSeconds = std::stod(argv[++i]);
        else if (arg == "--history-only") config->historyOnly = true;
        else return BenchParse::Bad;
    }
    const bool valid = config->seconds >= 1 && config->threads >= 1 && config->window >= 1 && config->repeats >= 1 &&
                       config->pinned.idleSeconds >= 1 && config->pinned.maxMatches >= 1;
    config->pinned.seconds = config->seconds;
    config->pinned.repeats = config->repeats;
    config->pinned.threads = config->threads;
    config->pinned.window = config->window;
    config->pinned.dir = config->dir;
    if (config->playersGiven) config->pinned.players = config->players;
    return valid ? BenchParse::Run : BenchParse::Bad;
}

}  // namespace

}  // namespace skirmish

int main(int argc, char** argv) {
    using namespace skirmish;
    Config config;
    switch (parse(argc, argv, &config)) {
        case BenchParse::Help: std::fputs(fitHelpText(BENCH_USAGE).c_str(), stdout); return 0;
        case BenchParse::Version: std::fputs("skirmish-bench " SKIRMISH_VERSION "\n", stdout); return 0;
        case BenchParse::Bad: std::fputs(fitHelpText(BENCH_USAGE).c_str(), stderr); return 2;
        case BenchParse::Run: break;
    }
    netStartup();
    std::printf("skirmish benchmark: %ld cores, loopback, %d load threads, %d reports in flight per player, "
                "median of %d rounds of %.0f s per row\n\n",
                sysconf(_SC_NPROCESSORS_ONLN), config.threads, config.window, config.repeats, config.seconds);
    if (config.limitsOnly) return printLimits(config) ? 0 : 1;
    if (config.bansOnly) return printBans(config) ? 0 : 1;
    if (config.recordOnly) return printRecord(config) ? 0 : 1;
    if (config.fairPlayOnly) return printFairPlay(config) ? 0 : 1;
    if (config.featuresOnly) return printFeatureRows(config.pinned) ? 0 : 1;
    if (config.densityOnly) return printDensityRows(config.pinned) ? 0 : 1;
    if (config.wildcardOnly) return printWildcard(config) ? 0 : 1;
    if (config.viewOnly) return printViewRows(viewConfig(config)) ? 0 : 1;
    if (config.historyOnly) return printHistory(config) ? 0 : 1;
    std::printf("| row                         | players |  replies/s | p50 us  | p99 us  | x plain echo | x batched echo | x echo, reply size | drops | lost   |\n");
    std::printf("|-----------------------------|---------|------------|---------|---------|-------------|---------------|--------------------|-------|--------|\n");
    const std::vector<std::string> plainEcho = {SKIRMISH_ECHO_PATH};
    const std::vector<std::string> batchedEcho = {SKIRMISH_ECHO_PATH, "--batched"};
    bool failed = false;
    for (int players : config.rows ? config.players : std::vector<int>{}) {
        const std::string n = std::to_string(players);
        // The last echo answers with as many bytes as the server's replies in
        // the same round, measured from the console row's file, where they are
        // bigger than the reports.
        RowRuns rows[] = {{"echo, one call per datagram", plainEcho, true, {}},
                          {"echo, batched", batchedEcho, true, {}},
                          {"server --quiet", serverCommand(true), false, {}},
                          {"server, console to a file", serverCommand(false), false, {}},
                          {"", batchedEcho, true, {}}};
        const char* logs[] = {"echo-", "echo-batched-", "quiet-", "console-", "echo-sized-"};
        std::vector<double> sizes;
        for (int round = 0; round < config.repeats; ++round) {
            for (int k = 0; k < 5; ++k) {
                std::vector<std::string> command = rows[k].command;
                if (k == 4) {
                    // Replies no bigger than the report: the batched echo already is that floor.
                    const int size = std::max(REPORT_SIZE, static_cast<int>(std::lround(rows[3].runs.back().replyBytes)));
                    sizes.push_back(size);
                    if (size == REPORT_SIZE) {
                        rows[k].runs.push_back(rows[1].runs.back());
                        continue;
                    }
                    command.insert(command.end(), {"--reply-size", std::to_string(size)});
                }
                rows[k].runs.push_back(runOnce(config, command, logs[k] + n, players, rows[k].echo, k == 3));
            }
        }
        rows[4].name = "echo, batched, " + std::to_string(static_cast<int>(median(sizes))) + " bytes";
        failed |= !printRow(rows[0], players, nullptr, nullptr, &rows[4]);
        failed |= !printRow(rows[1], players, &rows[0], nullptr, &rows[4]);
        failed |= !printRow(rows[4], players, &rows[0], &rows[1], nullptr);
        failed |= !printRow(rows[2], players, &rows[0], &rows[1], &rows[4]);
        failed |= !printRow(rows[3], players, &rows[0], &rows[1], &rows[4]);
    }

    const StatusRow st = runStatus(config);
    if (!st.error.empty()) {
        std::printf("\nstatus: failed: %s\n", st.error.c_str());
        failed = true;
    } else {
        std::printf("\nstatus (16 players, --quiet): %.0f replies/s without, %.0f with --status, /metrics scraped "
                    "every second (%ld scrapes) and /events open (%ld bytes read): ratio %.3f\n",
                    median(st.without), median(st.with), st.scrapes, st.eventBytes, median(st.ratios));
    }

    failed |= !printLimits(config);
    failed |= !printBans(config);
    failed |= !printRecord(config);
    failed |= !printFairPlay(config);
    failed |= !printViewRows(viewConfig(config));
    failed |= !printHistory(config);

    const Memory m = runMemory(config);
    if (!m.error.empty()) {
        std::printf("memory: failed: %s\n", m.error.c_str());
        failed = true;
    } else {
        std::printf("memory (--quiet): %.1f MiB resident at start, %.1f MiB after %ld shots while 16 players "
                    "kept reporting (peak %.1f MiB; the probe received %ld; bullet log cap reached %zu times)\n",
                    static_cast<double>(m.startKiB) / 1024, static_cast<double>(m.endKiB) / 1024, config.memoryShots,
                    static_cast<double>(m.peakKiB) / 1024, m.delivered, m.capReleases);
    }
    return failed ? 1 : 0;
}
