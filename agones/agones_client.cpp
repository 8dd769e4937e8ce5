/*
 * Reports the game server's state to the Agones SDK server from one background thread. start()
 * launches run(), which repeats POST /ready until it is answered, calls tick() once per health
 * interval until stop() raises stopping_, then sends POST /shutdown. Requests go through call(),
 * which reduces the outcome to a bool and logs the start and the end of a failure streak. mutex_
 * and wake_ serve stopping_ alone; failing_ needs no lock because only the client thread touches
 * it.
 */
#include "agones/agones_client.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include <boost/json.hpp>

#include "agones/sdk_http.h"

namespace skirmish {

// A string_view need not end in a zero byte, so the length is passed as the precision.
void logToStderr(LogLevel, const char*, std::initializer_list<LogField>, std::string_view plain) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(plain.size()), plain.data());
}

AgonesClient::AgonesClient(AgonesOptions options, const GameLoopVitals& vitals, AgonesLog log)
    : options_(std::move(options)), vitals_(vitals), log_(std::move(log)) {}

AgonesClient::~AgonesClient() { stop(); }

void AgonesClient::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void AgonesClient::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so that a waiter which has just found stopping_ false cannot miss
        // the notification that follows.
        stopping_ = true;
    }
    wake_.notify_all();
    // A request in progress is not interrupted: the join waits for it, and then for /shutdown. The
    // joinable() test lets the destructor run after an explicit stop().
    if (thread_.joinable()) thread_.join();
}

bool AgonesClient::stopRequestedWithin(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns the predicate's value: true at once if a stop is already pending, false when the
    // wait runs out. A spurious wake-up just goes on waiting.
    return wake_.wait_for(lock, wait, [this] { return stopping_; });
}

void AgonesClient::run() {
    // Nothing may leave this thread: a failure here must not end the match.
    try {
        if (!sendReady()) return;
        // The baseline is read after /ready, so the first ping already requires the loop to have
        // moved during the first interval.
        uint64_t lastBeat = vitals_.heartbeat.load(std::memory_order_relaxed);
        int lastPlayers = -1;  // so that the first count is reported
        while (!stopRequestedWithin(options_.healthInterval)) tick(&lastBeat, &lastPlayers);
        call("POST", "/shutdown", "{}");
    } catch (const std::exception& e) {
        log_(LogLevel::Error, "agones_stopped", {{"error", e.what()}},
             std::string("agones: client thread stopped: ") + e.what());
    }
}

bool AgonesClient::sendReady() {
    std::chrono::milliseconds wait = options_.readyFirstWait;
    for (int attempt = 1; attempt <= options_.readyTries; ++attempt) {
        if (call("POST", "/ready", "{}")) return true;
        if (stopRequestedWithin(wait)) return false;
        // With the defaults the waits are 100, 200, 400, 800 and 1600 ms, then 2000 ms each;
        // stop() cuts short the one in progress.
        wait = std::min(wait * 2, options_.readyLastWait);
    }
    log_(LogLevel::Error, "agones_unready", {{"call", "POST /ready"}, {"tries", options_.readyTries}},
         "agones: gave up on POST /ready after " + std::to_string(options_.readyTries) +
             " tries: the game server stays unready");
    return false;
}

void AgonesClient::tick(uint64_t* lastBeat, int* lastPlayers) {
    // A loop that has not moved since the last ping gets no health ping, so
    // that the SDK server marks the game server Unhealthy.
    const uint64_t beat = vitals_.heartbeat.load(std::memory_order_relaxed);
    // Shares the map with call(), whose keys hold a method, a space and a target, so "heartbeat"
    // cannot collide with them.
    int& stuck = failing_["heartbeat"];
    if (beat != *lastBeat) {
        if (stuck > 0) {
            log_(LogLevel::Info, "agones_heartbeat_moves", {{"stuck_intervals", stuck}},
                 "agones: game loop moves again after " + std::to_string(stuck) + " stuck health intervals");
        }
        stuck = 0;
        *lastBeat = beat;
        call("POST", "/health", "{}");
    } else if (stuck++ == 0) {
        // Later still intervals only raise the count: after three of them, the recovery line
        // reports 3.
        log_(LogLevel::Error, "agones_heartbeat_stuck", {{"heartbeat", static_cast<int64_t>(beat)}},
             "agones: game loop heartbeat stuck at " + std::to_string(beat) + ": health pings withheld");
    }
    const int players = vitals_.players.load(std::memory_order_relaxed);
    if (players != *lastPlayers) {
        const boost::json::object label{{"key", "players"}, {"value", std::to_string(players)}};
        // The count is remembered only on success, so a failed update is sent again at the next
        // tick even if the number stays the same.
        if (call("PUT", "/metadata/label", boost::json::serialize(label))) *lastPlayers = players;
    }
}

bool AgonesClient::call(const char* method, const std::string& target, const std::string& body) {
    const HttpOutcome outcome =
        httpExchange(options_.host, options_.port, method, target, body, options_.requestTimeout);
    const std::string what = std::string(method) + " " + target;
    // Keyed by method and target, so a failing label update does not hide the first failure of
    // /health.
    int& failures = failing_[what];
    if (outcome.ok()) {
        if (failures > 0) {
            log_(LogLevel::Info, "agones_call_recovered", {{"call", what}, {"failures", failures}},
                 "agones: " + what + " answered after " + std::to_string(failures) + " failures");
        }
        failures = 0;
        return true;
    }
    // One line when a call starts failing, not one per retry.
    if (failures++ == 0) {
        const std::string where = options_.host + ":" + std::to_string(options_.port);
        // The SDK server's words, shown so that they cannot pass for ours.
        const std::string body = printableText(outcome.body, 200);
        const std::string plain = "agones: " + what + " to " + where + " " +
                                  (outcome.answered ? "answered " + std::to_string(outcome.status) + ": " + body
                                                    : outcome.error);
        if (outcome.answered) {
            log_(LogLevel::Error, "agones_call_failed",
                 {{"call", what}, {"sdk", where}, {"status", outcome.status}, {"body", body}}, plain);
        } else {
            log_(LogLevel::Error, "agones_call_failed", {{"call", what}, {"sdk", where}, {"error", outcome.error}},
                 plain);
        }
    }
    return false;
}

}  // namespace skirmish
