// Which report a reply answers, on a timer and flat out, under loss, delay and
// reordering, driven with made-up times (no socket).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "swarm/report_matcher.h"

namespace skirmish {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// One event at a time in microseconds: a report sent, a reply arrived, an
// expiry pass, or a question whether flat out may send.
enum class Kind { Send, Reply, Expire, MaySend };
struct Step {
    Kind kind;
    long us;
};

struct Seen {
    std::vector<long> samplesUs;
    size_t leftOut = 0, lost = 0, late = 0;
    std::vector<bool> maySend;
};

Seen play(ReportMatcher& matcher, const std::vector<Step>& steps) {
    Seen seen;
    for (const Step& step : steps) {
        const Instant at = Instant{} + microseconds(step.us);
        switch (step.kind) {
            case Kind::Send: matcher.sent(at); break;
            case Kind::Reply: {
                const ReportMatcher::Match m = matcher.answered(at);
                if (!m.matched) {
                    ++seen.late;
                } else if (m.sampled) {
                    seen.samplesUs.push_back(static_cast<long>(std::chrono::duration_cast<microseconds>(m.roundTrip).count()));
                } else {
                    ++seen.leftOut;
                }
                break;
            }
            case Kind::Expire: seen.lost += matcher.expire(at); break;
            case Kind::MaySend: seen.maySend.push_back(matcher.maySend(at)); break;
        }
    }
    return seen;
}

constexpr Kind S = Kind::Send, R = Kind::Reply, E = Kind::Expire, M = Kind::MaySend;
constexpr auto PERIOD = milliseconds(33);
constexpr auto FLAT_OUT = milliseconds(0);
constexpr auto LOSS_TIMEOUT = milliseconds(1000);

}  // namespace

TEST(ReportMatcher, Cases) {
    const struct {
        const char* name;
        std::chrono::milliseconds period;
        std::vector<Step> steps;
        std::vector<long> samplesUs;
        size_t leftOut, lost, late;
    } cases[] = {
        {"on a timer, a lost reply shifts no later sample", PERIOD,
         {{S, 0}, {S, 33000}, {R, 33100}, {S, 66000}, {R, 66120}, {E, 999999}, {E, 1000000}},
         {100, 120}, 0, 1, 0},
        {"on a timer, a reply later than half the period with an older report awaited is left out", PERIOD,
         {{S, 0}, {S, 33000}, {R, 50000}, {S, 66000}, {R, 66100}},
         {100}, 1, 0, 0},
        {"on a timer, one report awaited is timed however late", PERIOD, {{S, 0}, {R, 900000}}, {900000}, 0, 0, 0},
        {"on a timer, a reply reordered behind a newer one still finds its report", PERIOD,
         {{S, 0}, {S, 33000}, {R, 33100}, {R, 40000}, {E, 2000000}},
         {100, 40000}, 0, 0, 0},
        {"a reply when nothing is awaited is late", PERIOD, {{S, 0}, {R, 100}, {R, 200}}, {100}, 0, 0, 1},
        {"on a timer, reports are lost only at the loss timeout", PERIOD,
         {{S, 0}, {S, 33000}, {E, 999999}, {E, 1000000}, {E, 1033000}},
         {}, 0, 2, 0},
        {"flat out, replies are matched oldest first", FLAT_OUT,
         {{S, 0}, {S, 0}, {S, 0}, {R, 100}, {R, 110}, {R, 120}},
         {100, 110, 120}, 0, 0, 0},
        // Smoothed round trip 100 us: the quiet gap is its floor of 250 ms, from the
        // last reply; what is awaited then is written off, not kept for a second.
        {"flat out, a quiet gap writes off what is awaited", FLAT_OUT,
         {{S, 0}, {R, 100}, {S, 100}, {S, 100}, {R, 200}, {E, 250199}, {E, 250200}, {S, 250200}, {R, 250300}},
         {100, 100, 100}, 0, 1, 0},
        // A stall of the scheduler well past many round trips, but short of the
        // floor: the replies it held up still find their reports.
        {"flat out, a reply held up 200 ms by a stall is not written off", FLAT_OUT,
         {{S, 0}, {R, 100}, {S, 100}, {S, 100}, {E, 200100}, {R, 200100}, {R, 200100}},
         {100, 200000, 200000}, 0, 0, 0},
        // Round trips of 100 ms: the gap is the round trip plus four spreads (the
        // first sample's spread is half of it), 300 ms, above the floor.
        {"flat out, the quiet gap grows with the round trip and its spread", FLAT_OUT,
         {{S, 0}, {R, 100000}, {S, 100000}, {E, 399999}, {E, 400000}},
         {100000}, 0, 1, 0},
        {"flat out, before any sample the quiet gap is the loss timeout", FLAT_OUT,
         {{S, 0}, {E, 999999}, {E, 1000000}},
         {}, 0, 1, 0},
    };
    for (const auto& c : cases) {
        ReportMatcher matcher(c.period, LOSS_TIMEOUT);
        const Seen seen = play(matcher, c.steps);
        EXPECT_EQ(seen.samplesUs, c.samplesUs) << c.name;
        EXPECT_EQ(seen.leftOut, c.leftOut) << c.name;
        EXPECT_EQ(seen.lost, c.lost) << c.name;
        EXPECT_EQ(seen.late, c.late) << c.name;
    }
}

