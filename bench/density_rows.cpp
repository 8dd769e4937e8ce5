// The density rows: what one core holds. An idle server (no players, the
// status endpoint and the admin API on) is watched for its wake-ups and CPU
// time; then K servers share one pinned core, each with 16 players at 60 Hz
// from the load generator on the other cores, for the largest K at which
// every match loses no reply and keeps its round trip p99 under 5 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "bench/bench_support.h"
#include "bench/pinned_rows.h"

namespace skirmish {

namespace {

// Measures what an idle server costs, then searches for the number of matches one pinned core can
// carry. printDensityRows first moves the calling thread off the core under test, so the load
// threads started later stay off it too. Both rows then start their servers through
// startPinnedChild and print as they go. The idle row subtracts two per-thread kernel readings;
// the matches row runs one trial after another, each with fresh servers and swarms, and picks the
// next K by the last verdict.
constexpr int MATCH_PLAYERS = 16;
constexpr double MATCH_RATE_HZ = 60;
constexpr double MATCH_P99_LIMIT_US = 5000;

struct Totals {
    uint64_t runNs = 0, wakeUps = 0, preempted = 0;
};

Totals totalsOf(const std::vector<ThreadCpu>& threads) {
    Totals t;
    for (const ThreadCpu& thread : threads) {
        t.runNs += thread.runNs;
        t.wakeUps += thread.voluntarySwitches;
        t.preempted += thread.involuntarySwitches;
    }
    return t;
}

bool printIdle(const PinnedRowOptions& options, const CoreSplit& split) {
    const std::string token = options.dir + "/skirmish-bench-idle-token";
    // The temporary stream closes at the end of this statement, so the token is written out before
    // the server that reads it is started.
    std::ofstream(token) << "bench-admin-token-0123456789abcdef\n";
    const uint16_t statusPort = freeTcpPort();
    const std::vector<std::string> command = {SKIRMISH_SERVER_PATH, "--port", "0", "--bind", "127.0.0.1", "--quiet",
                                              "--status", "127.0.0.1:" + std::to_string(statusPort),
                                              "--admin", "127.0.0.1:0", "--admin-token-file", token};
    BenchChild child;
    std::string error;
    if (!startPinnedChild(&child, split, command, options.dir + "/skirmish-bench-idle.log", &error)) {
        std::printf("idle: failed: %s\n", error.c_str());
        return false;
    }
    StderrDrain drain(child.process.errFd);
    std::string body;
    const bool answered = fetch(statusPort, "/healthz", &body);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past its start-up
    const std::vector<ThreadCpu> before = threadCpu(child.pid);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idleSeconds));
    const std::vector<ThreadCpu> after = threadCpu(child.pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    stopBenchChild(child);
    if (!answered || after.empty()) {
        std::printf("idle: failed: %s\n", answered ? "the server went away" : "/healthz did not answer");
        return false;
    }
    const Totals a = totalsOf(after), b = totalsOf(before);
    // Scaled by the measured time, not the requested one: 5,000,000 ns run in 10 s is 5 ms, times
    // 60 / 10, so 30 ms of CPU time a minute.
    std::printf("idle (no players, --status and --admin, pinned to core %d, %zu threads, watched %.0f s): "
                "%.1f wake-ups a second (and %.1f preemptions), %.1f ms of CPU time a minute\n",
                split.core, after.size(), seconds, static_cast<double>(a.wakeUps - b.wakeUps) / seconds,
                static_cast<double>(a.preempted - b.preempted) / seconds,
                static_cast<double>(a.runNs - b.runNs) / 1e6 * 60.0 / seconds);
    for (const ThreadCpu& t : after) {
        const auto was = std::find_if(before.begin(), before.end(), [&t](const ThreadCpu& x) { return x.tid == t.tid; });
        // A thread born during the watch has no earlier reading to subtract, so it gets no line of
        // its own, though its counts are in the totals above.
        if (was == before.end()) continue;
        std::printf("  - thread %s%s: %.1f wake-ups a second, %.2f ms of CPU a minute\n", t.name.c_str(),
                    t.tid == child.pid ? " (the loop)" : "",
                    static_cast<double>(t.voluntarySwitches - was->voluntarySwitches) / seconds,
                    static_cast<double>(t.runNs - was->runNs) / 1e6 * 60.0 / seconds);
    }
    return true;
}

struct Density {
    bool held = false;
    double worstP99 = 0;
    uint64_t lost = 0;
    double replies = 0;  // every match's replies/s together
    std::string error;
};

// K servers on the core, each played by its own swarm at once.
Density tryMatches(const PinnedRowOptions& options, const CoreSplit& split, int k) {
    Density d;
    std::vector<std::unique_ptr<BenchChild>> children;
    for (int i = 0; i < k && d.error.empty(); ++i) {
        children.push_back(std::make_unique<BenchChild>());
        const std::vector<std::string> command = {SKIRMISH_SERVER_PATH, "--port", "0", "--bind", "127.0.0.1",
                                                  "--quiet"};
        if (!startPinnedChild(children.back().get(), split, command,
                              options.dir + "/skirmish-bench-density-" + std::to_string(i) + ".log", &d.error)) {
            // A child that failed to start is dropped, so the stop loop below sees just the
            // started ones; the error also ends this loop and skips the load.
            children.pop_back();
        }
    }
    // Sized before the threads start and not resized while they run: each swarm writes its own
    // element, so no lock is needed.
    std::vector<SwarmResult> results(children.size());
    if (d.error.empty()) {
        std::vector<std::thread> swarms;
        for (size_t i = 0; i < children.size(); ++i) {
            SwarmOptions o;
            o.serverPort = children[i]->port;
            o.bots = MATCH_PLAYERS;
            o.rateHz = MATCH_RATE_HZ;
            o.durationSeconds = options.seconds;
            o.shootEverySeconds = 0;
            o.threads = 1;
            o.checkAnswers = false;
            swarms.emplace_back([&results, i, o] { results[i] = runSwarm(o); });
        }
        for (std::thread& swarm : swarms) swarm.join();
    }
    for (auto& child : children) stopBenchChild(*child);
    d.held = d.error.empty();
    for (const SwarmResult& r : results) {
        if (!r.error.empty() && d.error.empty()) d.error = r.error;
        d.worstP99 = std::max(d.worstP99, r.roundTripP99Us);
        d.lost += r.lost;
        d.replies += r.repliesPerSecond;
        // One bad match fails the whole try. Asking for replies above zero keeps a silent server,
        // which might show no loss and a p99 of 0, from counting as held. The limit is exclusive:
        // a p99 of exactly 5000 us does not hold.
        d.held = d.held && r.error.empty() && r.lost == 0 && r.replies > 0 && r.roundTripP99Us < MATCH_P99_LIMIT_US;
    }
    std::printf("  - %d matches: %s (worst p99 %.0f us, %llu replies lost, %.0f replies/s in all)%s%s\n", k,
                d.held ? "held" : "not held", d.worstP99, static_cast<unsigned long long>(d.lost), d.replies,
                d.error.empty() ? "" : ": ", d.error.c_str());
    std::fflush(stdout);
    return d;
}

bool printMatchesPerCore(const PinnedRowOptions& options, const CoreSplit& split) {
    std::printf("\nmatches per core (servers --quiet pinned to core %d, each %d players at %.0f Hz, %.0f s a try; held: "
                "no reply lost and every match's round trip p99 under %.0f us):\n",
                split.core, MATCH_PLAYERS, MATCH_RATE_HZ, options.seconds, MATCH_P99_LIMIT_US);
    // Doubling to the first K that does not hold, then halving the gap.
    int held = 0, failed = 0;
    for (int k = 1; k <= options.maxMatches; k *= 2) {
        const Density d = tryMatches(options, split, k);
        if (!d.held) {
            failed = k;
            break;
        }
        held = k;
    }
    if (failed == 0 && held < options.maxMatches) {
        // Reached when every doubled K held but the cap is no power of two. With a cap of 12, K =
        // 1, 2, 4 and 8 hold, then 12 is tried: if it holds, failed stays 13 and the gap of 1
        // skips the halving; if not, failed becomes 12 and the halving works between 8 and 12.
        failed = options.maxMatches + 1;  // the cap itself is still to try
        const Density d = tryMatches(options, split, options.maxMatches);
        if (d.held) held = options.maxMatches;
        else failed = options.maxMatches;
    }
    // held is the largest K that held and failed the smallest that did not, so the gap shrinks
    // until they are neighbours. With held 4 and failed 8 it tries 6, then 7 if 6 held or 5 if
    // not. A failed of 0 means the cap itself held in the doubling.
    while (failed != 0 && failed - held > 1 && failed <= options.maxMatches) {
        const int k = held + (failed - held) / 2;
        if (tryMatches(options, split, k).held) held = k;
        else failed = k;
    }
    if (held == 0) {
        std::printf("matches per core: not even one match held\n");
        return false;
    }
    std::printf("matches per core: %d%s\n", held, held == options.maxMatches ? " (the most tried)" : "");
    return true;
}

}  // namespace

bool printDensityRows(const PinnedRowOptions& options) {
    CoreSplit split;
    if (!leaveCoreUnderTest(options.core, "density", &split)) return false;
    const bool idle = printIdle(options, split);
    // The matches come first in this expression so that a failed idle row does not skip them, yet
    // still makes the result false.
    return printMatchesPerCore(options, split) && idle;
}

}  // namespace skirmish
