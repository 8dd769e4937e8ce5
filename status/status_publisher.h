#pragma once
// The loop's side of the status endpoint: told about each turn and batch, it
// copies the match into a snapshot about every 50 ms, and only when something
// changed (or a second went by, so the ages in it stay true), into the box the
// HTTP thread reads.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "protocol/counters.h"
#include "results/results.h"
#include "state/game.h"
#include "status/snapshot_box.h"
#include "status/snapshot_builder.h"

namespace skirmish {

// The longest the loop may block while the endpoint runs, so that /healthz
// sees it turn.
constexpr int STATUS_LOOP_WAIT_MS = 500;
constexpr int STATUS_PUBLISH_MS = 50;

class StatusPublisher {
public:
    // logDropped, when given, is the event log's count of dropped lines.
    StatusPublisher(ServerFacts facts, Timestamp ticksPerSecond, Timestamp now,
                    const std::atomic<uint64_t>* logDropped = nullptr);
    // What every later snapshot carries, once the addresses are bound.
    void describe(ServerFacts facts) { builder_.setFacts(std::move(facts)); }

    void recordBatch(Timestamp ticks) { builder_.recordBatch(ticks); }
    // Once per loop turn; changed: the turn handled a datagram or a timer.
    void turn(const Game& game, const Counters& counters, Timestamp now, bool changed);
    // The loop's wait limit (ms, -1: none), shortened to the next beat or the
    // publication of a pending change.
    int waitLimitMs(int ms, Timestamp now) const;
    // The match ended by itself: the next snapshot, published at once, carries its results.
    void matchEnded(const Game& game, const Counters& counters, Timestamp now, std::string reason,
                    std::vector<PlayerResult> results);

    // The GameServer's state or the match's id changed (--agones): in the next snapshot.
    void allocation(std::string state, std::string matchId) {
        builder_.setAllocation(std::move(state), std::move(matchId));
        pending_ = true;
    }

    const SnapshotBox& box() const { return box_; }

private:
    SnapshotBox box_;
    SnapshotBuilder builder_;
    Timestamp ticksPerSecond_;
    Timestamp lastPublished_ = 0;
    bool pending_ = true;  // a change not yet published
};

}  // namespace skirmish
