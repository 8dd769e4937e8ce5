#pragma once
// The server's command line. No arguments gives the standard server: port 1234
// on every IPv4 interface, every console line.
#include <cstdint>
#include <string>

#include "protocol/wire.h"
#include "status/listen_address.h"

namespace skirmish {

struct ServerOptions {
    uint16_t port = SERVER_PORT;  // 0 lets the OS pick a free port
    uint32_t bindIp = 0;          // 0.0.0.0: every interface
    bool quiet = false;           // leave out the per-entry console lines
    unsigned idleTimeout = 0;     // seconds of silence after which a player is removed; 0: never
    unsigned maxRate = 0;         // requests a second one address may send; 0: no limit
    bool status = false;          // serve the status endpoint (HTTP) on statusListen
    ListenAddress statusListen;
    std::string statusToken;      // unlocks players' addresses on the status endpoint; empty: never shown
};

enum class ParseResult { Run, Help, Version, Bad };

// Parses argv into options; on Bad, error says which argument and why.
ParseResult parseOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error);

extern const char* const USAGE_TEXT;
extern const char* const VERSION_TEXT;

}  // namespace skirmish
