#pragma once
// The loop side of the status endpoint: turns the match into a Snapshot. It
// keeps what the match itself forgets: the batch handling times and the shots
// of the last moment (the bullet log drops a bullet once it is delivered).
#include <array>
#include <atomic>
#include <memory>

#include "protocol/counters.h"
#include "state/game.h"
#include "status/snapshot.h"

namespace skirmish {

constexpr int RECENT_SHOTS_KEPT = 64;
constexpr double RECENT_SHOT_SECONDS = 1.5;

class SnapshotBuilder {
public:
    // logDropped, when given, is read into each snapshot (the event log's dropped lines).
    SnapshotBuilder(ServerFacts facts, Timestamp ticksPerSecond, Timestamp startedAt,
                    const std::atomic<uint64_t>* logDropped = nullptr);
    // The facts every later snapshot carries (once the addresses are bound).
    void setFacts(ServerFacts facts) { facts_ = std::move(facts); }
    // The GameServer's state and the match's id (--agones), carried from now on.
    void setAllocation(std::string state, std::string matchId) {
        agones_ = true;
        agonesState_ = std::move(state);
        matchId_ = std::move(matchId);
    }

    // Counts one batch that took this many clock ticks to handle.
    void recordBatch(Timestamp ticks);
    // Copies the shots appended to the log since the last call.
    void observeShots(const BulletLog& log, Timestamp now);
    std::shared_ptr<const Snapshot> build(const Game& game, const Counters& counters, Timestamp now);

private:
    struct Shot {
        Bullet bullet;
        Timestamp seen = 0;
    };
    double seconds(Timestamp ticks) const { return static_cast<double>(ticks) / static_cast<double>(ticksPerSecond_); }

    ServerFacts facts_;
    bool agones_ = false;
    std::string agonesState_;
    std::string matchId_;
    const std::atomic<uint64_t>* logDropped_;
    Timestamp ticksPerSecond_;
    Timestamp startedAt_;
    HandlingHistogram handling_;
    uint64_t sequence_ = 0;
    uint64_t shotsAppended_ = 0;  // log positions seen so far
    std::array<Shot, RECENT_SHOTS_KEPT> shots_{};
    size_t shotCount_ = 0;        // shots ever kept; shots_[i % size] holds the newest ones
};

}  // namespace skirmish
