#pragma once
// A match's results: every player's id, score and kills, those still in the
// match and those that left it (quit or timed out) while it ran.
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

// The results as JSON members: "reason":"...","players":[{"id":..,"score":..,"kills":..,"present":..},...]
std::string resultsJsonMembers(const std::vector<PlayerResult>& results, const char* reason);

}  // namespace skirmish
