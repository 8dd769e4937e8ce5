#include "state/bullet_log.h"

#include <algorithm>

size_t firstBulletAfter(const BulletLog& log, Timestamp after) {
    const auto it = std::partition_point(log.records.begin(), log.records.end(),
                                         [after](const Bullet& b) { return b.created <= after; });
    return static_cast<size_t>(it - log.records.begin());
}
