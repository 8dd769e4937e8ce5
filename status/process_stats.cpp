/*
 * Turns the kernel's one-line text record of this process into optional figures. On Linux the
 * whole line is read into memory and passed, with the tick rate and page size, to a parser that
 * does no I/O of its own; the descriptor count and limit are then added to the same struct. A
 * figure that cannot be had stays empty without holding back the others. On other platforms the
 * struct comes back empty.
 */
#include "status/process_stats.h"

#include <charconv>

#if defined(__linux__)
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#endif

namespace skirmish {

namespace {

// The space-separated field at its 1-based position in proc(5). The second
// field, the command name, may hold spaces and parentheses, so counting starts
// after its last closing parenthesis, at field 3.
std::optional<uint64_t> statField(std::string_view stat, int position) {
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(nameEnd + 1);
    // For "7 (a b) S 1" the rest is " S 1", so "S" is field 3 and "1" is field 4. Running out of
    // text before the position gives no value.
    for (int field = 3;; ++field) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const std::string_view text = rest.substr(0, rest.find_first_of(" \n"));
        if (field == position) {
            uint64_t value = 0;
            // from_chars stops at the first non-digit without an error, so the end is checked too:
            // "12x" and "-1" are refused, as is a number too large for 64 bits.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
            return value;
        }
        rest.remove_prefix(text.size());
    }
}

}  // namespace

ProcessStats parseProcStat(std::string_view stat, long ticksPerSecond, long pageBytes) {
    ProcessStats stats;
    const std::optional<uint64_t> userTicks = statField(stat, 14), systemTicks = statField(stat, 15);
    // Both halves are needed, as one alone would understate the time. 250 user and 50 system ticks
    // at 100 per second give 3.0 seconds.
    if (userTicks && systemTicks && ticksPerSecond > 0) {
        stats.cpuSeconds = static_cast<double>(*userTicks + *systemTicks) / static_cast<double>(ticksPerSecond);
    }
    if (const std::optional<uint64_t> pages = statField(stat, 24); pages && pageBytes > 0) {
        stats.residentBytes = *pages * static_cast<uint64_t>(pageBytes);
    }
    return stats;
}

#if defined(__linux__)

namespace {

// Entries of /proc/self/fd; the one open on the directory itself is among them.
std::optional<uint64_t> countOpenFds() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return std::nullopt;
    uint64_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

ProcessStats readProcessStats() {
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that did not open leaves an empty string, and sysconf gives -1 on failure; the parser
    // turns either into absent figures.
    ProcessStats stats = parseProcStat(stat, sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE));
    stats.openFds = countOpenFds();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) stats.maxFds = limit.rlim_cur;
    return stats;
}

#else

ProcessStats readProcessStats() { return {}; }

#endif

}  // namespace skirmish
