#pragma once
// Where the game loop leaves its latest snapshot and its heartbeat for the
// HTTP thread. Publishing swaps one pointer under a mutex held for nothing
// else, so neither side ever waits on the other's work.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "status/snapshot.h"

namespace skirmish {

class SnapshotBox {
public:
    void publish(std::shared_ptr<const Snapshot> snapshot) {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_.swap(snapshot);
    }  // the old snapshot is freed here, outside no lock that matters
    std::shared_ptr<const Snapshot> latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }

    // The loop calls this once per turn; the readers ask how long ago that was.
    void beat() { lastBeatMs_.store(nowMs(), std::memory_order_relaxed); }
    int64_t msSinceBeat() const { return nowMs() - lastBeatMs_.load(std::memory_order_relaxed); }

    static int64_t nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Snapshot> latest_;
    std::atomic<int64_t> lastBeatMs_{nowMs()};
};

}  // namespace skirmish
