#pragma once
// The benchmark's view rows: what each player sees of the others, as the
// swarm measures it (the age of the players' entries, the bullets' delay and
// those that never came), in a full match, a small one, and beside a shot
// flood within the public server's limits.
#include <string>

namespace skirmish {

struct ViewRowsConfig {
    std::string dir = "/tmp";      // where the servers' consoles go
    double fullMatchSeconds = 60;  // the 126-player row's play
    double smallMatchSeconds = 20; // the 16-player row's play
    double floodSeconds = 20;      // the shot flood's
    int threads = 2;               // the swarm's event loops
};

// Runs and prints the rows; false when one could not run.
bool printViewRows(const ViewRowsConfig& config);

}  // namespace skirmish
