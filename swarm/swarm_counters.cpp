/*
 * Adds one piece of figures into a running total and leaves the source as it was, so the caller
 * must clear it before gathering more or the same counts go in twice.
 */
#include "swarm/swarm_counters.h"

namespace skirmish {

// Each field needs its own line here: one left out is lost without a sign once handOver clears the
// piece.
void SwarmCounters::merge(const SwarmCounters& other) {
    reportsSent += other.reportsSent;
    replies += other.replies;
    roundTripsLeftOut += other.roundTripsLeftOut;
    lost += other.lost;
    lateReplies += other.lateReplies;
    sendFailures += other.sendFailures;
    shots += other.shots;
    hits += other.hits;
    respawns += other.respawns;
    deaths += other.deaths;
    kills += other.kills;
    cheatDatagrams += other.cheatDatagrams;
    roundTrips.merge(other.roundTrips);
    viewAges.merge(other.viewAges);
    viewUndated += other.viewUndated;
    bulletDelays.merge(other.bulletDelays);
    violations.merge(other.violations);
}

}  // namespace skirmish
