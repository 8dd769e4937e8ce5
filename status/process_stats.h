#pragma once
// The figures of the server's own process that every Prometheus exporter
// gives: CPU time, resident memory, open and allowed file descriptors. Read
// from the OS when /metrics is served, on the status thread; the game loop
// never waits for them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace skirmish {

struct ProcessStats {
    std::optional<double> cpuSeconds;      // user and system time since start
    std::optional<uint64_t> residentBytes;
    std::optional<uint64_t> openFds;
    std::optional<uint64_t> maxFds;        // the soft limit on open descriptors
};

// This process's figures, from /proc and the resource limits on Linux. A
// figure the OS does not give is absent: every one of them elsewhere.
ProcessStats readProcessStats();

// The CPU time and resident memory of a /proc/<pid>/stat line (fields 14, 15
// and 24 of proc(5)), given the clock ticks per second and the page size; the
// figures stay absent when the line is cut short or a field is not a number.
ProcessStats parseProcStat(std::string_view stat, long ticksPerSecond, long pageBytes);

}  // namespace skirmish
