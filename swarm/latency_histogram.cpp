/*
 * Counts samples in buckets whose width grows with the value, and reads percentiles back by
 * walking the buckets from the smallest up. bucketOf and middleOf share one layout and must change
 * together; total_ has to equal the sum of the counts for percentile to find its rank.
 */
#include "swarm/latency_histogram.h"

#include <bit>
#include <cmath>

namespace skirmish {

namespace {

constexpr int SUB_BITS = 6;
constexpr uint64_t SUB_BUCKETS = uint64_t{1} << SUB_BITS;  // values below this have a bucket each
constexpr int BUCKETS = static_cast<int>(SUB_BUCKETS) * (64 - SUB_BITS + 1);

// For 1000, bit_width is 10, so shift is 3, top is 125 and the bucket is 64 * 4 + 61 = 317, which
// holds 1000 to 1007 and has 1004 as its middle.
size_t bucketOf(uint64_t value) {
    if (value < SUB_BUCKETS) return static_cast<size_t>(value);
    const int shift = static_cast<int>(std::bit_width(value)) - SUB_BITS - 1;  // keep the top SUB_BITS + 1 bits
    const uint64_t top = value >> shift;                    // SUB_BUCKETS to 2 * SUB_BUCKETS - 1
    return static_cast<size_t>(SUB_BUCKETS * static_cast<uint64_t>(shift + 1) + (top - SUB_BUCKETS));
}

// The middle of the values that fall into a bucket.
uint64_t middleOf(size_t bucket) {
    if (bucket < SUB_BUCKETS) return bucket;
    const int shift = static_cast<int>(bucket / SUB_BUCKETS) - 1;
    const uint64_t top = SUB_BUCKETS + bucket % SUB_BUCKETS;
    const uint64_t low = top << shift;
    return low + ((uint64_t{1} << shift) >> 1);
}

}  // namespace

LatencyHistogram::LatencyHistogram() : counts_(BUCKETS, 0) {}

void LatencyHistogram::record(uint64_t nanos) {
    ++counts_[bucketOf(nanos)];
    ++total_;
    if (nanos > max_) max_ = nanos;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
    for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
    if (other.max_ > max_) max_ = other.max_;
}

void LatencyHistogram::clear() {
    if (total_ == 0) return;
    counts_.assign(counts_.size(), 0);
    total_ = 0;
    max_ = 0;
}

uint64_t LatencyHistogram::percentile(double fraction) const {
    if (total_ == 0) return 0;
    auto rank = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(total_)));
    // A fraction of 0 gives rank 0, which the first bucket would meet even when empty.
    if (rank < 1) rank = 1;
    if (rank > total_) rank = total_;
    uint64_t seen = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        if (seen >= rank) {
            const uint64_t middle = middleOf(i);
            // With 1000 as the only sample the middle, 1004, would exceed it, so max_ is returned.
            return middle < max_ ? middle : max_;
        }
    }
    return max_;
}

}  // namespace skirmish
