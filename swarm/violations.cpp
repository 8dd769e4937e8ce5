/*
 * Tallies violations by kind and keeps a capped list of example texts, so the counts go on rising
 * after the list is full. Nothing here locks: a tally that several threads write to needs its
 * caller's own lock.
 */
#include "swarm/violations.h"

namespace skirmish {

const char* violationName(Violation kind) {
    switch (kind) {
        case Violation::Undecodable: return "undecodable_reply";
        case Violation::BadJoinAnswer: return "bad_join_answer";
        case Violation::DuplicateId: return "duplicate_id";
        case Violation::OwnEntry: return "own_entry_relayed";
        case Violation::OwnBullet: return "own_bullet_relayed";
        case Violation::UnexplainedHealth: return "unexplained_health";
        case Violation::UnexplainedScore: return "unexplained_score";
        case Violation::UnknownPlayer: return "unknown_player";
        case Violation::BulletMissing: return "bullet_missing";
    }
    // Reached only by a value outside the enum.
    return "unknown";
}

void Violations::add(Violation kind, std::string text) {
    // The kind is the index, so its value must stay below VIOLATION_KINDS.
    ++counts[static_cast<size_t>(kind)];
    if (examples.size() < MAX_VIOLATION_EXAMPLES) {
        examples.push_back(std::string(violationName(kind)) + ": " + std::move(text));
    }
}

void Violations::merge(const Violations& other) {
    for (size_t i = 0; i < counts.size(); ++i) counts[i] += other.counts[i];
    // Examples already here keep their places: with 7 held and 5 offered, the first 3 are taken.
    for (const std::string& text : other.examples) {
        if (examples.size() >= MAX_VIOLATION_EXAMPLES) break;
        examples.push_back(text);
    }
}

uint64_t Violations::total() const {
    uint64_t sum = 0;
    for (uint64_t n : counts) sum += n;
    return sum;
}

}  // namespace skirmish
