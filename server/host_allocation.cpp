// The host's side of the fleet's allocation (--agones): the watch's hand-over
// read once a turn, the match started at the allocation, the no-show end.
#include "server/host.h"

#include <boost/json.hpp>

namespace skirmish {

void Host::startMatch(Timestamp now, unsigned matchSeconds) {
    timers_.matchEndAt = matchSeconds != 0 ? now + matchSeconds * timers_.ticksPerSecond : UINT64_MAX;
    matchStartedUtc_ = utcNowText();
}

// Called once the watch runs, after start(): the match's clock stops until the allocation.
void Host::attachAllocation(GameServerHandover* handover) {
    allocation_.handover = handover;
    allocation_.open = options_.agonesOpenBeforeAllocation;
    timers_.matchEndAt = UINT64_MAX;
    matchStartedUtc_.clear();
    if (status_ != nullptr) status_->allocation("", "");
}

void Host::takeAllocation(Timestamp now) {
    std::optional<GameServerSeen> seen = allocation_.handover->take();
    if (!seen) return;
    allocation_.state = seen->state;
    if (!allocation_.allocated && seen->state == "Allocated") allocate(*seen, now);
    if (status_ != nullptr) status_->allocation(allocation_.state, allocation_.facts.matchId);
}

// The match starts now, for as long as the allocator asked or --match-seconds says.
void Host::allocate(const GameServerSeen& seen, Timestamp now) {
    allocation_.allocated = true;
    allocation_.open = true;
    allocation_.facts = allocationFacts(seen);
    const AllocationFacts& facts = allocation_.facts;
    stampLog(true);
    if (facts.badMatchSeconds) {
        // Quoted as JSON quotes it: the allocator's text cannot start a log line of its own.
        const std::string quoted = boost::json::serialize(boost::json::value(*facts.badMatchSeconds));
        logNotice(match_.log, LogLevel::Error, "agones_bad_annotation",
                  {{"annotation", MATCH_SECONDS_KEY}, {"value", *facts.badMatchSeconds}},
                  std::string("agones: annotation ") + MATCH_SECONDS_KEY + " is not whole seconds 0 to " +
                      std::to_string(MAX_OPTION_SECONDS) + ", left unused: " + quoted);
    }
    const unsigned seconds = facts.matchSeconds.value_or(options_.matchSeconds);
    startMatch(now, seconds);
    if (options_.allocatedTimeout != 0) timers_.noShowAt = now + options_.allocatedTimeout * timers_.ticksPerSecond;
    logEvent(match_.log, LogLevel::Info, "agones_allocated", {{"match_id", facts.matchId}});
    logEvent(match_.log, LogLevel::Info, "match_start",
             {{"match_id", facts.matchId}, {"match_seconds", static_cast<int64_t>(seconds)},
              {"allocated_timeout", static_cast<int64_t>(options_.allocatedTimeout)}});
    writeConsole();
}

// Once a player record has been made (a join, or a report or respawn that
// made one, even if it has gone since), the match is no no-show.
bool Host::noShowDue(Timestamp now) {
    if (timers_.noShowAt == UINT64_MAX) return false;
    if (match_.counters.joins > 0 || playerCount(match_.game.players) > 0 || !match_.departed.empty()) {
        timers_.noShowAt = UINT64_MAX;
        return false;
    }
    return now >= timers_.noShowAt;
}

}  // namespace skirmish
