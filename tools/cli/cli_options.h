#pragma once
// skirmish-cli's command line: server options, then one request and its fields.
#include <cstdint>
#include <string>

#include "status/listen_address.h"

namespace skirmish {

enum class CliRequest { Ping, Join, Report, Shoot, Hit, Respawn, Quit, Kick, Ban, Unban, Bans, End };

// The operator's requests, made over the admin API's HTTP listener.
inline bool isAdminRequest(CliRequest request) { return request >= CliRequest::Kick; }

struct CliCommand {
    std::string host = "127.0.0.1";
    uint16_t port = 1234;
    int timeoutMs = 1000;
    uint16_t localPort = 0;  // 0: a fresh port for each call
    CliRequest request = CliRequest::Ping;
    int id = 0;  // the player acted for: report, shoot, respawn and quit; the shooter of a hit
    int victim = 0;
    int damage = 0;
    uint8_t state = 0;
    uint8_t respawnArg = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    // The admin requests: where the admin API listens (the server's --admin),
    // the token's file, and the call's fields.
    ListenAddress admin;
    std::string adminTokenFile;
    std::string range;
    int64_t seconds = -1;  // -1: the server's default (kick: 60 s; ban: until lifted)
    std::string reason;
};

enum class CliParse { Run, Help, Version, Bad };

// On Bad, error says which argument and why.
CliParse parseCliCommand(int argc, const char* const* argv, CliCommand* command, std::string* error);

extern const char* const CLI_USAGE;
extern const char* const CLI_VERSION;

}  // namespace skirmish
