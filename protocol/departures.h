#pragma once
// The match's side of its results: the figures of the players that left,
// kept as they leave, and the whole list at the match's end.
#include <vector>

#include "protocol/match.h"
#include "results/results.h"

namespace skirmish {

// Keeps a leaving player's figures for the results.
void recordDeparture(Match& match, int id, const Player& player);

// Those that left, oldest first, then those still in, by id.
std::vector<PlayerResult> matchResults(Match& match);

}  // namespace skirmish
