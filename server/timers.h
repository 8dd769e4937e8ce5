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

// Milliseconds until the next timer is due; -1 for none. The window's end is
// a wake-up only while it holds lines back.
int msUntilDue(const Timers& timers, bool linesHeldBack, Timestamp now);

// The loop's one wait limit: each part with a deadline (the timers, the
// heartbeat, the status endpoint, the operator's commands) gives the
// milliseconds until it, -1 for none, and the earliest is kept.
struct WaitLimit {
    int ms = -1;

    void atMost(int partMs) {
        if (partMs >= 0 && (ms < 0 || partMs < ms)) ms = partMs;
    }
};

}  // namespace skirmish
