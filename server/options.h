#pragma once
// The server's options, from the command line and the environment. No options
// gives the standard server: port 1234 on every IPv4 interface, every console
// line. Each option also comes from a SKIRMISH_... variable (for service files
// and containers); the command line wins.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/shown_value.h"
#include "log/event_log.h"
#include "protocol/ban_list.h"
#include "protocol/wire.h"
#include "status/listen_address.h"

namespace skirmish {

// Every option, one row each: its field in ServerOptions (type, name, value
// when not given), its flag, its variable, its value's name (empty for a flag),
// its help, how its text is parsed (called as parse(text, &field, &error)) and
// how its value is shown (show(field) gives a ShownValue). The fields, the
// parser, the usage text, the start event and /status all come from these
// rows; the README's Options table lists the same rows (a test holds it to them).
#define SKIRMISH_SERVER_OPTIONS(X)                                                                                 \
    X(uint16_t, port, SERVER_PORT, "--port", "SKIRMISH_PORT", "N",                                                 \
      "UDP port to listen on, 0 to 65535 (default 1234; 0 picks a free one)", whole("port", "", 65535), shown)      \
    X(Address, bind, {}, "--bind", "SKIRMISH_BIND", "ADDR",                                                        \
      "IPv4 or IPv6 address to listen on (default 0.0.0.0, every IPv4 interface; :: serves both families)",        \
      ipAddress, shown)                                                                                            \
    X(bool, quiet, false, "--quiet", "SKIRMISH_QUIET", "",                                                         \
      "leave out the per-entry console lines (relayed entries, shots, hits)", turnOn, shown)                       \
    X(unsigned, idleTimeout, 0, "--idle-timeout", "SKIRMISH_IDLE_TIMEOUT", "SECONDS",                              \
      "remove a player whose owner sent nothing (not even a ping) for that long (default 0: never); once it "     \
      "has reported, pings alone keep it for at most a minute past its last report, shot, hit or respawn",         \
      whole("idle timeout", "whole seconds, ", MAX_OPTION_SECONDS), shown)                                         \
    X(unsigned, maxRate, 0, "--max-rate", "SKIRMISH_MAX_RATE", "N",                                                \
      "refuse more than N requests a second from one host, all its ports together (an IPv4 address, an IPv6 "      \
      "/64) (default 0: no limit)",                                                                                \
      whole("rate", "requests a second, ", MAX_OPTION_RATE), shown)                                                \
    X(unsigned, maxReplyBytes, 0, "--max-reply-bytes", "SKIRMISH_MAX_REPLY_BYTES", "N",                            \
      "refuse requests from a host once its replies reached N bytes in the second (default 0: no limit)",          \
      whole("reply bytes", "bytes a second, ", MAX_OPTION_REPLY_BYTES), shown)                                     \
    X(unsigned, maxPlayersPerHost, 0, "--max-players-per-host", "SKIRMISH_MAX_PLAYERS_PER_HOST", "N",              \
      "refuse a join (answered 127), report or respawn that would take a host past N ids, and let a join take "   \
      "an id that no sender owns when none is free (default 0: no limit)",                                         \
      whole("players per host", "", MAX_JOIN_ID), shown)                                                           \
    X(unsigned, maxShotsPerSecond, 0, "--max-shots-per-second", "SKIRMISH_MAX_SHOTS_PER_SECOND", "N",              \
      "refuse more than N shots a second from one player (default 0: no limit)",                                   \
      whole("shot rate", "shots a second, ", MAX_OPTION_RATE), shown)                                              \
    X(bool, publicLimits, false, "--public", "SKIRMISH_PUBLIC", "",                                                \
      "the limits for a server open to the internet: --max-players-per-host 8, --max-shots-per-second 20, "        \
      "--max-rate 1000, --max-reply-bytes 200000, --idle-timeout 60; each of them given as well wins",             \
      turnOn, shown)                                                                                               \
    X(bool, fairPlay, false, "--fair-play", "SKIRMISH_FAIR_PLAY", "",                                              \
      "refuse what no honest client sends: hits out of range or with no shot behind them, shots and moves too "   \
      "fast (tuned by --max-damage, --hit-window, --max-shots, --max-speed, --fair-play-kick)",                    \
      turnOn, shown)                                                                                               \
    X(unsigned, maxDamage, 100, "--max-damage", "SKIRMISH_MAX_DAMAGE", "N",                                        \
      "with --fair-play: refuse a hit whose damage is below 1 or above N (default 100; 0: any damage)",           \
      whole("damage", "", MAX_OPTION_DAMAGE), shown)                                                               \
    X(double, hitWindow, 2.0, "--hit-window", "SKIRMISH_HIT_WINDOW", "SECONDS",                                    \
      "with --fair-play: refuse a hit unless its shooter is alive and fired within that long before it "          \
      "(default 2; 0: no such check)",                                                                             \
      decimal("hit window", "seconds, ", MAX_OPTION_HIT_WINDOW), shown)                                            \
    X(unsigned, maxShots, 20, "--max-shots", "SKIRMISH_MAX_SHOTS", "N",                                            \
      "with --fair-play: refuse more than N shots a second from one player (default 20; 0: no limit)",            \
      whole("shot rate", "shots a second, ", MAX_OPTION_RATE), shown)                                              \
    X(double, maxSpeed, 0.0, "--max-speed", "SKIRMISH_MAX_SPEED", "U",                                             \
      "with --fair-play: leave a living player where it was when a report moves it faster than U units a "        \
      "second since its last applied report (default 0: no limit, as the arena's scale is the game's)",           \
      decimal("speed", "units a second, ", MAX_OPTION_SPEED), shown)                                               \
    X(unsigned, fairPlayKick, 0, "--fair-play-kick", "SKIRMISH_FAIR_PLAY_KICK", "N",                               \
      "with --fair-play: kick a player, and ban it for 60 s as the admin kick does (--fair-play-kick-scope), "    \
      "after N refusals "                                                                                          \
      "within a minute (default 0: never)",                                                                        \
      whole("kick count", "refusals, ", MAX_OPTION_KICK_COUNT), shown)                                             \
    X(KickScope, fairPlayKickScope, {}, "--fair-play-kick-scope", "SKIRMISH_FAIR_PLAY_KICK_SCOPE", "SCOPE",         \
      "what a fair-play kick bans: endpoint (the player's address and port) or address (default endpoint)",       \
      kickScopeWord, shown)                                                                                        \
    X(LogLevel, logLevel, LogLevel::Off, "--log-level", "SKIRMISH_LOG_LEVEL", "LEVEL",                             \
      "event log on standard error: off, error, info or debug (default off)", logLevelWord, shown)                 \
    X(LogFormat, logFormat, LogFormat::Text, "--log-format", "SKIRMISH_LOG_FORMAT", "FORMAT",                      \
      "event log lines as text or json (default text)", logFormatWord, shown)                                      \
    X(unsigned, matchSeconds, 0, "--match-seconds", "SKIRMISH_MATCH_SECONDS", "N",                                 \
      "end the match after N seconds (default 0: never)",                                                          \
      whole("match length", "whole seconds, ", MAX_OPTION_SECONDS), shown)                                         \
    X(int, exitWhenEmpty, -1, "--exit-when-empty", "SKIRMISH_EXIT_WHEN_EMPTY", "S",                                \
      "end the match once every player has gone, after at least one joined, for S seconds (default: never)",       \
      whole("empty time", "whole seconds, ", MAX_OPTION_SECONDS), shown)                                           \
    X(std::optional<ListenAddress>, status, {}, "--status", "SKIRMISH_STATUS", "ADDR:PORT",                        \
      "serve metrics, status, health and the spectator page over HTTP there (127.0.0.1:8080, [::1]:8080, "         \
      "localhost:8080, 0.0.0.0:8080; port 0 picks a free one, named on standard error)",                           \
      listenAddress("status"), shown)                                                                              \
    X(std::string, statusToken, {}, "--status-token", "SKIRMISH_STATUS_TOKEN", "TOKEN",                            \
      "show players' addresses on the status endpoint only to requests that carry this token",                     \
      nonEmpty("status token"), shownAsSet)                                                                        \
    X(bool, agones, false, "--agones", "SKIRMISH_AGONES", "",                                                      \
      "tell the Agones SDK server (localhost:$AGONES_SDK_HTTP_PORT, default 9358) when the server is ready, "      \
      "healthy and shutting down",                                                                                 \
      turnOn, shown)                                                                                               \
    X(std::string, statusTokenFile, {}, "--status-token-file", "SKIRMISH_STATUS_TOKEN_FILE", "PATH",               \
      "read the status token from this file at start-up, so that it is not in the process list (trailing line "    \
      "end left out; not with --status-token)",                                                                    \
      nonEmpty("status token file"), shownAsSet)                                                                 \
    X(std::optional<ListenAddress>, admin, {}, "--admin", "SKIRMISH_ADMIN", "ADDR:PORT",                          \
      "serve the admin API (/admin: kick, ban, end the match) over HTTP there, on a listener of its own "          \
      "(127.0.0.1:8081, [::1]:8081, localhost:8081; port 0 picks a free one; needs --admin-token-file)",          \
      listenAddress("admin"), shown)                                                                               \
    X(std::string, adminTokenFile, {}, "--admin-token-file", "SKIRMISH_ADMIN_TOKEN_FILE", "PATH",                  \
      "the admin API's token, read from this file at start-up: requests to --admin carry it as a Bearer "         \
      "credential (needs --admin; not the status token)",                                                          \
      nonEmpty("admin token file"), shownAsSet)                                                                  \
    X(std::string, banFile, {}, "--ban-file", "SKIRMISH_BAN_FILE", "PATH",                                         \
      "keep the bans in this file: read at start-up and on SIGHUP, written at every change",                     \
      nonEmpty("ban file"), shown)                                                                               \
    X(std::string, record, {}, "--record", "SKIRMISH_RECORD", "FILE",                                            \
      "record every datagram taken and sent, with its time and peer, to FILE (a pcap capture; FILE.meta beside " \
      "it is what skirmish-replay needs besides)",                                                               \
      nonEmpty("record file"), shown)                                                                            \
    X(uint64_t, recordMaxBytes, 1ULL << 30, "--record-max-bytes", "SKIRMISH_RECORD_MAX_BYTES", "N",              \
      "end the recording when the capture reaches N bytes (default 1073741824, 1 GiB)",                          \
      whole("record size", "bytes, ", MAX_OPTION_RECORD_BYTES), shown)

// A year of seconds, and a million requests a second, are more than any match needs.
constexpr long long MAX_OPTION_SECONDS = 365LL * 24 * 3600;
constexpr long long MAX_OPTION_RATE = 1000000;
constexpr long long MAX_OPTION_REPLY_BYTES = 1000000000;
// A hit's damage is one signed byte; an hour's window and a speed of a
// billion units a second are past any game; a kick's count is kept per player.
constexpr long long MAX_OPTION_DAMAGE = 127;
constexpr double MAX_OPTION_HIT_WINDOW = 3600.0;
constexpr double MAX_OPTION_SPEED = 1e9;
constexpr long long MAX_OPTION_KICK_COUNT = 10000;
// A pebibyte: far more than any disk a recording is written to.
constexpr long long MAX_OPTION_RECORD_BYTES = 1LL << 50;

// What --public sets (its help text names the same values): eight players
// behind one address; a fast client's reports, shots and pings for each of
// them, and a full reply to every report at 60 a second.
constexpr unsigned PUBLIC_MAX_PLAYERS_PER_HOST = 8;
constexpr unsigned PUBLIC_MAX_SHOTS_PER_SECOND = 20;
constexpr unsigned PUBLIC_MAX_RATE = 1000;
constexpr unsigned PUBLIC_MAX_REPLY_BYTES = 200000;
constexpr unsigned PUBLIC_IDLE_TIMEOUT = 60;

// exitWhenEmpty is -1 when the match never ends for being empty; status is
// empty when there is no status endpoint, admin when there is no admin API,
// statusToken when addresses are never shown. A statusTokenFile is read while the options are parsed: its
// token is then statusToken; an adminTokenFile's is adminToken.
struct ServerOptions {
#define SKIRMISH_OPTION_FIELD(type, name, initial, ...) type name = initial;
    SKIRMISH_SERVER_OPTIONS(SKIRMISH_OPTION_FIELD)
#undef SKIRMISH_OPTION_FIELD
    std::string adminToken;  // read from adminTokenFile; empty: no admin API
};

// Every option in force, named by its flag without "--" and with '_' for '-'
// ("idle_timeout"), typed as its row shows it; the token shows only whether
// one is set. For the start event and /status.
std::vector<NamedValue> optionsInForce(const ServerOptions& options);

// Bad: the command line (or the environment) is wrong, and the usage hint
// follows the error. Unusable: it is right, but a file it names cannot be used
// (a token file unreadable, empty, or holding the other token): the error
// alone. Both end the server with status 2.
enum class ParseResult { Run, Help, Version, Bad, Unusable };

// Looks up an environment variable; nullptr when it is not set.
using Environment = std::function<const char*(const char* name)>;
const char* processEnvironment(const char* name);

// Parses the environment, then argv, into options; on Bad, error says which
// argument or variable and why; on Unusable, which file and why.
ParseResult parseOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error,
                         const Environment& environment = processEnvironment);

// The usage text, with every option and its variable.
const std::string& usageText();
extern const char* const VERSION_TEXT;

}  // namespace skirmish
