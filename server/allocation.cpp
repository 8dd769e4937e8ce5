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
    if (const std::string* id = find(seen.annotations, MATCH_ID_KEY)) {
        facts.matchId = *id;
    } else if (const std::string* label = find(seen.labels, MATCH_ID_KEY)) {
        facts.matchId = *label;
    }
    if (const std::string* text = find(seen.annotations, MATCH_SECONDS_KEY)) {
        unsigned seconds = 0;
        const char* end = text->data() + text->size();
        const auto [ptr, ec] = std::from_chars(text->data(), end, seconds);
        if (!text->empty() && ec == std::errc() && ptr == end && seconds <= MAX_OPTION_SECONDS) {
            facts.matchSeconds = seconds;
        } else {
            facts.badMatchSeconds = *text;
        }
    }
    return facts;
}

Verdict allocationVerdict(const Allocation& allocation, const Request& request) {
    if (allocation.open || request.length <= 0) return Verdict::admit();
    const RequestKindRow* row = findRequestKind(static_cast<int8_t>(request.bytes[0]));
    if (row == nullptr || request.length < row->size) return Verdict::admit();
    Verdict verdict = Verdict::refuse(Refusal::NotAllocated, "not allocated yet");
    verdict.countsAsRequest = true;
    switch (row->kind) {
        case RequestKind::Ping:
        case RequestKind::Quit: return Verdict::admit();
        case RequestKind::Join:
            verdict.kind = Verdict::Kind::Answer;
            verdict.answer = JOIN_FULL;
            break;
        case RequestKind::Report:
        case RequestKind::Respawn:
        case RequestKind::Shot:
        case RequestKind::Hit: break;
    }
    return verdict;
}

}  // namespace skirmish
