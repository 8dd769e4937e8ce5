// The every-feature rows: a server with every feature on at once (status
// endpoint watched, admin API, wide per-host limits and idle time-out, fair
// play, 10,000 bans from a ban file, a recording, the info event log, a
// wildcard bind), the same server with --record alone and with no option, and
// a batched echo answering as many bytes as its replies. Each takes its turn
// on one pinned core, where every thread of the process shares it, as in a
// pod with one CPU; the load generator runs on the other cores.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "bench/bench_support.h"
#include "bench/pinned_rows.h"
#include "protocol/wire.h"
#include "testkit/proc_stats.h"

#if SKIRMISH_BENCH_RECORD
#include <pcap/pcap.h>

#include "record/capture_packet.h"
#endif

namespace skirmish {

namespace {

// Compares four server processes, one at a time on the same pinned core, and prints medians over
// several rounds. printFeatureRows builds a FeatureRounds for each player count; its round starts
// with the every-feature server, reads that server's capture for the mean reply size, and gives
// the size to the echo before the other two runs. Figures and CPU time are gathered while a run's
// process is still up. The values of Run index the names, the logs and the results, so their
// orders must agree.
enum Run { EveryFeature, RecordAlone, NoOption, Echo, RUN_KINDS };
const char* const RUN_NAMES[RUN_KINDS] = {"every feature", "--record alone", "no option", "echo, reply size"};
const char* const RUN_LOGS[RUN_KINDS] = {"all", "record", "plain", "echo"};

// Where a run's server CPU time went, in microseconds per reply, by thread:
// the loop (the main thread) and the others by name.
using CpuSplit = std::map<std::string, double>;

struct PinnedRun {
    Figures figures;
    CpuSplit cpu;
};

struct FeatureFiles {
    std::string bans, token, capture;
};

// 16 GiB, given to both recording runs so that they work under the same limit.
constexpr uint64_t RECORD_ROW_MAX_BYTES = 16ULL << 30;

std::vector<std::string> serverBase(const char* bind) {
    return {SKIRMISH_SERVER_PATH, "--port", "0", "--bind", bind, "--quiet"};
}

std::vector<std::string> everyFeatureCommand(const FeatureFiles& files, uint16_t statusPort) {
    std::vector<std::string> command = serverBase("0.0.0.0");
    command.insert(command.end(), {"--status", "127.0.0.1:" + std::to_string(statusPort), "--admin", "127.0.0.1:0",
                                   "--admin-token-file", files.token, "--fair-play", "--ban-file", files.bans, "--record", files.capture,
                                   // past what a long run captures, so that the recording runs to its end
                                   "--record-max-bytes", std::to_string(RECORD_ROW_MAX_BYTES), "--log-level", "info"});
    command.insert(command.end(), LIMITS_ON.begin(), LIMITS_ON.end());
    return command;
}

// Must be called while the process lives, as threadCpu is empty once it is gone. The counters run
// from each thread's start, so start-up is included. 2,000,000 ns over 1000 replies is 2 us per
// reply; threads with the same name are added together.
CpuSplit cpuPerReply(pid_t pid, uint64_t replies) {
    CpuSplit split;
    if (replies == 0) return split;
    for (const ThreadCpu& t : threadCpu(pid)) {
        const std::string name = t.tid == pid ? "loop" : t.name;
        split[name] += static_cast<double>(t.runNs) / 1000.0 / static_cast<double>(replies);
    }
    return split;
}

// The mean payload of the datagrams the server sent, read back from its capture.
double meanSentBytes(const std::string& capture, uint16_t serverPort, std::string* error) {
#if SKIRMISH_BENCH_RECORD
    char pcapError[PCAP_ERRBUF_SIZE] = "";
    pcap_t* file = pcap_open_offline_with_tstamp_precision(capture.c_str(), PCAP_TSTAMP_PRECISION_NANO, pcapError);
    if (file == nullptr) {
        *error = "cannot read the capture " + capture + ": " + pcapError;
        return 0;
    }
    uint64_t sent = 0, bytes = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* packet = nullptr;
    while (pcap_next_ex(file, &header, &packet) == 1) {
        CapturedDatagram datagram;
        // Replies are told apart by their source port, which is the server's; the players' reports
        // carry that port as their destination and are skipped.
        if (!parseCapturePacket(packet, header->caplen, &datagram) || datagram.from.port != serverPort) continue;
        ++sent;
        bytes += datagram.size;
    }
    pcap_close(file);
    // No datagram sent is an error, not a mean of 0, so round stops before it sizes an echo by it.
    if (sent == 0) *error = "the capture " + capture + " holds no datagram sent";
    return sent == 0 ? 0 : static_cast<double>(bytes) / static_cast<double>(sent);
#else
    (void)capture;
    (void)serverPort;
    *error = "this build records nothing (no libpcap)";
    return 0;
#endif
}

class FeatureRounds {
public:
    // Options and split are kept by reference and must outlive this object. The ban and token
    // files are written once here and shared by its rounds.
    FeatureRounds(const PinnedRowOptions& options, const CoreSplit& split, int players)
        : options_(options), split_(split), players_(players) {
        files_.bans = writeBanFile(options.dir);
        files_.token = options.dir + "/skirmish-bench-admin-token";
        files_.capture = options.dir + "/skirmish-bench-features.pcap";
        std::ofstream(files_.token) << "bench-admin-token-0123456789abcdef\n";
    }

