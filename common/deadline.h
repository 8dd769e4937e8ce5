#pragma once
// How long a wait on sockets may last before a steady-clock deadline: the
// milliseconds a udpWaitAny or udpReceive takes. (The host's own timers are
// counter readings; see server/timers.h.)
#include <chrono>
#include <climits>

namespace skirmish {

// Milliseconds from now until `deadline`, rounded up so that a wait never
// ends before it; 0 when it is past, capped at INT_MAX.
inline int millisecondsUntil(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
    if (deadline <= now) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return wait > INT_MAX ? INT_MAX : static_cast<int>(wait);
}

}  // namespace skirmish
