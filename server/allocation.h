#pragma once
// The match under a fleet (--agones): it belongs to the GameServer's
// allocation. Until the allocation no player record is made (a join is
// answered 127, a report, respawn, shot or hit refused, "not allocated yet");
// pings and quits go on as ever, so probes keep working. At the allocation the
// match starts, named by its id and timed by the length the allocator wrote.
#include <optional>
#include <string>

#include "common/game_server_handover.h"
#include "protocol/handlers.h"

namespace skirmish {

// The label or annotation naming the match (the annotation wins), and the
// annotation that sets its length in seconds.
constexpr const char* MATCH_ID_KEY = "skirmish.dev/match-id";
constexpr const char* MATCH_SECONDS_KEY = "skirmish.dev/match-seconds";

// What the allocator wrote on the GameServer about its match.
struct AllocationFacts {
    std::string matchId;                   // empty: none
    std::optional<unsigned> matchSeconds;  // in place of --match-seconds
    std::optional<std::string> badMatchSeconds;  // a length given that is no whole seconds, left unused
};
AllocationFacts allocationFacts(const GameServerSeen& seen);

// The loop's view of the allocation; with no hand-over (no --agones) the
// match is open from the start.
struct Allocation {
    GameServerHandover* handover = nullptr;
    bool open = true;        // player records may be made
    bool allocated = false;  // seen Allocated once: the match has started
    std::string state;       // as last seen; empty before the watch first answered
    AllocationFacts facts;
};

// Before the allocation: true when the request would make a player record,
// which is refused (counted, its Rejected line, a join answered 127). Other
// requests, and those too short for their kind, are left to the rules.
bool refuseUnallocated(Match& match, const Request& request, Reply& reply);

}  // namespace skirmish
