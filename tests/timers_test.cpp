// How long the game loop may wait before one of its timers is due.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "server/timers.h"

namespace skirmish {

TEST(Timers, WaitLimitRoundsUpAndNeverOverflows) {
    constexpr Timestamp NS = 1000000000u;  // POSIX counter
    constexpr Timestamp QPC = 10000000u;   // a common Windows performance counter rate
    constexpr Timestamp DAY = 24ull * 3600;
    const struct {
        Timestamp left, ticksPerSecond;
        int expected;
    } cases[] = {
        {0, NS, 0},
        {1, NS, 1},
        {NS, NS, 1001},
        {NS / 2, NS, 501},
        {300 * DAY * NS, NS, INT_MAX},  // past 213 days a product of ms and ticks wraps
        {300 * DAY * QPC, QPC, INT_MAX},
        {20 * DAY * NS, NS, static_cast<int>(20 * DAY * 1000 + 1)},
        {20 * DAY * QPC + QPC / 4, QPC, static_cast<int>(20 * DAY * 1000 + 251)},
    };
    const Timestamp now = 5000;
    for (const auto& c : cases) {
        EXPECT_EQ(millisecondsUntil(now + c.left, now, c.ticksPerSecond), c.expected) << c.left;
    }
    EXPECT_EQ(millisecondsUntil(now - 1, now, NS), 0);
}

TEST(Timers, WindowEndWakesOnlyWhileLinesAreHeldBack) {
    Timers timers;
    timers.ticksPerSecond = 1000;
    timers.windowEnd = 1500;
    EXPECT_EQ(msUntilDue(timers, false, 1000), -1);
    EXPECT_EQ(msUntilDue(timers, true, 1000), 501);
    timers.idleTicks = 10000;
    timers.idleCheckAt = 1200;
    EXPECT_EQ(msUntilDue(timers, true, 1000), 201);
    EXPECT_EQ(msUntilDue(timers, false, 1000), 201);
}

// The match's end (--match-seconds) and the end of an empty match
// (--exit-when-empty) each bound the wait, alone or beside the other timers:
// the earliest one due wins.
TEST(Timers, MatchEndAndEmptyEndBoundTheWait) {
    const struct {
        const char* name;
        Timestamp idleCheckAt, windowEnd, matchEndAt, emptyEndAt;
        bool heldBack;
        int expected;
    } cases[] = {
        {"match end alone", UINT64_MAX, 0, 1300, UINT64_MAX, false, 301},
        {"empty end alone", UINT64_MAX, 0, UINT64_MAX, 1200, false, 201},
        {"empty end before the idle check", 1800, 0, UINT64_MAX, 1200, false, 201},
        {"empty end before the match end", UINT64_MAX, 0, 1900, 1400, false, 401},
        {"match end before the empty end", UINT64_MAX, 0, 1100, 1400, false, 101},
        {"match end before the window", UINT64_MAX, 1500, 1300, UINT64_MAX, true, 301},
        {"window before the empty end", UINT64_MAX, 1100, UINT64_MAX, 1400, true, 101},
        {"idle check before both ends", 1050, 0, 1300, 1400, false, 51},
        {"empty end already due", 1800, 0, 1900, 900, false, 0},
    };
    for (const auto& c : cases) {
        Timers timers;
        timers.ticksPerSecond = 1000;
        timers.idleTicks = c.idleCheckAt == UINT64_MAX ? 0 : 10000;
        timers.idleCheckAt = c.idleCheckAt;
        timers.windowEnd = c.windowEnd;
        timers.matchEndAt = c.matchEndAt;
        timers.emptyEndAt = c.emptyEndAt;
        EXPECT_EQ(msUntilDue(timers, c.heldBack, 1000), c.expected) << c.name;
    }
}

// The loop's wait is the earliest of its parts' deadlines; a part without one
// (-1) never shortens it, and a part already due (0) ends it at once.
TEST(Timers, WaitLimitKeepsTheEarliestDeadline) {
    const struct {
        const char* name;
        std::vector<int> parts;
        int expected;
    } cases[] = {
        {"no part", {}, -1},
        {"no part with a deadline", {-1, -1}, -1},
        {"one deadline among none", {-1, 500, -1}, 500},
        {"the earliest of several", {500, 40, 1001}, 40},
        {"a part already due", {500, 0, 40}, 0},
    };
    for (const auto& c : cases) {
        WaitLimit wait;
        for (const int part : c.parts) wait.atMost(part);
        EXPECT_EQ(wait.ms, c.expected) << c.name;
    }
}

}  // namespace skirmish
