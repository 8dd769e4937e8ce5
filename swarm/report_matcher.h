#pragma once
// Pairs a bot's update replies with the reports they answer, for round trips.
// Replies carry no sequence number, so which report a reply answers is a guess;
// this keeps the guess honest under loss, delay and reordering: a sample whose
// match is ambiguous is left out (and counted), never recorded wrong.
//
// On a timer a reply answers the report sent one round trip before it arrived
// (the round trip known from the join, then from the samples), unless another
// awaited report is as near; before any round trip is known, the newest report
// sent before it, unless the reply came so late that an older one is as likely.
// So a delay longer than the report period still matches the right report.
// Flat out (a window of reports in flight) replies come back in order, so the
// oldest report awaited is matched; a lost reply would shift every later match
// by one, so a quiet gap with no reply writes off what is awaited, and the bot
// lets its window drain now and then to start again from a known state. The
// caller reads every reply already queued before it asks expire(), so a reply
// that has arrived is never written off.
#include <chrono>
#include <cstddef>
#include <deque>

namespace skirmish {

using SwarmClock = std::chrono::steady_clock;
using Instant = SwarmClock::time_point;

class ReportMatcher {
public:
    // reportPeriod zero: flat out. Reports unanswered after lossTimeout are lost.
    ReportMatcher(SwarmClock::duration reportPeriod, SwarmClock::duration lossTimeout);

    struct Match {
        bool matched = false;  // false: nothing was awaited (a late reply)
        bool sampled = false;  // false when matched but ambiguous
        SwarmClock::duration roundTrip{0};
    };

    // The round trip measured before play (an unambiguous exchange such as the
    // join): paced matching starts from it.
    void prime(SwarmClock::duration roundTrip);
    void sent(Instant at);
    Match answered(Instant at);
    // Writes off the reports given up on at `now`; how many.
    size_t expire(Instant now);
    // Flat out: false while the window drains before a fresh start.
    bool maySend(Instant now);
    // When expire next has something to do (Instant::max() when nothing is awaited).
    Instant deadline() const;
    size_t inFlight() const { return sendTimes_.size(); }
    // Writes off everything awaited; how many.
    size_t giveUp();

    // How long flat out may go without any reply before what is awaited is lost:
    // the smoothed round trip plus four spreads, at least MIN_QUIET_GAP and at
    // most the loss timeout.
    SwarmClock::duration quietGap() const;
    static constexpr SwarmClock::duration MIN_QUIET_GAP = std::chrono::milliseconds(250);

private:
    bool paced() const { return period_.count() > 0; }
    Match answeredPaced(Instant at);
    void learn(SwarmClock::duration sample);

    SwarmClock::duration period_;
    SwarmClock::duration lossTimeout_;
    std::deque<Instant> sendTimes_;  // of the reports awaiting an answer, oldest first
    Instant lastAnswer_{};
    SwarmClock::duration smoothedRoundTrip_{0};  // zero until the first sample
    SwarmClock::duration roundTripSpread_{0};    // the mean deviation from it
    bool draining_ = false;
    Instant nextResync_ = Instant::max();
};

}  // namespace skirmish
