#pragma once
// What every event loop of the swarm knows about the others: which ids the
// swarm plays as, and how many hits it has sent on each.
#include <array>
#include <atomic>
#include <cstdint>

namespace skirmish {

class SendLedger;

constexpr size_t ROSTER_SIZE = 128;  // ids 0 to 127; the swarm plays as 1 to 126

struct SwarmRoster {
    // Set while the bots join, read-only once play starts.
    std::array<bool, ROSTER_SIZE> joined{};
    // False when some join went unanswered: the server may then hold a record
    // for an id the swarm never learnt, so entries for unknown ids prove nothing.
    bool everyJoinAnswered = true;
    // False when other clients play on the server too: their ids are not the swarm's.
    bool alone = true;
    // True when other swarms play the same match: their bots may hit ours (so
    // the swarm no longer knows every hit on a bot) and ours may hit theirs.
    bool othersHit = false;
    // Players the swarm found in the match at its start (left there by an
    // earlier client, or playing still): each bot's first replies carry every
    // record the server holds, and the ids in them that are no bot's are set
    // here. Entries for them are no violation.
    std::array<std::atomic<bool>, ROSTER_SIZE> foundAtStart{};
    // Counted before each hit is sent, so a notice caused by it never finds the
    // count short.
    std::array<std::atomic<uint32_t>, ROSTER_SIZE> hitsOn{};
    // Each bot's ledger of what it sent (its own, by id), set before play
    // starts: what a bot receives from another is dated from it.
    std::array<SendLedger*, ROSTER_SIZE> ledgers{};

    bool isBot(int id) const { return id >= 0 && id < static_cast<int>(ROSTER_SIZE) && joined[id]; }
    bool wasThere(int id) const { return id >= 0 && id < static_cast<int>(ROSTER_SIZE) && foundAtStart[id].load(); }
    // Whether an entry for an id no bot joined as is a violation.
    bool checksUnknownIds() const { return alone && everyJoinAnswered; }
};

}  // namespace skirmish
