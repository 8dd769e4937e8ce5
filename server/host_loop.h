#pragma once
#include "server/options.h"

namespace skirmish {

// Starts the endpoint and serves until a socket call fails (exit status 1) or a
// stop is requested (exit status 0). Returns the exit status.
int runServer(const ServerOptions& options);

}  // namespace skirmish