    // One round: every feature first, as its capture gives the reply size the echo answers with.
    std::string round(PinnedRun (&runs)[RUN_KINDS]) {
        const uint16_t statusPort = freeTcpPort();
        runs[EveryFeature] = run(EveryFeature, everyFeatureCommand(files_, statusPort), statusPort);
        if (!runs[EveryFeature].figures.error.empty()) return runs[EveryFeature].figures.error;
        std::string error;
        // lastPort_ still names the every-feature server; the next run overwrites it, so the
        // capture has to be read first. run has already stopped that server, so the file is no
        // longer being written.
        const double size = meanSentBytes(files_.capture, lastPort_, &error);
        removeCapture();
        if (!error.empty()) return error;
        runs[EveryFeature].figures.replyBytes = size;
        // Rounded, and never below REPORT_SIZE, so that the echo pads a report rather than cutting
        // it: a mean of 412.6 gives 413 when that is above REPORT_SIZE.
        const int echoBytes = std::max(REPORT_SIZE, static_cast<int>(std::lround(size)));
        runs[Echo] = run(Echo, {SKIRMISH_ECHO_PATH, "--batched", "--reply-size", std::to_string(echoBytes)}, 0);
        runs[NoOption] = run(NoOption, serverBase("127.0.0.1"), 0);
        std::vector<std::string> record = serverBase("127.0.0.1");
        record.insert(record.end(), {"--record", files_.capture, "--record-max-bytes", std::to_string(RECORD_ROW_MAX_BYTES)});
        runs[RecordAlone] = run(RecordAlone, record, 0);
        removeCapture();
        // run leaves its errors in the result instead of stopping the round, so those of the later
        // runs are looked for here; the first in Run order is returned.
        for (const PinnedRun& r : runs) {
            if (!r.figures.error.empty()) return r.figures.error;
        }
        return "";
    }

private:
    PinnedRun run(Run kind, const std::vector<std::string>& command, uint16_t statusPort) {
        PinnedRun r;
        BenchChild child;
        const std::string log = options_.dir + "/skirmish-bench-pinned-" + RUN_LOGS[kind] + "-" +
                                std::to_string(players_) + ".log";
        if (!startPinnedChild(&child, split_, command, log, &r.figures.error)) return r;
        lastPort_ = child.port;
        {
            // Outlives the stopBenchChild call at the end of this block, so standard error is
            // still read while the process shuts down.
            StderrDrain drain(child.process.errFd);
            std::unique_ptr<StatusWatcher> watcher;
            if (statusPort != 0) watcher = std::make_unique<StatusWatcher>(statusPort);
            const bool echo = kind == Echo;
            // Taken right before the load, since the counter is the whole machine's and figuresOf
            // reports the growth from here.
            const int64_t drops = udpReceiveBufferDrops();
            const SwarmResult result = runSwarm(
                flatOutLoad(child.port, players_, echo, options_.seconds, options_.threads, options_.window));
            r.figures = figuresOf(result, drops);
            // Without an answered scrape the run did not carry the status load its name claims, so
            // it fails, unless an earlier error is already there to report.
            if (watcher && watcher->scrapes() == 0 && r.figures.error.empty()) r.figures.error = "no /metrics scrape answered";
            if (!echo) r.cpu = cpuPerReply(child.pid, result.replies);
            watcher.reset();
            stopBenchChild(child);
        }
        return r;
    }

    void removeCapture() const {
        std::error_code ec;
        // The error_code form reports instead of throwing, so a capture or .meta file that is not
        // there does no harm.
        std::filesystem::remove(files_.capture, ec);
        std::filesystem::remove(files_.capture + ".meta", ec);
    }

