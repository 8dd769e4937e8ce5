/*
 * Drops records from the log's front, advancing `released` equally so that players' absolute
 * positions stay valid.
 */
#include "state/bullet_log.h"

namespace skirmish {

void releaseBulletsBefore(BulletLog& log, size_t index) {
    log.released += index;
    log.records.erase(log.records.begin(), log.records.begin() + static_cast<std::ptrdiff_t>(index));
}

size_t releaseOverCap(BulletLog& log, size_t cap, size_t keep) {
    const size_t live = liveBullets(log);
    if (live <= cap) return 0;
    // Needs keep <= live, or the unsigned subtraction wraps.
    const size_t dropped = live - keep;
    releaseBulletsBefore(log, dropped);
    return dropped;
}

}  // namespace skirmish
