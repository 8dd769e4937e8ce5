#pragma once
// The rows that pin the processes under test to one core, the load generator
// on the others: every feature at once against the echo, and what one core holds.
#include <string>
#include <vector>

namespace skirmish {

struct PinnedRowOptions {
    double seconds = 4.0;  // of play per run
    int repeats = 5;       // interleaved rounds; the medians are printed
    int threads = 2;       // load generator event loops (flat-out rows)
    int window = 4;        // reports in flight per player (flat-out rows)
    std::string dir = "/tmp";
    int core = -1;         // the core under test; -1: the highest this process may use
    std::vector<int> players = {16, 126};
    double idleSeconds = 60;  // the idle row's window
    int maxMatches = 256;     // the most servers the matches-per-core row tries on the core
};

// Every feature on at once, with --record alone and with no option, each
// against a batched echo answering as many bytes as the server's replies, all
// pinned to one core; and where the server's CPU time goes, thread by thread.
bool printFeatureRows(const PinnedRowOptions& options);

// An idle server's wake-ups and CPU time, and the matches one core holds.
bool printDensityRows(const PinnedRowOptions& options);

}  // namespace skirmish
