/*
 * Gathers a match's results from two places, the bounded queue of departed players and the players
 * still in the game, and turns them into JSON members.
 */
#include "results/results.h"

#include <boost/json.hpp>

#include "protocol/match.h"

namespace skirmish {

void recordDeparture(Match& match, int id, const Player& player) {
    std::deque<PlayerResult>& departed = match.departed;
    // Dropping the oldest entry before adding one keeps the queue at or below its maximum.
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

std::string resultsJsonMembers(const std::vector<PlayerResult>& results, const char* reason) {
    boost::json::array players;
    for (const PlayerResult& r : results) {
        players.push_back(boost::json::object{{"id", r.id}, {"score", r.score}, {"kills", r.kills}, {"present", r.present}});
    }
    std::string members = boost::json::serialize(boost::json::object{{"reason", reason}, {"players", players}});
    // Cuts off the outer braces so that the caller can place the members inside an object of its
    // own.
    return members.substr(1, members.size() - 2);
}

}  // namespace skirmish
