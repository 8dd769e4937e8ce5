#pragma once
// What the rules act on: the game state, the console lines they print and the
// counters they add to. The host owns one for the whole run; tests and fuzzers
// make their own.
#include <array>
#include <deque>

#include "log/event_log.h"
#include "protocol/console.h"
#include "protocol/counters.h"
#include "protocol/fair_play.h"
#include "results/results.h"
#include "state/game.h"

namespace skirmish {

// The addresses refused most since the last refusal summary: a few tallies,
// so a flood from many addresses costs no memory.
struct RefusalTally {
    static constexpr int SLOTS = 16;
    std::array<Address, SLOTS> senders;
    std::array<uint64_t, SLOTS> counts{};
    int used = 0;
    uint64_t others = 0;  // refusals of senders that found no free tally

    void add(const Address& sender);
};

// What a public server holds each player and each host to; all off (0) by
// default, which is the LAN server.
struct PlayerLimits {
    int maxPlayersPerHost = 0;  // ids one host may hold; also lets a join take a record nobody owns
    int maxShotsPerSecond = 0;  // per player
    Timestamp ticksPerSecond = 1;
    // Once a player has reported, pings count as hearing from it for at most
    // this long after its last report, shot, hit or respawn; 0: pings always do.
    Timestamp pingKeepsAliveTicks = 0;
};

struct Match {
    Game game;
    PlayerLimits limits;
    FairPlayRules fairPlay;
    FairPlayLedger fairPlayLedger;
    Console console;
    Counters counters;
    EventLog log;
    RefusalTally refusedSenders;
    std::deque<PlayerResult> departed;  // results of players that left, for the match's end

    Match() = default;
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;
    ~Match() { releaseGame(game); }
};

// A refused request: its cause, its name and sender (for a Rejected line and
// the refusals event's busiest senders) and, for a fair-play check, the player
// it is held against and when.
struct Refused {
    Refusal cause;
    const char* request = "";
    Address from{};
    PlayerId blamed = 0;
    Timestamp now = 0;
};

// Does what the cause's row says: counts it, names the sender among the
// busiest, prints the Rejected line (the console may hold it back) with why;
// for a check held against a player, tells the event log at most once a second
// per player (what it tried, and how many were refused since the last line)
// and marks the player to be kicked once its refusals call for it.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void refuse(Match& match, const Refused& refused, const char* whyFormat, ...);

}  // namespace skirmish
