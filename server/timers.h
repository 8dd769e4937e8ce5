#pragma once
// The game loop's timers: the end of the Rejected-line window and the next
// idle-timeout check, both counter readings, and how long a wait may last
// before one is due.
#include <cstdint>

#include "common/timestamp.h"

namespace skirmish {

struct Timers {
    Timestamp ticksPerSecond = 1;
    Timestamp idleTicks = 0;  // 0: players never time out
    Timestamp windowEnd = 0;
    Timestamp idleCheckAt = UINT64_MAX;
    Timestamp matchEndAt = UINT64_MAX;  // --match-seconds
    Timestamp emptyEndAt = UINT64_MAX;  // --exit-when-empty, while everyone is gone
    Timestamp noShowAt = UINT64_MAX;    // --allocated-timeout, until a player comes
};

// Milliseconds from now until `due`, rounded up; 0 when it is past, capped at
// INT32_MAX. Divides before it multiplies, so a time-out of years cannot overflow.
// (The same for a steady-clock deadline: common/deadline.h.)
int millisecondsUntil(Timestamp due, Timestamp now, Timestamp ticksPerSecond);

// How long a blocking wait may last before a timer is due; -1 for no limit.
// The window's end is a wake-up only while it holds lines back.
int waitLimitMs(const Timers& timers, bool linesHeldBack, Timestamp now);

}  // namespace skirmish
