/*
 * Queues the scores of leaving players on the match, up to a cap, and lists them ahead of the
 * players still in the table.
 */
#include "protocol/departures.h"

namespace skirmish {

void recordDeparture(Match& match, int id, const Player& player) {
    std::deque<PlayerResult>& departed = match.departed;
    // At the cap the oldest result makes way.
    if (departed.size() == MAX_DEPARTED_RESULTS) departed.pop_front();
    departed.push_back(PlayerResult{id, player.score, player.kills, false});
}

std::vector<PlayerResult> matchResults(Match& match) {
    std::vector<PlayerResult> results(match.departed.begin(), match.departed.end());
    forEachPlayer(match.game.players, [&](PlayerId id, const Player& player) {
        results.push_back(PlayerResult{id, player.score, player.kills, true});
    });
    return results;
}

}  // namespace skirmish
