#include "status/metrics_text.h"

#include <charconv>
#include <cstdint>

namespace skirmish {

namespace {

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

void counter(MetricsWriter& w, const char* name, const char* help, uint64_t value) {
    w.family(name, "counter", help);
    w.sample(name, nullptr, nullptr, value);
}

void handlingHistogram(MetricsWriter& w, const HandlingHistogram& h) {
    const char* name = "skirmish_batch_handling_seconds";
    w.family(name, "histogram", "Time the game loop spent handling one batch of received datagrams.");
    uint64_t cumulative = 0;
    for (int i = 0; i <= HANDLING_BUCKET_COUNT; ++i) {
        cumulative += h.counts[i];
        char bound[32] = "+Inf";
        if (i < HANDLING_BUCKET_COUNT) {
            *std::to_chars(bound, bound + sizeof bound - 1, HANDLING_BUCKET_BOUNDS[i]).ptr = '\0';
        }
        w.sample("skirmish_batch_handling_seconds_bucket", "le", bound, cumulative);
    }
    w.sampleReal("skirmish_batch_handling_seconds_sum", nullptr, nullptr, h.sumSeconds);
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

}  // namespace

std::string renderMetrics(const Snapshot& s, const ProcessStats& process) {
    std::string out;
    out.reserve(6000);
    MetricsWriter w(out);
    const Counters& c = s.counters;

    counter(w, "skirmish_datagrams_received_total", "Datagrams taken from the game socket.", c.datagramsReceived);
    counter(w, "skirmish_received_bytes_total", "Bytes of the datagrams taken from the game socket.",
            c.bytesReceived);
    counter(w, "skirmish_replies_sent_total", "Datagrams sent, empty replies included.", c.repliesSent);
    counter(w, "skirmish_sent_bytes_total", "Bytes of the datagrams sent.", c.bytesSent);

    w.family("skirmish_requests_total", "counter", "Requests handled, by kind, once past the rate limit.");
    for (int i = 0; i < REQUEST_KIND_COUNT; ++i) {
        w.sample("skirmish_requests_total", "kind", REQUEST_KINDS[i].name, c.requests[i]);
    }
    w.family("skirmish_refused_requests_total", "counter", "Requests refused, by cause.");
    for (int i = 0; i < REFUSAL_COUNT; ++i) {
        w.sample("skirmish_refused_requests_total", "cause", REFUSAL_NAMES[i], c.refusals[i]);
    }
    counter(w, "skirmish_unrecognised_datagrams_total", "Datagrams of no known request type.", c.unrecognised);
    w.family("skirmish_socket_errors_total", "counter", "Failed socket calls of the game loop, by call.");
    for (int i = 0; i < SOCKET_CALL_COUNT; ++i) {
        w.sample("skirmish_socket_errors_total", "call", SOCKET_CALL_NAMES[i], c.socketErrors[i]);
    }
    counter(w, "skirmish_joins_total", "Joins answered with an id, retries included.", c.joins);
    counter(w, "skirmish_quits_total", "Players that quit.", c.quits);
    counter(w, "skirmish_kills_total", "Fatal hits on a living player.", c.kills);
    counter(w, "skirmish_respawns_total", "Dead players brought back.", c.respawns);
    counter(w, "skirmish_idle_timeouts_total", "Players removed for silence.", c.idleTimeouts);
    counter(w, "skirmish_bullets_released_at_cap_total", "Bullets dropped at the bullet log's cap while still owed.",
            c.bulletsReleasedAtCap);
    counter(w, "skirmish_event_log_dropped_total",
            "Event log lines dropped because standard error did not take them in time.", s.eventLogDropped);

    w.family("skirmish_players", "gauge", "Players in the match.");
    w.sample("skirmish_players", nullptr, nullptr, s.players.size());
    w.family("skirmish_player_capacity", "gauge", "Players the server can hold.");
    w.sample("skirmish_player_capacity", nullptr, nullptr, static_cast<uint64_t>(s.playerCapacity));
    w.family("skirmish_live_bullets", "gauge", "Bullets in the log that some player has yet to be sent.");
    w.sample("skirmish_live_bullets", nullptr, nullptr, s.liveBullets);
    handlingHistogram(w, s.handling);

    w.family("process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
    w.sampleReal("process_start_time_seconds", nullptr, nullptr, s.server.startTimeUnixSeconds);
    processFigures(w, process);
    w.family("skirmish_build_info", "gauge", "Always 1; the label names the server's version.");
    w.sample("skirmish_build_info", "version", s.server.version.c_str(), 1);
    return out;
}

}  // namespace skirmish
