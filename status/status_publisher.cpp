/*
 * Decides at each loop turn whether the match is worth copying into a new snapshot, and publishes
 * it to the box. A change sets pending_, which shortens the wait from a second to
 * STATUS_PUBLISH_MS; publishing clears it.
 */
#include "status/status_publisher.h"

namespace skirmish {

StatusPublisher::StatusPublisher(ServerFacts facts, Timestamp ticksPerSecond, Timestamp now,
                                 const std::atomic<uint64_t>* logDropped)
    : builder_(std::move(facts), ticksPerSecond == 0 ? 1 : ticksPerSecond, now, logDropped),
      ticksPerSecond_(ticksPerSecond == 0 ? 1 : ticksPerSecond) {}

void StatusPublisher::matchEnded(const Game& game, const Counters& counters, Timestamp now, std::string reason,
                                 std::vector<PlayerResult> results) {
    // The built snapshot is copied into a mutable one, so the results go in before it is
    // published.
    auto snapshot = std::make_shared<Snapshot>(*builder_.build(game, counters, now));
    snapshot->endReason = std::move(reason);
    snapshot->results = std::move(results);
    box_.publish(std::move(snapshot));
    lastPublished_ = now;
    pending_ = false;
}

void StatusPublisher::turn(const Game& game, const Counters& counters, Timestamp now, bool changed) {
    box_.beat();
    builder_.observeShots(game.bullets, now);
    pending_ = pending_ || changed;
    const Timestamp since = now - lastPublished_;
    // At 1,000,000 ticks per second a pending change is due after 50,000 ticks, an unchanged match
    // after 1,000,000.
    const bool due = pending_ ? since * 1000 >= ticksPerSecond_ * STATUS_PUBLISH_MS : since >= ticksPerSecond_;
    // A lastPublished_ of 0 means nothing is out yet, so the first turn publishes at once.
    if (!due && lastPublished_ != 0) return;
    box_.publish(builder_.build(game, counters, now));
    lastPublished_ = now;
    pending_ = false;
}

int StatusPublisher::msUntilDue(Timestamp now) const {
    if (!pending_) return STATUS_LOOP_WAIT_MS;
    const Timestamp sinceMs = (now - lastPublished_) * 1000 / ticksPerSecond_;
    return sinceMs >= STATUS_PUBLISH_MS ? 0 : STATUS_PUBLISH_MS - static_cast<int>(sinceMs);
}

}  // namespace skirmish
