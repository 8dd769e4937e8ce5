/*
 * Turns the command-line options into the limits the match checks, with times given in seconds
 * converted to ticks of the caller's clock.
 */
#include "server/match_rules.h"

#include <cmath>

namespace skirmish {

namespace {

// With an idle time-out, how long past its last play pings alone keep a player.
constexpr Timestamp PING_KEEPS_ALIVE_SECONDS = 60;

}  // namespace

MatchRules rulesFrom(const ServerOptions& options, Timestamp ticksPerSecond) {
    MatchRules rules;
    // An idle time-out of 0 stays 0 ticks here, which means players never time out.
    rules.idleTicks = static_cast<Timestamp>(options.idleTimeout) * ticksPerSecond;
    rules.budgets = BudgetLimits{options.maxRate, options.maxReplyBytes, options.maxShotsPerHost};
    PlayerLimits& limits = rules.limits;
    limits.maxPlayersPerHost = static_cast<int>(options.maxPlayersPerHost);
    limits.maxShotsPerSecond = static_cast<int>(options.maxShotsPerSecond);
    limits.ticksPerSecond = ticksPerSecond;
    // Without an idle time-out this limit keeps the default PlayerLimits gives it.
    if (options.idleTimeout != 0) limits.pingKeepsAliveTicks = PING_KEEPS_ALIVE_SECONDS * ticksPerSecond;
    FairPlayRules& fair = rules.fairPlay;
    fair.on = options.fairPlay;
    fair.maxDamage = static_cast<int>(options.maxDamage);
    fair.hitsPerShot = static_cast<int>(options.hitsPerShot);
    // Rounded to the nearest tick, since the product can fall just under a whole number: 0.29 s at
    // 100 ticks per second comes to 28.999..., which a plain cast would cut to 28 instead of 29.
    fair.hitWindowTicks =
        static_cast<Timestamp>(std::llround(options.hitWindow * static_cast<double>(ticksPerSecond)));
    fair.maxShots = static_cast<int>(options.maxShots);
    fair.maxSpeed = options.maxSpeed;
    fair.kickAfter = static_cast<int>(options.fairPlayKick);
    fair.ticksPerSecond = ticksPerSecond;
    return rules;
}

}  // namespace skirmish
