/*
 * Turns one snapshot of the match into the JSON text that the status pages serve. renderStatusJson
 * builds a tree of Boost.JSON values from the players, shots, server facts and counters through
 * small helpers, then has writeJson turn the root object into text. The helpers keep no state
 * between calls, so the output depends on the snapshot and on whether addresses may be shown. The
 * match and agones members are present only when the snapshot has something to say about them.
 */
#include "status/status_json.h"

#include <charconv>
#include <cmath>
#include <span>
#include <variant>

#include <boost/json.hpp>

#include "json/json_text.h"

namespace skirmish {

namespace json = boost::json;

namespace {

// A coordinate a client reported may be NaN or infinite, which JSON cannot
// carry: such a number is written as null, so that the document stays valid.
json::value number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

// A reported coordinate is a float: written as the float's own shortest text
// (1.1, not the 1.100000023841858 of its widened double), taken back as the
// double nearest it so that the writer gives those same digits.
json::value coordinate(float value) {
    if (!std::isfinite(value)) return nullptr;
    char digits[32];
    // to_chars writes no terminating zero, so the parse below is bounded by written.ptr. The
    // shortest text of a float fits well within 32 characters.
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    double nearest = 0.0;
    std::from_chars(digits, written.ptr, nearest);
    return nearest;
}

json::array position(float x, float y, float z) { return json::array{coordinate(x), coordinate(y), coordinate(z)}; }

json::object serverObject(const ServerFacts& f, double uptime) {
    json::object options;
    for (const NamedValue& option : f.options) {
        // The visitor assigns the option's own type, so a number or a flag stays one in the JSON
        // instead of becoming text.
        std::visit([&](const auto& value) { options[option.name] = value; }, option.value);
    }
    json::object server;
    server["version"] = f.version;
    server["address"] = f.udpAddress;
    server["port"] = f.udpPort;
    server["uptime_seconds"] = number(uptime);
    server["options"] = std::move(options);
    return server;
}

json::object countersObject(const Counters& c) {
    json::object out;
    forEachCounter(c, [&out](const CounterRow& row, std::span<const uint64_t> values) {
        // A row without a label function is a single counter, written as a plain number. A row
        // with one becomes a nested object with an entry for each value, keyed by the label of its
        // index.
        if (row.label == nullptr) {
            out[row.key] = values[0];
            return;
        }
        json::object entries;
        for (size_t i = 0; i < values.size(); ++i) entries[row.labelOf(static_cast<int>(i))] = values[i];
        out[row.key] = std::move(entries);
    });
    return out;
}

json::object playerObject(const PlayerView& p, Addresses addresses) {
    json::object out;
    out["id"] = p.id;
    // With addresses hidden both members are left out altogether, not set to null, so a reader
    // must allow for their absence.
    if (addresses == Addresses::Shown) {
        out["owner"] = p.owner;
        out["fair_play_refused"] = p.fairPlayRefused;
    }
    // A bare char would go in as a number ('w' as 119), so it is made a string of one character.
    out["state"] = std::string(1, p.state);
    out["alive"] = p.alive;
    out["health"] = p.health;
    out["score"] = p.score;
    out["position"] = position(p.x, p.y, p.z);
    out["heard_seconds_ago"] = number(p.heardSecondsAgo);
    return out;
}

}  // namespace

std::string renderStatusJson(const Snapshot& s, Addresses addresses) {
    json::array players;
    players.reserve(s.players.size());
    for (const PlayerView& p : s.players) players.push_back(playerObject(p, addresses));
    json::array shots;
    shots.reserve(s.recentShots.size());
    for (const RecentShot& b : s.recentShots) {
        json::object shot;
        shot["shooter"] = b.shooter;
        shot["position"] = position(b.x, b.y, b.z);
        shot["seconds_ago"] = number(b.secondsAgo);
        shots.push_back(std::move(shot));
    }
    json::object root;
    root["sequence"] = s.sequence;
    root["server"] = serverObject(s.server, s.uptimeSeconds);
    root["counters"] = countersObject(s.counters);
    // An end reason marks a match that is over; while it is empty the document has no match
    // member, even if results are set.
    if (!s.endReason.empty()) {
        json::array results;
        for (const PlayerResult& r : s.results) {
            results.push_back(json::object{{"id", r.id}, {"score", r.score}, {"kills", r.kills}, {"present", r.present}});
        }
        root["match"] = json::object{{"ended", true}, {"reason", s.endReason}, {"results", std::move(results)}};
        // The id joins the match object only when known, whereas the agones object below carries
        // it as null when it is empty.
        if (!s.matchId.empty()) root["match"].as_object()["id"] = s.matchId;
    }
    if (s.agones) {
        const auto textOrNull = [](const std::string& text) { return text.empty() ? json::value(nullptr) : json::value(text); };
        root["agones"] = json::object{{"state", textOrNull(s.agonesState)}, {"match_id", textOrNull(s.matchId)}};
    }
    root["player_capacity"] = s.playerCapacity;
    root["live_bullets"] = s.liveBullets;
    root["addresses_shown"] = addresses == Addresses::Shown;
    root["players"] = std::move(players);
    root["recent_shots"] = std::move(shots);
    return writeJson(root);
}

}  // namespace skirmish
