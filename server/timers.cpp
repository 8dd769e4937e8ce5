/*
 * Turns the loop's timers into a wait in milliseconds: the earliest due reading is picked, then
 * converted.
 */
#include "server/timers.h"

#include <algorithm>
#include <climits>

namespace skirmish {

int millisecondsUntil(Timestamp due, Timestamp now, Timestamp ticksPerSecond) {
    if (due <= now) return 0;
    const Timestamp left = due - now;
    const Timestamp whole = left / ticksPerSecond;
    if (whole >= static_cast<Timestamp>(INT_MAX) / 1000) return INT_MAX;
    // The added 1 keeps the wait from ending early: at 1000 ticks per second, 1500 left gives 1000
    // + 500 + 1 = 1501.
    const Timestamp ms = whole * 1000 + (left % ticksPerSecond) * 1000 / ticksPerSecond + 1;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int waitLimitMs(const Timers& timers, bool linesHeldBack, Timestamp now) {
    // UINT64_MAX stands for a timer that is not set.
    Timestamp due = timers.idleTicks != 0 ? timers.idleCheckAt : UINT64_MAX;
    if (linesHeldBack && timers.windowEnd < due) due = timers.windowEnd;
    due = std::min({due, timers.matchEndAt, timers.emptyEndAt, timers.noShowAt});
    if (due == UINT64_MAX) return -1;
    return millisecondsUntil(due, now, timers.ticksPerSecond);
}

}  // namespace skirmish
