/*
 * Starts a fresh server process for each row, puts load on it and prints what the players saw,
 * with a yes or NO against a bound. The two match rows let the swarm play and measure, then
 * compare its percentiles with limits that depend on the number of bots. The flood row drives its
 * own sockets: a background thread fires shots while the main thread makes a mover and an observer
 * report in turn. A missed bound changes just the printed verdict; the boolean that travels up to
 * the caller tells whether the rows could run.
 */
#include "bench/view_rows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "client/client.h"
#include "platform/platform.h"
#include "protocol/requests.h"
#include "swarm/swarm.h"
#include "testkit/child_process.h"

namespace skirmish {

namespace {

// Port 0 lets the system pick a free port, so rows never collide with a server already running.
// The callers take a returned 0 as failure and print the text left in error.
uint16_t startQuietServer(ServerProcess* server, const std::vector<std::string>& extra, const std::string& log,
                          std::string* error) {
    std::vector<std::string> words = {SKIRMISH_SERVER_PATH, "--port", "0", "--bind", "127.0.0.1", "--quiet"};
    words.insert(words.end(), extra.begin(), extra.end());
    return startWithConsoleFile(server, words, log, error);
}

void stop(ServerProcess& server) {
    stopServer(server, SIGINT);
    killServer(server);
}

// A match of bots on a timer, every answer checked, a settle period at the end.
SwarmResult playMatch(uint16_t port, int bots, double seconds, int threads) {
    SwarmOptions o;
    o.serverPort = port;
    o.bots = bots;
    o.rateHz = 60;
    o.durationSeconds = seconds;
    o.shootEverySeconds = 1;
    o.settleSeconds = 1;
    // No more event loops than bots, so that no loop is left without one.
    o.threads = std::min(threads, bots);
    return runSwarm(o);
}

const char* met(bool yes) { return yes ? "yes" : "NO"; }

// Returns false when the server did not start or the swarm reported an error; a row that misses
// its target still returns true.
bool printMatchRow(const ViewRowsConfig& config, int bots, double seconds) {
    ServerProcess server;
    std::string error;
    const uint16_t port =
        startQuietServer(&server, {}, config.dir + "/skirmish-bench-view-" + std::to_string(bots) + ".log", &error);
    if (port == 0) {
        std::printf("view, %d bots: failed: %s\n", bots, error.c_str());
        return false;
    }
    const SwarmResult r = playMatch(port, bots, seconds, config.threads);
    stop(server);
    if (!r.error.empty()) {
        std::printf("view, %d bots: failed: %s\n", bots, r.error.c_str());
        return false;
    }
    const double rttP99Ms = r.roundTripP99Us / 1000;
    char target[160];
    bool ok = false;
    if (bots == 126) {
        // Missing counts only bullets some bot received: with none received at all it proves nothing.
        ok = r.bulletsSeen > 0 && r.bulletsMissing == 0 && r.bulletDelayP99Ms <= 100 &&
             r.viewAgeP99Ms <= 2 * r.viewFloorMs;
        std::snprintf(target, sizeof target,
                      "bullets received, missing 0, bullet p99 <= 100 ms, view p99 <= %.0f ms (twice the floor)",
                      2 * r.viewFloorMs);
    } else {
        // Two frames at 60 Hz are 33.3 ms; with a round trip p99 of 1.5 ms the bound is 34.8 ms.
        const double bound = 2 * 1000.0 / 60 + rttP99Ms;
        ok = r.viewAgeP99Ms <= bound;
        std::snprintf(target, sizeof target, "view p99 <= %.1f ms (two frames + rtt p99)", bound);
    }
    std::printf("| %3d bots, 60 Hz, %2.0f s | %6.1f | %6.1f | %6.1f | %d, %5.1f ms | %llu of %llu | %6.1f | %6.1f | %llu "
                "| %.2f | %llu | %s: %s |\n",
                bots, seconds, r.viewAgeP50Ms, r.viewAgeP99Ms, r.viewAgeMaxMs, r.viewFloorReplies, r.viewFloorMs,
                static_cast<unsigned long long>(r.bulletsSeen), static_cast<unsigned long long>(r.shots),
                r.bulletDelayP50Ms, r.bulletDelayP99Ms, static_cast<unsigned long long>(r.bulletsMissing), rttP99Ms,
                static_cast<unsigned long long>(r.violations.total()), target, met(ok));
    // Pushes the row out now, since the next one may play for many seconds and a redirected stdout
    // is buffered.
    std::fflush(stdout);
    return true;
}

// Ten players on hosts of their own (127.0.0.2 on), each shooting at the
// public server's cap, beside a mover and an observer in lock step at 30 Hz:
// the mover reports, then the observer, whose reply must carry the mover.
bool printFloodRow(const ViewRowsConfig& config) {
    ServerProcess server;
    std::string error;
    const uint16_t port = startQuietServer(&server, {"--public"}, config.dir + "/skirmish-bench-view-flood.log", &error);
    if (port == 0) {
        std::printf("view, shot flood: failed: %s\n", error.c_str());
        return false;
    }
    const Address serverAddress = Address::v4(LOOPBACK_IP, port);
    constexpr int SHOOTERS = 10;
    struct Shooter {
        UdpSocket socket;
        int id = 0;
    };
    std::vector<Shooter> shooters(SHOOTERS);
    for (int i = 0; i < SHOOTERS && error.empty(); ++i) {
        Shooter& s = shooters[static_cast<size_t>(i)];
        const Address host = Address::v4(LOOPBACK_IP + 1 + static_cast<uint32_t>(i), 0);
        if (!udpOpen(&s.socket) || !udpBind(s.socket, host)) {
            error = "shooter " + std::to_string(i + 1) + ": no socket on its host";
            break;
        }
        const RequestBytes join = encodeJoin();
        // An id of 0 means no usable answer yet, so the join is sent again, five times at most.
        // JOIN_FULL also ends the loop, being nonzero, and is sorted out from real ids just below.
        for (int attempt = 0; attempt < 5 && s.id == 0; ++attempt) {
            udpSend(s.socket, join.bytes, join.length, serverAddress);
            uint8_t answer[RECV_BUFFER_SIZE];
            Address from;
            if (udpReceive(s.socket, answer, sizeof answer, &from, 500) == 1) s.id = answer[0];
        }
        if (s.id == 0 || s.id == JOIN_FULL) error = "shooter " + std::to_string(i + 1) + " could not join";
        const RequestBytes respawn = encodeRespawn(static_cast<int8_t>(s.id), 0);
        udpSend(s.socket, respawn.bytes, respawn.length, serverAddress);
    }
    Result<Client> mover = Client::open("127.0.0.1", port);
    Result<Client> observer = Client::open("127.0.0.1", port);
    int moverId = 0;
    // The id stays 0 unless both clients opened and both joined. As the server hands out ids from
    // 1, the one test for 0 below covers every one of these failures.
    if (error.empty() && mover && observer) {
        const Result<int> joined = mover->join();
        if (joined && observer->join()) moverId = *joined;
    }
    if (error.empty() && moverId == 0) error = "mover or observer could not join";
    uint64_t shots = 0, replies = 0, withMover = 0, lostReplies = 0, bullets = 0, most = 0;
    if (error.empty()) {
        mover->respawn(0);
        observer->respawn(0);
        // The flag is atomic because both threads use it at once. The shot count can be a plain
        // integer: the shooting thread alone touches it until the join, and the main thread reads
        // it after.
        std::atomic<bool> done{false};
        // Each shooter at the cap: one shot every 50 ms is 20 a second.
        std::thread shooting([&] {
            auto next = std::chrono::steady_clock::now();
            while (!done) {
                for (const Shooter& s : shooters) {
                    const RequestBytes shot = encodeShot(static_cast<int8_t>(s.id), static_cast<float>(shots), 0, 0);
                    if (udpSend(s.socket, shot.bytes, shot.length, serverAddress)) ++shots;
                }
                // Stepping a fixed schedule, instead of sleeping 50 ms after each pass, keeps the
                // sending time from lowering the rate: ten shooters at 20 a second make about 200
                // shots a second.
                next += std::chrono::milliseconds(50);
                std::this_thread::sleep_until(next);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        for (int frame = 0; std::chrono::steady_clock::now() - start < std::chrono::duration<double>(config.floodSeconds);
             ++frame) {
            (void)mover->report('m', static_cast<float>(frame % 100), 0, 0);
            // The mover's call above has already waited for its answer or timed out, so the two
            // reports never overlap.
            const Result<Update> seen = observer->report('o', 50, 0, 0);
            // Any failed report counts as lost and stays out of the replies, so the mover's share
            // is taken over received replies alone.
            if (!seen) {
                ++lostReplies;
            } else if (frame > 0) {  // the first reply shows the match as it stood
                ++replies;
                withMover += std::any_of(seen->players.begin(), seen->players.end(),
                                         [&](const PlayerEntry& p) { return p.id == moverId; });
                bullets += seen->bullets.size();
                most = std::max<uint64_t>(most, seen->bullets.size());
            }
            // A frame is 33333 microseconds. After a 500 ms time-out the schedule is about 15
            // frames behind, and the next frames run without a pause until they catch up.
            next += std::chrono::microseconds(1000000 / 30);
            std::this_thread::sleep_until(next);
        }
        // Must come before the join, which would otherwise wait forever; the thread sees it after
        // its current sleep.
        done = true;
        shooting.join();
    }
    for (Shooter& s : shooters) udpClose(s.socket);
    stop(server);
    if (!error.empty()) {
        std::printf("view, shot flood: failed: %s\n", error.c_str());
        return false;
    }
    // With no replies at all, 0 of 0 would look like a full score, so the verdict also asks for at
    // least one; the average per reply has the same guard against dividing by zero.
    std::printf("\nview beside a shot flood (--public, %d shooters on 127.0.0.2 to 127.0.0.%d at 20 shots a second, "
                "%.0f s): the mover in %llu of the observer's %llu replies (%s), %llu replies lost; %llu shots sent, "
                "%llu bullets received, %.1f a reply, at most %llu\n",
                SHOOTERS, 1 + SHOOTERS, config.floodSeconds, static_cast<unsigned long long>(withMover),
                static_cast<unsigned long long>(replies), met(withMover == replies && replies > 0),
                static_cast<unsigned long long>(lostReplies), static_cast<unsigned long long>(shots),
                static_cast<unsigned long long>(bullets), replies > 0 ? static_cast<double>(bullets) / replies : 0.0,
                static_cast<unsigned long long>(most));
    std::fflush(stdout);
    return true;
}

}  // namespace

bool printViewRows(const ViewRowsConfig& config) {
    std::printf("\n| view row | age p50 ms | age p99 ms | age max ms | floor | shots received by some bot | "
                "bullet p50 ms | bullet p99 ms | bullets missing | rtt p99 ms | violations | target |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // The &= below does not short-circuit, so the later rows still run after one has failed.
    bool ok = printMatchRow(config, 126, config.fullMatchSeconds);
    ok &= printMatchRow(config, 16, config.smallMatchSeconds);
    ok &= printFloodRow(config);
    return ok;
}

}  // namespace skirmish
