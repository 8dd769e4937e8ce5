#include "server/options.h"

#include <charconv>
#include <cstring>

#include "common/address.h"

namespace skirmish {

const char* const USAGE_TEXT =
    "usage: skirmish-server [--port N] [--bind ADDR] [--quiet] [--idle-timeout SECONDS] [--max-rate N]\n"
    "                       [--status ADDR:PORT [--status-token TOKEN]] [--help] [--version]\n"
    "  --port N     UDP port to listen on, 0 to 65535 (default 1234; 0 picks a free one)\n"
    "  --bind ADDR  IPv4 address to listen on (default 0.0.0.0, every interface)\n"
    "  --quiet      leave out the per-entry console lines (relayed entries, shots, hits)\n"
    "  --idle-timeout SECONDS  remove a player that sent nothing for that long (default 0: never)\n"
    "  --max-rate N            refuse more than N requests a second from one address (default 0: no limit)\n"
    "  --status ADDR:PORT      serve metrics, status and the spectator page over HTTP there\n"
    "                          (127.0.0.1:8080, [::1]:8080; port 0 picks a free one, named on stderr)\n"
    "  --status-token TOKEN    show players' addresses on the status endpoint to requests carrying it\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

const char* const VERSION_TEXT = "skirmish-server 0.1.0\n";

namespace {

bool parseUnsigned(const char* text, unsigned max, unsigned* value) {
    unsigned parsed = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, parsed);
    if (ec != std::errc() || ptr != end || ptr == text || parsed > max) return false;
    *value = parsed;
    return true;
}

bool parsePort(const char* text, uint16_t* port) {
    unsigned value = 0;
    if (!parseUnsigned(text, 65535, &value)) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// A year of seconds, and a million requests a second, are more than any match needs.
constexpr unsigned MAX_IDLE_TIMEOUT = 365u * 24 * 3600;
constexpr unsigned MAX_RATE = 1000000;

}  // namespace

ParseResult parseOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const bool takesValue =
            name == "--port" || name == "--bind" || name == "--idle-timeout" || name == "--max-rate" ||
            name == "--status" || name == "--status-token";
        if (takesValue && !hasValue) {
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return ParseResult::Bad;
            }
            value = argv[++i];
        } else if (!takesValue && hasValue) {
            *error = "option " + name + " takes no value";
            return ParseResult::Bad;
        }
        if (name == "--port") {
            if (!parsePort(value.c_str(), &options->port)) {
                *error = "bad port '" + value + "': expected 0 to 65535";
                return ParseResult::Bad;
            }
        } else if (name == "--bind") {
            if (!parseIpv4(value, &options->bindIp)) {
                *error = "bad address '" + value + "': expected an IPv4 address such as 127.0.0.1";
                return ParseResult::Bad;
            }
        } else if (name == "--idle-timeout") {
            if (!parseUnsigned(value.c_str(), MAX_IDLE_TIMEOUT, &options->idleTimeout)) {
                *error = "bad idle timeout '" + value + "': expected whole seconds, 0 to " +
                         std::to_string(MAX_IDLE_TIMEOUT);
                return ParseResult::Bad;
            }
        } else if (name == "--max-rate") {
            if (!parseUnsigned(value.c_str(), MAX_RATE, &options->maxRate)) {
                *error = "bad rate '" + value + "': expected requests a second, 0 to " + std::to_string(MAX_RATE);
                return ParseResult::Bad;
            }
        } else if (name == "--status") {
            if (!parseListenAddress(value, &options->statusListen, error)) return ParseResult::Bad;
            options->status = true;
        } else if (name == "--status-token") {
            if (value.empty()) {
                *error = "option --status-token needs a non-empty token";
                return ParseResult::Bad;
            }
            options->statusToken = value;
        } else if (name == "--quiet") {
            options->quiet = true;
        } else if (name == "--help" || name == "-h") {
            return ParseResult::Help;
        } else if (name == "--version") {
            return ParseResult::Version;
        } else {
            *error = "unknown option '" + arg + "'";
            return ParseResult::Bad;
        }
    }
    if (!options->statusToken.empty() && !options->status) {
        *error = "option --status-token needs --status";
        return ParseResult::Bad;
    }
    return ParseResult::Run;
}

}  // namespace skirmish
