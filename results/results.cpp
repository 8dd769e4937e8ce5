/*
 * Collects players' figures over a match and turns them into JSON. recordDeparture queues a
 * leaving player's figures in match.departed, matchResults later joins that queue with the players
 * still in the game, and both text functions build their list through playersJson, so the event
 * and the document show players in the same shape and order.
 */
#include "results/results.h"

#include <boost/json.hpp>

#include "protocol/match.h"

namespace skirmish {

namespace {

boost::json::array playersJson(const std::vector<PlayerResult>& results) {
    boost::json::array players;
    for (const PlayerResult& r : results) {
        players.push_back(boost::json::object{{"id", r.id}, {"score", r.score}, {"kills", r.kills}, {"present", r.present}});
    }
    return players;
}

}  // namespace

void recordDeparture(Match& match, int id, const Player& player) {
    std::deque<PlayerResult>& departed = match.departed;
    // Dropping before adding holds the queue at the cap: with 4096 kept, the next departure pushes
    // out the first one recorded.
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

std::string resultsJsonMembers(const std::vector<PlayerResult>& results, const char* reason, const std::string& matchId) {
    boost::json::object members{{"reason", reason}};
    if (!matchId.empty()) members["match_id"] = matchId;
    members["players"] = playersJson(results);
    std::string text = boost::json::serialize(members);
    // A serialized object begins and ends with a brace. Cutting both turns {"reason":"x"} into
    // "reason":"x", which can be set among the members of a larger object.
    return text.substr(1, text.size() - 2);
}

std::string resultsDocument(const MatchSummary& summary) {
    boost::json::object document;
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? boost::json::value(nullptr) : boost::json::value(text);
    };
    document["match_id"] = textOrNull(summary.matchId);
    document["reason"] = summary.reason;
    document["started"] = textOrNull(summary.startedUtc);  // null: ended before it started (never allocated)
    document["ended"] = summary.endedUtc;
    document["players"] = playersJson(summary.players);
    return boost::json::serialize(document) + "\n";
}

}  // namespace skirmish
