#pragma once
// The server's options, from the command line and the environment. No options
// gives the standard server: port 1234 on every IPv4 interface, every console
// line. Each option also comes from a SKIRMISH_... variable (for service files
// and containers); the command line wins.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/address.h"
#include "log/event_log.h"
#include "protocol/wire.h"
#include "status/listen_address.h"

namespace skirmish {

struct ServerOptions {
    uint16_t port = SERVER_PORT;  // 0 lets the OS pick a free port
    Address bind;                 // its port is unused; 0.0.0.0: every IPv4 interface, ::: both families
    bool quiet = false;           // leave out the per-entry console lines
    unsigned idleTimeout = 0;     // seconds of silence after which a player is removed; 0: never
    unsigned maxRate = 0;         // requests a second one address may send; 0: no limit
    LogLevel logLevel = LogLevel::Off;  // the event log on standard error
    LogFormat logFormat = LogFormat::Text;
    unsigned matchSeconds = 0;  // the match ends after this long; 0: never
    int exitWhenEmpty = -1;     // seconds everyone may be gone (after a join) before the match ends; -1: never
    bool agones = false;        // talk to the Agones SDK server beside the game
    bool status = false;          // serve the status endpoint (HTTP) on statusListen
    ListenAddress statusListen;
    std::string statusToken;      // unlocks players' addresses on the status endpoint; empty: never shown
};

// The options in force as (flag, value) pairs, for the start event and the status.
std::vector<std::pair<std::string, std::string>> optionsInForce(const ServerOptions& options);

enum class ParseResult { Run, Help, Version, Bad };

// Looks up an environment variable; nullptr when it is not set.
using Environment = std::function<const char*(const char* name)>;
const char* processEnvironment(const char* name);

// Parses the environment, then argv, into options; on Bad, error says which
// argument or variable and why.
ParseResult parseOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error,
                         const Environment& environment = processEnvironment);

// The usage text, with every option and its variable.
const std::string& usageText();
extern const char* const VERSION_TEXT;

}  // namespace skirmish
