#pragma once
// What the swarm counts as the server breaking its rules, kind by kind, with
// the first few cases spelled out.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace skirmish {

enum class Violation {
    Undecodable,        // an update reply that does not decode
    BadJoinAnswer,      // a join answered with anything but one byte 1 to 127
    DuplicateId,        // one id handed to two bots
    OwnEntry,           // a bot's own player entry relayed to it
    OwnBullet,          // a bot's own bullet relayed to it
    UnexplainedHealth,  // a health notice that no hit or respawn of the swarm explains
    UnexplainedScore,   // a score above the hits the bot reported as shooter
    UnknownPlayer,      // an entry naming an id that no bot of the swarm joined as
    BulletMissing,      // a bullet some bot received that another never did, though it lost no reply since the shot
};
constexpr int VIOLATION_KINDS = 9;

// snake_case, for the summary and the JSON keys.
const char* violationName(Violation kind);

constexpr size_t MAX_VIOLATION_EXAMPLES = 10;

struct Violations {
    std::array<uint64_t, VIOLATION_KINDS> counts{};
    std::vector<std::string> examples;  // the first MAX_VIOLATION_EXAMPLES

    void add(Violation kind, std::string text);
    void merge(const Violations& other);
    uint64_t total() const;
    uint64_t count(Violation kind) const { return counts[static_cast<size_t>(kind)]; }
};

}  // namespace skirmish
