/*
 * Checks the metrics text that renderMetrics builds and the process figures that parseProcStat and
 * readProcessStats deliver. The metrics tests render the shared sampleSnapshot() and search the
 * text for whole lines or for substrings that must not occur, so the expected numbers are those of
 * that fixture. The parser test feeds made-up stat lines with a given tick rate and page size,
 * which keeps it independent of the machine. The last test is compiled on Linux only and compares
 * two reads of this very process around work of a known size.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "status/metrics_text.h"
#include "status/process_stats.h"
#include "status_fixture.h"

namespace skirmish {

namespace {

// getline drops the newline and adds no empty entry after a final one, so "a\nb\n" gives two
// lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Compares whole lines: a search for "skirmish_players 2" is not satisfied by "skirmish_players
// 20", as a substring search would be.
bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : lines(text)) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace

TEST(Metrics, CarriesEveryFigureOfTheSnapshot) {
    const std::string text = renderMetrics(*sampleSnapshot());
    // The list includes series whose value is 0. A kind, cause or check that has not occurred yet
    // must still be written out, not skipped.
    for (const char* line : {
             "skirmish_datagrams_received_total 1000",
             "skirmish_requests_total{kind=\"report\"} 900",
             "skirmish_requests_total{kind=\"shot\"} 40",
             "skirmish_requests_total{kind=\"join\"} 0",
             "skirmish_refused_requests_total{cause=\"foreign_player\"} 3",
             "skirmish_refused_requests_total{cause=\"server_full\"} 0",
             "skirmish_fair_play_refused_total{check=\"no_shot\"} 4",
             "skirmish_fair_play_refused_total{check=\"damage\"} 0",
             "# TYPE skirmish_fair_play_refused_total counter",
             "skirmish_socket_errors_total{call=\"send\"} 1",
             "skirmish_kills_total 2",
             "skirmish_players 2",
             "skirmish_player_capacity 126",
             "skirmish_live_bullets 5",
             "process_start_time_seconds 1700000000.25",
             "skirmish_build_info{version=\"0.1.0\"} 1",
             "# TYPE skirmish_players gauge",
             "# TYPE skirmish_kills_total counter",
         }) {
        EXPECT_TRUE(hasLine(text, line)) << "missing: " << line << "\n" << text;
    }
}

TEST(Metrics, HistogramBucketsAreCumulativeAndEndAtTheCount) {
    const std::string text = renderMetrics(*sampleSnapshot());
    EXPECT_TRUE(hasLine(text, "# TYPE skirmish_batch_handling_seconds histogram"));
    // A bucket also counts what the smaller bounds hold: 10 up to 5e-06, still 10 at 5e-05, then 3
    // more make 13 at 1e-04. One observation lies above 0.01, so +Inf reaches 14, the same as
    // _count.
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"5e-06\"} 10"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"5e-05\"} 10"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"1e-04\"} 13"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"0.01\"} 13"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_bucket{le=\"+Inf\"} 14"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_count 14"));
    EXPECT_TRUE(hasLine(text, "skirmish_batch_handling_seconds_sum 0.02"));
}

TEST(Metrics, NeverNamePlayersOrAddresses) {
    const std::string text = renderMetrics(*sampleSnapshot());
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(text.find("player=\""), std::string::npos);
    // Every sample line belongs to a family declared before it, and counters end in _total.
    std::string family, type;
    // The family carries over between lines: a TYPE line sets it, and the samples below are held
    // against it until the next TYPE line.
    for (const std::string& line : lines(text)) {
        if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream in(line.substr(7));
            in >> family >> type;
            if (type == "counter") {
                EXPECT_TRUE(family.ends_with("_total")) << family;
            }
            continue;
        }
        if (line.rfind("#", 0) == 0) continue;
        // A prefix is enough, because histogram samples append _bucket, _sum or _count to the
        // family name and labelled samples append a brace.
        EXPECT_EQ(line.rfind(family, 0), 0u) << line << " outside " << family;
    }
}

TEST(Metrics, ProcessFiguresAppearWhenTheOsGivesThem) {
    // In field order: CPU seconds, resident bytes, open descriptors and the limit on descriptors.
    const ProcessStats process{1.5, 40960, 12, 1024};
    const std::string text = renderMetrics(*sampleSnapshot(), process);
    for (const char* line : {
             "# TYPE process_cpu_seconds_total counter",
             "process_cpu_seconds_total 1.5",
             "# TYPE process_resident_memory_bytes gauge",
             "process_resident_memory_bytes 40960",
             "process_open_fds 12",
             "process_max_fds 1024",
         }) {
        EXPECT_TRUE(hasLine(text, line)) << "missing: " << line << "\n" << text;
    }
    // Off Linux there are none: no family is declared without its sample.
    const std::string none = renderMetrics(*sampleSnapshot(), ProcessStats{});
    EXPECT_EQ(none.find("process_cpu"), std::string::npos) << none;
    EXPECT_EQ(none.find("_fds"), std::string::npos) << none;
    EXPECT_EQ(none.find("process_resident"), std::string::npos) << none;
    // The start time does not come from ProcessStats, so it stays when those figures are absent.
    EXPECT_TRUE(hasLine(none, "process_start_time_seconds 1700000000.25"));
}

TEST(ProcessStats, ReadsCpuAndMemoryFromAStatLine) {
    // Fields 3 to 13, then utime 250, stime 50 (ticks), 16 to 23, rss 300 pages.
    const std::string tail = " S 1 1 1 0 -1 4194560 500 0 0 0 250 50 0 0 20 0 3 0 1000 100000000 300 18446744073709551615\n";
    struct Case {
        const char* what;
        std::string line;
        // Whether a resident size is expected. The CPU time is checked only in the rows where it
        // is.
        bool parsed;
    };
    const Case cases[] = {
        {"a plain name", "4242 (skirmish-server)" + tail, true},
        {"a name with spaces and parentheses", "4242 (a) (b c)" + tail, true},
        {"cut short before rss", "4242 (skirmish-server) S 1 1 1 0 -1 4194560 500 0 0 0 250 50 0 0 20 0 3 0 1000", false},
        {"no name at all", "4242 skirmish-server" + tail, false},
    };
    for (const Case& c : cases) {
        // With 100 ticks a second and 4096-byte pages, (250 + 50) / 100 gives 3.0 seconds and 300
        // pages give 1228800 bytes. The name may itself hold ") (", so counting fields from the
        // first closing parenthesis would shift them; the last one marks where the name ends.
        const ProcessStats got = parseProcStat(c.line, 100, 4096);
        ASSERT_EQ(got.residentBytes.has_value(), c.parsed) << c.what;
        if (!c.parsed) continue;
        ASSERT_TRUE(got.cpuSeconds.has_value()) << c.what;
        EXPECT_DOUBLE_EQ(*got.cpuSeconds, 3.0) << c.what;
        EXPECT_EQ(*got.residentBytes, 300u * 4096u) << c.what;
    }
    // The text 2x0 stands where utime belongs. Taking its leading 2 would give a believable but
    // false time, so the field has to be rejected whole.
    EXPECT_FALSE(parseProcStat("4242 (x) S 1 1 1 0 -1 4194560 500 0 0 0 2x0 50 0" + tail, 100, 4096).cpuSeconds)
        << "a field that is not a number";
}

#if defined(__linux__)
// This test process's own figures, checked against what it does between two reads.
TEST(ProcessStats, FollowWhatTheProcessDoes) {
    const ProcessStats before = readProcessStats();
    // Stops here if a figure is missing, since the lines below dereference the optionals.
    ASSERT_TRUE(before.cpuSeconds && before.residentBytes && before.openFds && before.maxFds);
    EXPECT_GE(*before.openFds, 3u);  // standard input, output and error
    EXPECT_GT(*before.maxFds, *before.openFds);

    // Raises the number of open descriptors by one. It must stay open until the second read is
    // done.
    const int extra = open("/dev/null", O_RDONLY);
    ASSERT_GE(extra, 0);
    const std::vector<char> touched(64 << 20, 1);  // 64 MiB, every page written
    // User plus system time of the whole process in seconds: 1 s and 250000 us give 1.25.
    const auto cpuUsed = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // Volatile, so the compiler has to carry out the additions below instead of dropping a loop
    // whose result nobody uses.
    volatile uint64_t sink = static_cast<uint64_t>(touched[touched.size() / 2] + touched.back());
    // Works until the process total reaches 0.2 s, however fast the machine is. Time spent before
    // this test counts too.
    while (cpuUsed() < 0.2) {
        for (int i = 0; i < 1000000; ++i) sink = sink + static_cast<uint64_t>(i);
    }
    // Taken right before the second read, so that little CPU time passes between the two figures
    // compared below.
    const double used = cpuUsed();
    const ProcessStats after = readProcessStats();
    close(extra);

    ASSERT_TRUE(after.cpuSeconds && after.residentBytes && after.openFds);
    EXPECT_EQ(*after.openFds, *before.openFds + 1);
    // Asks for 48 of the 64 MiB, which leaves room for pages the process gives back or reuses
    // between the reads.
    EXPECT_GE(*after.residentBytes, *before.residentBytes + (48u << 20));
    // The same CPU time the kernel gives getrusage, to within a few clock ticks.
    EXPECT_GE(*after.cpuSeconds, 0.15);
    EXPECT_NEAR(*after.cpuSeconds, used, 0.05);
}
#endif

}  // namespace skirmish
