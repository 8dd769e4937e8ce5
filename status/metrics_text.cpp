/*
 * Renders one snapshot and the process's own figures as Prometheus text, appended to a single
 * string. Each metric is a family, its HELP and TYPE lines, followed by its samples; the writer
 * does not check that order, so a caller must write the family first and keep the names in step.
 * Helpers cover the histogram, the optional process figures and the Agones state, and
 * renderMetrics calls them in the order of the page. Nothing is kept between calls.
 */
#include "status/metrics_text.h"

#include <charconv>
#include <cstdint>
#include <span>

namespace skirmish {

namespace {

// Holds a reference to the caller's string, which must outlive the writer. Every sample is a head,
// then a value that also ends the line.
class MetricsWriter {
public:
    explicit MetricsWriter(std::string& out) : out_(out) {}

    void family(const char* name, const char* type, const char* help) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // name{label="value"} number; label may be null for none.
    void sample(const char* name, const char* label, const char* labelValue, uint64_t value) {
        head(name, label, labelValue);
        number(value);
    }
    void sampleReal(const char* name, const char* label, const char* labelValue, double value) {
        head(name, label, labelValue);
        real(value);
    }

private:
    void head(const char* name, const char* label, const char* labelValue) {
        out_ += name;
        if (label != nullptr) {
            out_ += '{';
            out_ += label;
            out_ += "=\"";
            out_ += labelValue;  // our own fixed words: nothing to escape
            out_ += "\"}";
        }
        out_ += ' ';
    }
    void number(uint64_t value) {
        char text[24];
        // to_chars writes no terminator, hence the append up to its end pointer. The longest
        // uint64_t has 20 digits, so 24 characters hold any value and the error code need not be
        // read.
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        out_.append(text, end);
        out_ += '\n';
    }
    void real(double value) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        out_.append(text, end);
        out_ += '\n';
    }
    std::string& out_;
};

void handlingHistogram(MetricsWriter& w, const HandlingHistogram& h) {
    const char* name = "skirmish_batch_handling_seconds";
    w.family(name, "histogram", "Time the game loop spent handling one batch of received datagrams.");
    uint64_t cumulative = 0;
    for (int i = 0; i <= HANDLING_BUCKET_COUNT; ++i) {
        // Prometheus wants each bucket to count everything up to its bound, while the snapshot
        // counts each bucket alone: counts of 2, 3, 0 come out as 2, 5, 5. The loop runs one past
        // the last bound to take in the +Inf slot, whose label is the initial text of bound.
        cumulative += h.counts[i];
        char bound[32] = "+Inf";
        if (i < HANDLING_BUCKET_COUNT) {
            *std::to_chars(bound, bound + sizeof bound - 1, HANDLING_BUCKET_BOUNDS[i]).ptr = '\0';
        }
        w.sample("skirmish_batch_handling_seconds_bucket", "le", bound, cumulative);
    }
    w.sampleReal("skirmish_batch_handling_seconds_sum", nullptr, nullptr, h.sumSeconds);
    // The total is the running sum rather than h.batches, so it equals the +Inf bucket, as the
    // format requires.
    w.sample("skirmish_batch_handling_seconds_count", nullptr, nullptr, cumulative);
}

// A gauge whose figure the OS may not give: nothing at all when it did not.
void gaugeIfPresent(MetricsWriter& w, const char* name, const char* help, std::optional<uint64_t> value) {
    if (!value) return;
    w.family(name, "gauge", help);
    w.sample(name, nullptr, nullptr, *value);
}

void processFigures(MetricsWriter& w, const ProcessStats& p) {
    if (p.cpuSeconds) {
        w.family("process_cpu_seconds_total", "counter", "User and system CPU time of the process in seconds.");
        w.sampleReal("process_cpu_seconds_total", nullptr, nullptr, *p.cpuSeconds);
    }
    gaugeIfPresent(w, "process_resident_memory_bytes", "Resident memory of the process in bytes.", p.residentBytes);
    gaugeIfPresent(w, "process_open_fds", "Open file descriptors of the process.", p.openFds);
    gaugeIfPresent(w, "process_max_fds", "Most file descriptors the process may have open.", p.maxFds);
}

// One series per state a running GameServer may be in, 1 for the one it is
// in; a state outside the list (or none yet) shows as all 0, so that no text
// from the SDK server ever becomes a label value.
void agonesState(MetricsWriter& w, const std::string& state) {
    static const char* const STATES[] = {"Scheduled", "RequestReady", "Ready", "Reserved",
                                         "Allocated", "Unhealthy",    "Shutdown", "Error"};
    w.family("skirmish_agones_state", "gauge", "The GameServer's state as the Agones SDK server last told it (--agones).");
    // The comparison is of text, not pointers, as state is a std::string. With "Ready" the third
    // series gets 1 and the other seven 0.
    for (const char* name : STATES) w.sample("skirmish_agones_state", "state", name, state == name ? 1 : 0);
}

}  // namespace

std::string renderMetrics(const Snapshot& s, const ProcessStats& process) {
    std::string out;
    out.reserve(6000);
    MetricsWriter w(out);
    forEachCounter(s.counters, [&w](const CounterRow& row, std::span<const uint64_t> values) {
        w.family(row.metric, "counter", row.help);
        // One sample per value under the row's single family. labelOf is called only when the row
        // has a label; a row without one has to hold a single value, since a second would repeat
        // the same series.
        for (size_t i = 0; i < values.size(); ++i) {
            w.sample(row.metric, row.label, row.label ? row.labelOf(static_cast<int>(i)) : nullptr, values[i]);
        }
    });
    // Counted by the log's writer thread, not the loop: beside the loop's counters.
    w.family("skirmish_event_log_dropped_total", "counter",
             "Event log lines dropped because standard error did not take them in time.");
    w.sample("skirmish_event_log_dropped_total", nullptr, nullptr, s.eventLogDropped);

    w.family("skirmish_players", "gauge", "Players in the match.");
    w.sample("skirmish_players", nullptr, nullptr, s.players.size());
    w.family("skirmish_player_capacity", "gauge", "Players the server can hold.");
    w.sample("skirmish_player_capacity", nullptr, nullptr, static_cast<uint64_t>(s.playerCapacity));
    w.family("skirmish_live_bullets", "gauge", "Bullets in the log that some player has yet to be sent.");
    w.sample("skirmish_live_bullets", nullptr, nullptr, s.liveBullets);
    handlingHistogram(w, s.handling);
    // Without --agones the family is left out altogether, so a page with all zeros still tells
    // that the option is on.
    if (s.agones) agonesState(w, s.agonesState);

    w.family("process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
    w.sampleReal("process_start_time_seconds", nullptr, nullptr, s.server.startTimeUnixSeconds);
    processFigures(w, process);
    w.family("skirmish_build_info", "gauge", "Always 1; the label names the server's version.");
    w.sample("skirmish_build_info", "version", s.server.version.c_str(), 1);
    return out;
}

}  // namespace skirmish
