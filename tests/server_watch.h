#pragma once
// What the soak and flood tests watch on a running server from the outside:
// its console lines, counted by kind as they arrive; its resident memory,
// sampled once a second; and its answers to pings from a socket of their own.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testkit/child_process.h"

namespace skirmish {

// The server's console lines, by kind. The quiet console has no entry lines,
// so every line is one of these.
struct ConsoleCounts {
    uint64_t rejectedLines = 0;    // "Rejected <request> from <address>: <why>"
    uint64_t rejectedLeftOut = 0;  // the sum of N over "Rejected N more requests in the last second"
    uint64_t rateLimited = 0;      // Rejected lines whose reason is the per-address rate
    uint64_t unrecognised = 0;     // "error"
    uint64_t pings = 0;            // "Ping", which ends no line: it runs into the next
    uint64_t quits = 0;            // "Player quit: N"
    uint64_t timedOut = 0;         // "Player timed out: N"
    uint64_t socketErrors = 0;     // "Error: ..."
    std::array<uint64_t, 128> newPlayer{};  // "New player: N", by N
    std::set<uint16_t> rejectedPorts;       // the sender ports the Rejected lines name
    bool stopped = false;                   // "Server stopped"
    uint64_t otherLines = 0;                // anything else
    std::vector<std::string> otherExamples; // the first few of them

    // Every refusal: the lines shown and the ones only counted.
    uint64_t refused() const { return rejectedLines + rejectedLeftOut; }
};

// Splits console text, in whatever pieces it arrives, into lines and counts them.
class ConsoleTally {
public:
    void feed(std::string_view text);
    // Counts what is left after the last line break (the console may end in "Ping").
    void finish();
    ConsoleCounts counts() const;

private:
    void countLine(std::string_view line);

    mutable std::mutex mutex_;
    std::string partial_;
    ConsoleCounts counts_;
};

// Reads the server's standard output on a thread of its own, so the pipe never
// fills and stalls the server, and feeds it to a tally.
class ConsoleReader {
public:
    // Starts with what `server` has read so far (its start-up lines).
    explicit ConsoleReader(ServerProcess& server);
    ~ConsoleReader();
    // Stops reading; whatever the server writes after this stays in the pipe
    // for stopServer, and finishRead() takes it from server.out.
    void stop();
    void finishRead();
    const ConsoleTally& tally() const { return tally_; }

private:
    ServerProcess& server_;
    size_t readUpTo_ = 0;  // of server.out, fed to the tally
    ConsoleTally tally_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A process's resident memory, sampled once a second.
class MemoryWatch {
public:
    explicit MemoryWatch(pid_t pid);
    ~MemoryWatch();
    void stop();
    std::vector<int64_t> samplesKiB() const;  // stop() first

private:
    pid_t pid_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<int64_t> samples_;
    std::thread thread_;
};

// How much resident memory grew in the second half of the samples: the most
// seen there above the sample at the half-way mark (0 when it only shrank).
// The first half is the warm-up. Needs at least 4 samples; -1 otherwise.
int64_t growthOverSecondHalfKiB(const std::vector<int64_t>& samples);

struct PingFigures {
    uint64_t sent = 0;
    uint64_t answered = 0;
    int64_t maxRoundTripUs = 0;
    std::vector<std::string> failures;  // the first few
};

// Pings the server every `periodMs` from a socket of its own, each ping sent
// once and waited for `timeoutMs`.
class PingWatch {
public:
    PingWatch(uint16_t serverPort, int periodMs, int timeoutMs);
    ~PingWatch();
    void stop();
    PingFigures figures() const;  // stop() first

private:
    std::atomic<bool> stop_{false};
    PingFigures figures_;
    std::thread thread_;
};

}  // namespace skirmish
