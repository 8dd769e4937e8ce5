/*
 * Gathers figures on the game loop's side between publications and copies them, with the match's
 * state, into a fresh Snapshot. recordBatch and observeShots add to the builder's own histogram
 * and ring of shots; build reads both without clearing them, so batch counts keep growing and a
 * shot appears in successive snapshots until it is too old. Call observeShots before build, or the
 * newest shots are missing.
 */
#include "status/snapshot_builder.h"

#include <algorithm>

#include "platform/address_text.h"

namespace skirmish {

// A tick rate of 0 is replaced by 1, as seconds() divides by it.
SnapshotBuilder::SnapshotBuilder(ServerFacts facts, Timestamp ticksPerSecond, Timestamp startedAt,
                                 const std::atomic<uint64_t>* logDropped)
    : facts_(std::move(facts)),
      logDropped_(logDropped),
      ticksPerSecond_(ticksPerSecond == 0 ? 1 : ticksPerSecond),
      startedAt_(startedAt) {}

void SnapshotBuilder::recordBatch(Timestamp ticks) {
    const double spent = seconds(ticks);
    // Finds the first bound not below the time, so a time equal to a bound falls in that bucket.
    // 0.00003 s goes to index 3 (0.00005); anything over 0.01 gives end(), index 10, the +Inf
    // slot.
    const auto bucket = std::lower_bound(HANDLING_BUCKET_BOUNDS.begin(), HANDLING_BUCKET_BOUNDS.end(), spent);
    ++handling_.counts[static_cast<size_t>(bucket - HANDLING_BUCKET_BOUNDS.begin())];
    handling_.sumSeconds += spent;
    ++handling_.batches;
}

void SnapshotBuilder::observeShots(const BulletLog& log, Timestamp now) {
    const uint64_t appended = log.released + log.records.size();
    if (appended <= shotsAppended_) return;
    // Those already released before we looked are gone; the newest are what the page shows.
    const uint64_t fresh = std::min<uint64_t>({appended - shotsAppended_, log.records.size(), RECENT_SHOTS_KEPT});
    // With 100 seen, 110 released and 10 records, 20 are new but only the 10 still held are
    // copied. fresh never exceeds the record count, so the start index cannot wrap below zero.
    for (size_t i = log.records.size() - fresh; i < log.records.size(); ++i) {
        shots_[shotCount_++ % RECENT_SHOTS_KEPT] = Shot{log.records[i], now};
    }
    shotsAppended_ = appended;
}

std::shared_ptr<const Snapshot> SnapshotBuilder::build(const Game& game, const Counters& counters, Timestamp now) {
    auto s = std::make_shared<Snapshot>();
    s->sequence = ++sequence_;
    s->uptimeSeconds = seconds(now - startedAt_);
    s->server = facts_;
    s->counters = counters;
    s->playerCapacity = MAX_JOIN_ID;
    s->liveBullets = liveBullets(game.bullets);
    s->handling = handling_;
    if (logDropped_ != nullptr) s->eventLogDropped = logDropped_->load(std::memory_order_relaxed);
    s->agones = agones_;
    s->agonesState = agonesState_;
    s->matchId = matchId_;

    const PlayerTable& table = game.players;
    s->players.reserve(static_cast<size_t>(table.count));
    for (int i = 0; i < table.count; ++i) {
        const PlayerId id = table.live[i];
        const Player& p = table.slots[slotOf(id)];
        PlayerView view;
        view.id = slotOf(id) - 128;  // the id as a number, by its slot
        view.alive = p.health > 0;
        view.state = p.state < 0 ? '-' : static_cast<char>(p.state);
        view.health = p.health;
        view.score = p.score;
        view.x = p.x;
        view.y = p.y;
        view.z = p.z;
        view.heardSecondsAgo = now > p.lastHeard ? seconds(now - p.lastHeard) : 0.0;
        view.fairPlayRefused = p.fairPlay.refused;
        if (p.owned) {
            char text[ADDRESS_TEXT_SIZE];
            view.owner.assign(text, static_cast<size_t>(formatAddress(p.owner, text)));
        }
        s->players.push_back(std::move(view));
    }

    const size_t kept = std::min<size_t>(shotCount_, RECENT_SHOTS_KEPT);
    // Walks the ring from the oldest shot kept to the newest: after 70 shots n runs from 6 to 69,
    // which reads slots 6 to 63, then 0 to 5.
    for (size_t n = shotCount_ - kept; n < shotCount_; ++n) {
        const Shot& shot = shots_[n % RECENT_SHOTS_KEPT];
        const double ago = now > shot.seen ? seconds(now - shot.seen) : 0.0;
        if (ago > RECENT_SHOT_SECONDS) continue;
        s->recentShots.push_back(RecentShot{shot.bullet.owner, shot.bullet.x, shot.bullet.y, shot.bullet.z, ago});
    }
    return s;
}

}  // namespace skirmish
