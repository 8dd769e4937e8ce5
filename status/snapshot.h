#pragma once
// What the HTTP side knows of a match: a copy the game loop publishes, never
// a view into the loop's own records.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/shown_value.h"
#include "protocol/counters.h"
#include "results/results.h"

namespace skirmish {

// Upper bounds, in seconds, of the buckets of the loop's handling time per
// batch of datagrams; a last bucket (+Inf) takes the rest.
constexpr int HANDLING_BUCKET_COUNT = 10;
constexpr std::array<double, HANDLING_BUCKET_COUNT> HANDLING_BUCKET_BOUNDS = {
    0.000005, 0.00001, 0.000025, 0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.01};

struct HandlingHistogram {
    std::array<uint64_t, HANDLING_BUCKET_COUNT + 1> counts{};  // per bucket, not cumulative; last is +Inf
    double sumSeconds = 0.0;
    uint64_t batches = 0;
};

// One player as the page and /status show it.
struct PlayerView {
    int id = 0;
    char state = '?';        // the last state character; meaningless while dead
    bool alive = false;
    int health = 0;
    int score = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    double heardSecondsAgo = 0.0;  // as of the snapshot
    std::string owner;             // "a.b.c.d:port", or empty when no one owns it yet
    uint32_t fairPlayRefused = 0;  // its requests the fair-play checks refused; shown with the owner
};

// A shot fired shortly before the snapshot: the page draws it as a fading mark.
struct RecentShot {
    int shooter = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    double secondsAgo = 0.0;
};

// The server as started: what it is, where it listens, and its options.
struct ServerFacts {
    std::string version;
    std::string udpAddress;  // "0.0.0.0"
    unsigned udpPort = 0;    // the port bound
    double startTimeUnixSeconds = 0.0;  // wall clock at start-up
    // Every option in force as the operator set it, typed; the token shows
    // only whether one is set.
    std::vector<NamedValue> options;
};

struct Snapshot {
    uint64_t sequence = 0;              // grows by one per publication
    double uptimeSeconds = 0.0;         // at the snapshot
    ServerFacts server;
    Counters counters;
    std::vector<PlayerView> players;    // ascending id
    int playerCapacity = 0;
    uint64_t liveBullets = 0;           // in the bullet log
    std::vector<RecentShot> recentShots;  // newest last
    HandlingHistogram handling;
    uint64_t eventLogDropped = 0;       // event log lines standard error did not take in time
    // Once the match has ended by itself: why ("time", "empty") and its results.
    std::string endReason;
    std::vector<PlayerResult> results;
    // With --agones: the GameServer's state as last seen (empty before the
    // watch first answered) and the id of the match it was allocated for.
    bool agones = false;
    std::string agonesState;
    std::string matchId;
};

}  // namespace skirmish
