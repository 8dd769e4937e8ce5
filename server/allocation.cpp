/*
 * Reads a match's id and length from a GameServer's annotations and labels, and turns away
 * requests that would make a player record too early.
 */
#include "server/allocation.h"

#include <charconv>

#include "server/options.h"

namespace skirmish {

namespace {

const std::string* find(const std::map<std::string, std::string>& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

AllocationFacts allocationFacts(const GameServerSeen& seen) {
    AllocationFacts facts;
    // The annotation wins by being present, even with an empty text; the label is looked up only
    // when the annotation's key is absent.
    if (const std::string* id = find(seen.annotations, MATCH_ID_KEY)) {
        facts.matchId = *id;
    } else if (const std::string* label = find(seen.labels, MATCH_ID_KEY)) {
        facts.matchId = *label;
    }
    if (const std::string* text = find(seen.annotations, MATCH_SECONDS_KEY)) {
        unsigned seconds = 0;
        const char* end = text->data() + text->size();
        const auto [ptr, ec] = std::from_chars(text->data(), end, seconds);
        // The whole text must be a number within the limit: "60s" parses as 60 but stops before
        // the end, "-5" is no unsigned number, and both land in badMatchSeconds as written.
        if (!text->empty() && ec == std::errc() && ptr == end && seconds <= MAX_OPTION_SECONDS) {
            facts.matchSeconds = seconds;
        } else {
            facts.badMatchSeconds = *text;
        }
    }
    return facts;
}

bool refuseUnallocated(Match& match, const Request& request, Reply& reply) {
    // The length is checked before the first byte is read as the kind.
    if (request.length <= 0) return false;
    const RequestKindRow* row = findRequestKind(static_cast<int8_t>(request.bytes[0]));
    if (row == nullptr || request.length < row->size) return false;
    switch (row->kind) {
        case RequestKind::Ping:
        case RequestKind::Quit: return false;
        case RequestKind::Join:
            reply.bytes[0] = static_cast<uint8_t>(JOIN_FULL);
            reply.length = 1;
            break;
        case RequestKind::Report:
        case RequestKind::Respawn:
        case RequestKind::Shot:
        case RequestKind::Hit: reply.length = NO_REPLY; break;
    }
    // Counted under its kind here, since returning true keeps the request from the rules.
    ++match.counters.requestsOf(row->kind);
    refuse(match, Refusal::NotAllocated, row->name, request.sender, "not allocated yet");
    return true;
}

}  // namespace skirmish
