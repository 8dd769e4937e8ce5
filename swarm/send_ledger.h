#pragma once
// What one bot sent, for the others to date what they receive: the positions
// and states it reported (the latest ones, in a ring) and the shots it fired,
// with which bots received each. The owner's loop writes it, every loop reads
// it, so each ledger has a lock of its own.
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "swarm/bot_path.h"
#include "swarm/report_matcher.h"
#include "swarm/swarm_roster.h"

namespace skirmish {

struct ShotRecord {
    Instant sentAt{};
    std::bitset<ROSTER_SIZE> receivedBy;
};

class SendLedger {
public:
    // Enough reports for 17 s at 60 Hz: an entry older than that is not dated.
    static constexpr size_t REPORTS_KEPT = 1024;

    // Noted before the datagram goes, so an answer to it always finds it.
    void reported(Instant at, uint8_t state, const Position& position);
    // The latest report sent at or before `before` with this position and
    // state; with no position, the latest report of any.
    std::optional<Instant> lastReported(Instant before, const std::optional<Position>& position, uint8_t state) const;

    // Noted before the datagram goes; forgotten again when it could not be sent.
    void shot(Instant at, const Position& position);
    void shotNotSent(const Position& position);
    // Marks the shot at this position received by `receiver` and gives when it
    // was sent; nothing when no such shot is known (or it came to `receiver` before).
    std::optional<Instant> bulletReceived(const Position& position, int receiver);

    // Every shot, in the order fired (after play, when no loop writes any more).
    std::vector<ShotRecord> shots() const;

private:
    struct Report {
        Instant at{};
        uint8_t state = 0;
        Position position;
    };
    using Key = std::tuple<float, float, float>;
    static Key keyOf(const Position& p) { return {p.x, p.y, p.z}; }

    mutable std::mutex mutex_;
    std::vector<Report> reports_;  // a ring of REPORTS_KEPT once full
    size_t nextReport_ = 0;
    std::vector<ShotRecord> shots_;
    std::multimap<Key, size_t> shotAt_;  // position -> index in shots_
};

}  // namespace skirmish
