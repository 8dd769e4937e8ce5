/*
 * Keeps one bot's sent reports in a fixed ring and its shots in a growing list, and looks both up
 * by exact position to give their send times. Shots are found through a multimap from position to
 * list index, so an index must stay valid while its entry exists. Each method holds the one mutex
 * for its whole body.
 */
#include "swarm/send_ledger.h"

namespace skirmish {

void SendLedger::reported(Instant at, uint8_t state, const Position& position) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Report report{at, state, position};
    if (reports_.size() < REPORTS_KEPT) {
        reports_.push_back(report);
    } else {
        reports_[nextReport_] = report;
    }
    nextReport_ = (nextReport_ + 1) % REPORTS_KEPT;
}

std::optional<Instant> SendLedger::lastReported(Instant before, const std::optional<Position>& position,
                                                uint8_t state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Newest first: a moving bot's match is among the last few.
    for (size_t back = 1; back <= reports_.size(); ++back) {
        // nextReport_ is one past the newest report; adding REPORTS_KEPT keeps the unsigned sum
        // from wrapping below zero. With three reports, back = 1 gives (3 + 1024 - 1) % 1024 = 2.
        const Report& r = reports_[(nextReport_ + REPORTS_KEPT - back) % REPORTS_KEPT];
        if (r.at > before) continue;
        if (!position) return r.at;
        if (r.position.x == position->x && r.position.y == position->y && r.position.z == position->z &&
            r.state == state) {
            return r.at;
        }
    }
    return std::nullopt;
}

void SendLedger::shot(Instant at, const Position& position) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The size before the push is the index the new record gets, so this line must come first.
    shotAt_.emplace(keyOf(position), shots_.size());
    shots_.push_back(ShotRecord{at, {}});
}

void SendLedger::shotNotSent(const Position& position) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto range = shotAt_.equal_range(keyOf(position));
    for (auto it = range.first; it != range.second; ++it) {
        // Only the newest shot can be taken back: removing the last record leaves the other
        // indexes in shotAt_ valid.
        if (it->second + 1 == shots_.size()) {
            shotAt_.erase(it);
            shots_.pop_back();
            return;
        }
    }
}

std::optional<Instant> SendLedger::bulletReceived(const Position& position, int receiver) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto range = shotAt_.equal_range(keyOf(position));
    // Two shots from one spot: the first this receiver has not had yet.
    for (auto it = range.first; it != range.second; ++it) {
        ShotRecord& shot = shots_[it->second];
        if (shot.receivedBy.test(static_cast<size_t>(receiver))) continue;
        shot.receivedBy.set(static_cast<size_t>(receiver));
        return shot.sentAt;
    }
    return std::nullopt;
}

std::vector<ShotRecord> SendLedger::shots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shots_;
}

}  // namespace skirmish
