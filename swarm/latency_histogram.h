#pragma once
// Round-trip times in nanoseconds, kept as counts in buckets a sixty-fourth of
// a power of two wide (under 1.6 % apart), so millions of samples cost a fixed
// 30 KB and histograms of several event loops add up.
#include <cstdint>
#include <vector>

namespace skirmish {

class LatencyHistogram {
public:
    LatencyHistogram();
    void record(uint64_t nanos);
    void merge(const LatencyHistogram& other);
    void clear();

    uint64_t count() const { return total_; }
    uint64_t max() const { return max_; }
    // The smallest bucket value that at least `fraction` (0 to 1) of the samples
    // lie at or below, as the bucket's middle (never above the largest sample);
    // 0 when empty.
    uint64_t percentile(double fraction) const;

private:
    std::vector<uint64_t> counts_;
    uint64_t total_ = 0;
    uint64_t max_ = 0;
};

}  // namespace skirmish
