#pragma once
// A match's results: every player's id, score and kills, those still in the
// match and those that left it (quit or timed out) while it ran; as the
// match_end event's members and as the results file's document.
#include <cstdint>
#include <string>
#include <vector>

namespace skirmish {

struct Match;
struct Player;

struct PlayerResult {
    int id = 0;
    int score = 0;
    uint32_t kills = 0;
    bool present = false;  // still in the match at the end
};

// Players that left are kept up to this many; the oldest go first.
constexpr size_t MAX_DEPARTED_RESULTS = 4096;

// Keeps a leaving player's figures for the results.
void recordDeparture(Match& match, int id, const Player& player);

// Those that left, oldest first, then those still in, by id.
std::vector<PlayerResult> matchResults(Match& match);

// The results as JSON members: "reason":"...",("match_id":"...",)"players":[{"id":..,"score":..,"kills":..,"present":..},...]
// matchId is left out when empty.
std::string resultsJsonMembers(const std::vector<PlayerResult>& results, const char* reason,
                               const std::string& matchId = {});

// A whole match as the results file holds it: its id, why it ended, its
// start and end in UTC ("2027-01-03T10:47:25.000Z"), and every player's
// figures. An empty id or start is null in the document.
struct MatchSummary {
    std::string matchId;
    std::string reason;
    std::string startedUtc;
    std::string endedUtc;
    std::vector<PlayerResult> players;
};
std::string resultsDocument(const MatchSummary& summary);

}  // namespace skirmish
