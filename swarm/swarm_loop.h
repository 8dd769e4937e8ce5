#pragma once
// One event loop of the swarm: a share of the bots, their sockets waited on
// together, from the start of play until the last answers are in.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "swarm/bot.h"
#include "swarm/swarm_counters.h"
#include "swarm/swarm_roster.h"

namespace skirmish {

// Where the loops hand their figures to the thread that reports progress.
struct LoopHandover {
    std::mutex mutex;
    std::condition_variable changed;
    SwarmCounters counters;  // gathered since the reporter last took them
    std::string error;       // the first socket failure of any loop
    int finished = 0;        // loops that have ended
};

struct LoopPlan {
    PlayRules rules;
    Instant end;       // play stops (or, with a settle period, the shots and respawns stop)
    // After the end (or the stop) the bots stand still and keep reporting this
    // long, so that what the server still owes them arrives; then no new reports.
    SwarmClock::duration settle{0};
    Instant drainEnd;  // answers still awaited then are lost
    bool quitAtEnd = false;
    const std::atomic<bool>* stop = nullptr;  // play ends early once it reads true
    const std::atomic<bool>* hold = nullptr;  // the bots stand still once it reads true
};

constexpr auto HANDOVER_EVERY = std::chrono::milliseconds(100);

// Drives the bots, handing over figures every HANDOVER_EVERY from the start of
// play and at the end.
void runBotLoop(const std::vector<Bot*>& bots, const LoopPlan& plan, SwarmRoster& roster, LoopHandover& handover);

}  // namespace skirmish
