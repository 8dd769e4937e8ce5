#pragma once
// The figures one event loop gathers; loops hand them over in pieces and the
// pieces add up to the run's totals.
#include <cstdint>

#include "swarm/latency_histogram.h"
#include "swarm/violations.h"

namespace skirmish {

struct SwarmCounters {
    uint64_t reportsSent = 0;
    uint64_t replies = 0;       // answers matched to a report in flight
    uint64_t roundTripsLeftOut = 0;  // replies matched, but too ambiguously to time
    uint64_t lost = 0;          // reports with no answer within the loss timeout
    uint64_t lateReplies = 0;   // answers that came when none was awaited
    uint64_t sendFailures = 0;  // requests the socket refused to send
    uint64_t shots = 0;
    uint64_t hits = 0;
    uint64_t respawns = 0;
    uint64_t deaths = 0;
    uint64_t kills = 0;  // rises of the bots' scores
    uint64_t cheatDatagrams = 0;  // sent by the cheating bot to cheat (cheat.h)
    LatencyHistogram roundTrips;
    // For each player entry a bot received, how old its news was: received
    // minus the latest send of that position and state by its owner bot.
    LatencyHistogram viewAges;
    uint64_t viewUndated = 0;  // entries of bots no report of which matched
    // For each bullet entry of a bot's shot: received minus the shot's send.
    LatencyHistogram bulletDelays;
    Violations violations;

    void merge(const SwarmCounters& other);
    void clear() { *this = SwarmCounters{}; }
};

}  // namespace skirmish
