#include "swarm/report_matcher.h"

#include <algorithm>

namespace skirmish {

namespace {

// Flat out, what a lost reply can shift lasts at most this long: the window
// then drains and matching starts again with nothing awaited.
constexpr auto RESYNC_EVERY = std::chrono::milliseconds(100);
// Flat out, no reply for the smoothed round trip plus four times its spread
// (a retransmission time-out's rule) means the reports awaited were lost. The
// floor is longer than any stall a busy two-core machine puts on a process, so
// a reply held up by the scheduler is never written off and then counted late.
constexpr int SPREADS_IN_QUIET_GAP = 4;

}  // namespace

ReportMatcher::ReportMatcher(SwarmClock::duration reportPeriod, SwarmClock::duration lossTimeout)
    : period_(reportPeriod), lossTimeout_(lossTimeout) {}

void ReportMatcher::prime(SwarmClock::duration roundTrip) {
    if (roundTrip.count() > 0) {
        smoothedRoundTrip_ = roundTrip;
        roundTripSpread_ = roundTrip / 2;
    }
}

ReportMatcher::Match ReportMatcher::answeredPaced(Instant at) {
    Match match;
    match.matched = true;
    if (smoothedRoundTrip_.count() == 0) {
        // The newest report is the answer's unless the reply came later than half
        // the gap back to the report before it, which is still awaited: then
        // either could be. Older reports stay awaited until the loss timeout, so
        // a reply reordered behind a newer one still finds its report.
        const Instant newest = sendTimes_.back();
        sendTimes_.pop_back();
        match.roundTrip = at - newest;
        match.sampled = sendTimes_.empty() || match.roundTrip * 2 <= newest - sendTimes_.back();
        return match;
    }
    // The report nearest to one round trip back; the sample counts only when it
    // is nearer than halfway to either neighbour.
    const Instant expected = at - smoothedRoundTrip_;
    const auto distance = [&](Instant sent) { return sent > expected ? sent - expected : expected - sent; };
    size_t best = 0;
    for (size_t i = 1; i < sendTimes_.size() && sendTimes_[i] <= at; ++i) {
        if (distance(sendTimes_[i]) < distance(sendTimes_[best])) best = i;
    }
    const auto off = distance(sendTimes_[best]) * 2;
    const bool clearOfBefore = best == 0 || off < sendTimes_[best] - sendTimes_[best - 1];
    const bool clearOfAfter = best + 1 >= sendTimes_.size() || off < sendTimes_[best + 1] - sendTimes_[best];
    match.roundTrip = at - sendTimes_[best];
    match.sampled = clearOfBefore && clearOfAfter;
    sendTimes_.erase(sendTimes_.begin() + static_cast<std::ptrdiff_t>(best));
    return match;
}

void ReportMatcher::learn(SwarmClock::duration sample) {
    if (smoothedRoundTrip_.count() == 0) {
        smoothedRoundTrip_ = sample;
        roundTripSpread_ = sample / 2;
        return;
    }
    const SwarmClock::duration off = sample > smoothedRoundTrip_ ? sample - smoothedRoundTrip_ : smoothedRoundTrip_ - sample;
    roundTripSpread_ += (off - roundTripSpread_) / 4;
    smoothedRoundTrip_ += (sample - smoothedRoundTrip_) / 8;
}

void ReportMatcher::sent(Instant at) {
    if (sendTimes_.empty()) lastAnswer_ = at;  // the quiet gap runs from here
    sendTimes_.push_back(at);
    if (nextResync_ == Instant::max()) nextResync_ = at + RESYNC_EVERY;
}

SwarmClock::duration ReportMatcher::quietGap() const {
    if (smoothedRoundTrip_.count() == 0) return lossTimeout_;
    const SwarmClock::duration gap = smoothedRoundTrip_ + roundTripSpread_ * SPREADS_IN_QUIET_GAP;
    return std::clamp<SwarmClock::duration>(gap, std::min<SwarmClock::duration>(MIN_QUIET_GAP, lossTimeout_),
                                            lossTimeout_);
}

ReportMatcher::Match ReportMatcher::answered(Instant at) {
    Match match;
    if (sendTimes_.empty()) return match;
    match.matched = true;
    lastAnswer_ = at;
    if (paced()) {
        match = answeredPaced(at);
    } else {
        match.roundTrip = at - sendTimes_.front();
        sendTimes_.pop_front();
        match.sampled = true;
    }
    if (match.sampled) learn(match.roundTrip);
    return match;
}

size_t ReportMatcher::expire(Instant now) {
    if (sendTimes_.empty()) return 0;
    if (!paced() && now - std::max(lastAnswer_, sendTimes_.front()) >= quietGap()) return giveUp();
    size_t lost = 0;
    while (!sendTimes_.empty() && now - sendTimes_.front() >= lossTimeout_) {
        sendTimes_.pop_front();
        ++lost;
    }
    return lost;
}

bool ReportMatcher::maySend(Instant now) {
    if (paced()) return true;
    if (!draining_ && now >= nextResync_) draining_ = true;
    if (draining_ && sendTimes_.empty()) {
        draining_ = false;
        nextResync_ = now + RESYNC_EVERY;
    }
    return !draining_;
}

Instant ReportMatcher::deadline() const {
    if (sendTimes_.empty()) return Instant::max();
    Instant next = sendTimes_.front() + lossTimeout_;
    if (!paced()) next = std::min(next, std::max(lastAnswer_, sendTimes_.front()) + quietGap());
    return next;
}

size_t ReportMatcher::giveUp() {
    const size_t awaited = sendTimes_.size();
    sendTimes_.clear();
    return awaited;
}

}  // namespace skirmish