    const PinnedRowOptions& options_;
    const CoreSplit& split_;
    int players_;
    FeatureFiles files_;
    uint16_t lastPort_ = 0;
};

std::string cpuText(const std::vector<CpuSplit>& rounds) {
    std::map<std::string, std::vector<double>> byThread;
    for (const CpuSplit& split : rounds) {
        double total = 0;
        for (const auto& [name, us] : split) {
            byThread[name].push_back(us);
            total += us;
        }
        // Summed per round and then reduced to a median like any thread, so it need not equal the
        // sum of the medians shown. Rounds of 2.0 + 1.0, 3.0 + 0.2 and 4.0 + 0.5 give medians 3.0
        // and 0.5, but 3.2 for all threads.
        byThread["all threads"].push_back(total);
    }
    std::string text;
    char part[96];
    for (const auto& [name, values] : byThread) {
        std::snprintf(part, sizeof part, "%s%s %.3f", text.empty() ? "" : ", ", name.c_str(), median(values));
        text += part;
    }
    return text;
}

}  // namespace

bool printFeatureRows(const PinnedRowOptions& options) {
    CoreSplit split;
    if (!leaveCoreUnderTest(options.core, "every feature", &split)) return false;
    std::printf("every feature at once, pinned to core %d (the load on the others), %d rounds of %.0f s, each run "
                "against the round's batched echo answering as many bytes as the server's replies:\n\n",
                split.core, options.repeats, options.seconds);
    std::printf("| row            | players |  replies/s | p50 us  | p99 us  | x echo, reply size | reply bytes | drops | lost   |\n");
    std::printf("|----------------|---------|------------|---------|---------|--------------------|-------------|-------|--------|\n");
    bool ok = true;
    std::vector<std::string> cpuLines;
    for (const int players : options.players) {
        FeatureRounds rounds(options, split, players);
        std::vector<PinnedRun> runs[RUN_KINDS];
        std::string failed;
        for (int i = 0; i < options.repeats && failed.empty(); ++i) {
            PinnedRun round[RUN_KINDS];
            failed = rounds.round(round);
            // A round is stored whole or not at all, so index i names the same round in every
            // kind's vector; the ratios below rely on that.
            for (int k = 0; k < RUN_KINDS && failed.empty(); ++k) runs[k].push_back(round[k]);
        }
        if (!failed.empty()) {
            std::printf("| %-14s | %7d | failed: %s |\n", "every feature", players, failed.c_str());
            ok = false;
            // One failed round drops the player count's earlier rounds from the table too; the
            // next player count is still tried.
            continue;
        }
        for (const Run kind : {Echo, NoOption, RecordAlone, EveryFeature}) {
            std::vector<double> replies, p50, p99, ratios, bytes;
            int64_t drops = 0;
            uint64_t lost = 0;
            std::vector<CpuSplit> cpu;
            for (size_t i = 0; i < runs[kind].size(); ++i) {
                const Figures& f = runs[kind][i].figures;
                replies.push_back(f.replies);
                p50.push_back(f.p50);
                p99.push_back(f.p99);
                // Just the every-feature run measures its reply size, so each row shows that one.
                bytes.push_back(runs[EveryFeature][i].figures.replyBytes);
                // Divided within the round, so that a slow drift of the machine touches both
                // sides: 50,000 replies/s against an echo's 200,000 gives 0.25. An echo with no
                // replies is left out, as it cannot be divided by.
                if (runs[Echo][i].figures.replies > 0) ratios.push_back(f.replies / runs[Echo][i].figures.replies);
                drops += f.drops;
                lost += f.lost;
                cpu.push_back(runs[kind][i].cpu);
            }
            char ratio[16] = "";
            if (kind != Echo) std::snprintf(ratio, sizeof ratio, "%.2f", median(ratios));
            std::printf("| %-14s | %7d | %10.0f | %7.0f | %7.0f | %18s | %11.1f | %5lld | %6llu |\n",
                        RUN_NAMES[kind], players, median(replies), median(p50), median(p99), ratio, median(bytes),
                        static_cast<long long>(drops), static_cast<unsigned long long>(lost));
            if (kind != Echo) {
                // Kept back until the table is complete, so that these lines do not split it.
                cpuLines.push_back("- " + std::string(RUN_NAMES[kind]) + ", " + std::to_string(players) +
                                   " players: server CPU us per reply: " + cpuText(cpu));
            }
        }
        std::fflush(stdout);
    }
    std::printf("\n");
    for (const std::string& line : cpuLines) std::printf("%s\n", line.c_str());
    return ok;
}

}  // namespace skirmish