// Flat out the window drains every tenth of a second, so what a lost reply
// shifts ends there: sending waits until nothing is awaited (or the quiet gap
// writes it off), then goes on.
TEST(ReportMatcher, FlatOutDrainsTheWindowToStartAgain) {
    ReportMatcher matcher(FLAT_OUT, LOSS_TIMEOUT);
    const Seen seen = play(matcher, {{S, 0}, {R, 100}, {M, 50000}, {S, 99000}, {S, 99000}, {M, 100000},
                                     {R, 100100}, {M, 100100}, {R, 100200}, {M, 100200}, {S, 100200},
                                     {M, 150000}, {M, 200199}, {M, 200200}, {E, 350199}, {M, 350199},
                                     {E, 350200}, {M, 350200}});
    EXPECT_EQ(seen.maySend, (std::vector<bool>{true, false, false, true, true, true, false, false, true}));
    EXPECT_EQ(seen.lost, 1u);
}

// On a timer with a delay longer than the report period, each reply answers a
// report sent one round trip before it, not the newest: once the round trip is
// known (from the join), every sample is the true one, jitter and loss included.
TEST(ReportMatcher, PacedDelayLongerThanThePeriodMatchesOneRoundTripBack) {
    ReportMatcher matcher(milliseconds(50), LOSS_TIMEOUT);
    matcher.prime(milliseconds(78));
    std::vector<Step> steps;
    const long jitterUs[] = {0, 9000, -8000, 4000, -10000, 7000, 0, -3000};
    for (int i = 0; i < 8; ++i) steps.push_back({S, i * 50000L});
    // Replies to reports 0..7 at 80 ms plus jitter; report 3's reply is lost.
    std::vector<Step> replies;
    for (int i = 0; i < 8; ++i) {
        if (i != 3) replies.push_back({R, i * 50000L + 80000 + jitterUs[i]});
    }
    for (const Step& r : replies) {
        // Keep events in time order: sends before the replies that follow them.
        auto at = std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.us > r.us; });
        steps.insert(at, r);
    }
    steps.push_back({E, 2000000});
    const Seen seen = play(matcher, steps);
    std::vector<long> expected;
    for (int i = 0; i < 8; ++i) {
        if (i != 3) expected.push_back(80000 + jitterUs[i]);
    }
    EXPECT_EQ(seen.samplesUs, expected);
    EXPECT_EQ(seen.leftOut, 0u);
    EXPECT_EQ(seen.lost, 1u);
}

}  // namespace skirmish
