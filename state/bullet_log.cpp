#include "state/bullet_log.h"

#include <algorithm>

namespace {

// Released records are dropped from the front once they are at least this many
// and at least half the storage, so each record is moved O(1) times on average.
constexpr size_t COMPACT_AT = 4096;

}  // namespace

size_t firstBulletAfter(const BulletLog& log, Timestamp after) {
    const auto begin = log.records.begin() + static_cast<std::ptrdiff_t>(log.first);
    const auto it = std::partition_point(begin, log.records.end(),
                                         [after](const Bullet& b) { return b.created <= after; });
    return static_cast<size_t>(it - log.records.begin());
}

namespace {

void releaseBefore(BulletLog& log, size_t index) {
    log.released += index - log.first;
    log.first = index;
    if (log.first >= COMPACT_AT && log.first * 2 >= log.records.size()) {
        log.records.erase(log.records.begin(), log.records.begin() + static_cast<std::ptrdiff_t>(log.first));
        log.first = 0;
    }
}

}  // namespace

void releaseBulletsUpTo(BulletLog& log, Timestamp mark) { releaseBefore(log, firstBulletAfter(log, mark)); }

size_t releaseOverCap(BulletLog& log, size_t cap, size_t keep) {
    const size_t live = liveBullets(log);
    if (live <= cap) return 0;
    const size_t dropped = live - keep;
    releaseBefore(log, log.first + dropped);
    return dropped;
}
