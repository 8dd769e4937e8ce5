#include "server/options.h"

#include <cstdlib>
#include <vector>

#include "arguments/arguments.h"
#include "common/address.h"
#include "skirmish/version.h"

namespace skirmish {

const char* const VERSION_TEXT = "skirmish-server " SKIRMISH_VERSION "\n";

namespace {

// A year of seconds, and a million requests a second, are more than any match needs.
constexpr long long MAX_IDLE_TIMEOUT = 365LL * 24 * 3600;
constexpr long long MAX_RATE = 1000000;

// One option: its flag, its variable, its value's name (empty for a flag),
// what it does, and how its value is applied.
struct OptionRow {
    const char* flag;
    const char* variable;
    const char* valueName;
    const char* help;
    bool (*apply)(const std::string& value, ServerOptions* options, std::string* error);
};

// A whole number from 0 to max into *field; else the error names the option's
// value and the range.
template <typename Field>
bool applyWhole(const std::string& value, long long max, const char* what, const char* unit, Field* field,
                std::string* error) {
    long long parsed = 0;
    if (!parseInteger(value, 0, max, &parsed)) {
        *error = std::string("bad ") + what + " '" + value + "': expected " + unit + "0 to " + std::to_string(max);
        return false;
    }
    *field = static_cast<Field>(parsed);
    return true;
}

bool applyPort(const std::string& value, ServerOptions* options, std::string* error) {
    return applyWhole(value, 65535, "port", "", &options->port, error);
}

bool applyBind(const std::string& value, ServerOptions* options, std::string* error) {
    if (!parseAddress(value, 0, &options->bind)) {
        *error = "bad address '" + value + "': expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1";
        return false;
    }
    return true;
}

bool applyQuiet(const std::string&, ServerOptions* options, std::string*) {
    options->quiet = true;
    return true;
}

bool applyIdleTimeout(const std::string& value, ServerOptions* options, std::string* error) {
    return applyWhole(value, MAX_IDLE_TIMEOUT, "idle timeout", "whole seconds, ", &options->idleTimeout, error);
}

bool applyMaxRate(const std::string& value, ServerOptions* options, std::string* error) {
    return applyWhole(value, MAX_RATE, "rate", "requests a second, ", &options->maxRate, error);
}

bool applyStatus(const std::string& value, ServerOptions* options, std::string* error) {
    if (!parseListenAddress(value, &options->statusListen, error)) return false;
    options->status = true;
    return true;
}

bool applyStatusToken(const std::string& value, ServerOptions* options, std::string* error) {
    if (value.empty()) {
        *error = "option --status-token needs a non-empty token";
        return false;
    }
    options->statusToken = value;
    return true;
}

bool applyAgones(const std::string&, ServerOptions* options, std::string*) {
    options->agones = true;
    return true;
}

bool applyLogLevel(const std::string& value, ServerOptions* options, std::string* error) {
    if (!parseLogLevel(value, &options->logLevel)) {
        *error = "bad log level '" + value + "': expected off, error, info or debug";
        return false;
    }
    return true;
}

bool applyLogFormat(const std::string& value, ServerOptions* options, std::string* error) {
    if (!parseLogFormat(value, &options->logFormat)) {
        *error = "bad log format '" + value + "': expected text or json";
        return false;
    }
    return true;
}

bool applyMatchSeconds(const std::string& value, ServerOptions* options, std::string* error) {
    return applyWhole(value, MAX_IDLE_TIMEOUT, "match length", "whole seconds, ", &options->matchSeconds, error);
}

bool applyExitWhenEmpty(const std::string& value, ServerOptions* options, std::string* error) {
    return applyWhole(value, MAX_IDLE_TIMEOUT, "empty time", "whole seconds, ", &options->exitWhenEmpty, error);
}

const OptionRow OPTIONS[] = {
    {"--port", "SKIRMISH_PORT", "N", "UDP port to listen on, 0 to 65535 (default 1234; 0 picks a free one)",
     applyPort},
    {"--bind", "SKIRMISH_BIND", "ADDR",
     "IPv4 or IPv6 address to listen on (default 0.0.0.0, every IPv4 interface; :: serves both families)",
     applyBind},
    {"--quiet", "SKIRMISH_QUIET", "", "leave out the per-entry console lines (relayed entries, shots, hits)",
     applyQuiet},
    {"--idle-timeout", "SKIRMISH_IDLE_TIMEOUT", "SECONDS",
     "remove a player whose owner sent nothing (not even a ping) for that long (default 0: never)", applyIdleTimeout},
    {"--max-rate", "SKIRMISH_MAX_RATE", "N", "refuse more than N requests a second from one address (default 0: no limit)",
     applyMaxRate},
    {"--log-level", "SKIRMISH_LOG_LEVEL", "LEVEL",
     "event log on standard error: off, error, info or debug (default off)", applyLogLevel},
    {"--log-format", "SKIRMISH_LOG_FORMAT", "FORMAT", "event log lines as text or json (default text)",
     applyLogFormat},
    {"--match-seconds", "SKIRMISH_MATCH_SECONDS", "N", "end the match after N seconds (default 0: never)",
     applyMatchSeconds},
    {"--exit-when-empty", "SKIRMISH_EXIT_WHEN_EMPTY", "S",
     "end the match once every player has gone, after at least one joined, for S seconds (default: never)",
     applyExitWhenEmpty},
    {"--status", "SKIRMISH_STATUS", "ADDR:PORT",
     "serve metrics, status, health and the spectator page over HTTP there (127.0.0.1:8080, [::1]:8080, "
     "0.0.0.0:8080; port 0 picks a free one, named on standard error)",
     applyStatus},
    {"--status-token", "SKIRMISH_STATUS_TOKEN", "TOKEN",
     "show players' addresses on the status endpoint only to requests that carry this token", applyStatusToken},
    {"--agones", "SKIRMISH_AGONES", "",
     "tell the Agones SDK server (localhost:$AGONES_SDK_HTTP_PORT, default 9358) when the server is ready, "
     "healthy and shutting down",
     applyAgones},
};

// A flag's variable is on with 1, true, yes or on, off with 0, false, no, off or empty.
bool flagValue(const std::string& text, bool* on) {
    for (const char* yes : {"1", "true", "yes", "on"}) {
        if (text == yes) return *on = true;
    }
    for (const char* no : {"", "0", "false", "no", "off"}) {
        if (text == no) {
            *on = false;
            return true;
        }
    }
    return false;
}

bool applyEnvironment(const Environment& environment, ServerOptions* options, std::string* error) {
    for (const OptionRow& row : OPTIONS) {
        const char* value = environment(row.variable);
        if (value == nullptr) continue;
        std::string why;
        if (*row.valueName == '\0') {
            bool on = false;
            if (!flagValue(value, &on)) {
                *error = std::string(row.variable) + "='" + value + "': expected 1 or 0";
                return false;
            }
            if (on && !row.apply("", options, &why)) return false;
            continue;
        }
        if (!row.apply(value, options, &why)) {
            *error = std::string(row.variable) + ": " + why;
            return false;
        }
    }
    return true;
}

}  // namespace

const char* processEnvironment(const char* name) { return std::getenv(name); }

std::vector<std::pair<std::string, std::string>> optionsInForce(const ServerOptions& options) {
    std::string bindText = addressText(options.bind);
    bindText.resize(bindText.rfind(':'));  // the address alone: its port is --port
    return {
        {"port", std::to_string(options.port)},
        {"bind", bindText},
        {"quiet", options.quiet ? "1" : "0"},
        {"idle_timeout", std::to_string(options.idleTimeout)},
        {"max_rate", std::to_string(options.maxRate)},
        {"log_level", logLevelName(options.logLevel)},
        {"match_seconds", std::to_string(options.matchSeconds)},
        {"exit_when_empty", options.exitWhenEmpty < 0 ? "off" : std::to_string(options.exitWhenEmpty)},
        {"agones", options.agones ? "1" : "0"},
        {"status", options.status ? listenUrl(options.statusListen) : "off"},
    };
}

const std::string& usageText() {
    static const std::string text = [] {
        std::string usage = "usage: skirmish-server [options]\n";
        for (const OptionRow& row : OPTIONS) {
            std::string left = std::string("  ") + row.flag + (*row.valueName ? std::string(" ") + row.valueName : "");
            left.resize(left.size() < 24 ? 24 : left.size() + 1, ' ');
            usage += left + row.help + "\n" + std::string(24, ' ') + "(environment: " + row.variable + ")\n";
        }
        usage += "  --help                show this text\n";
        usage += "  --version             show the version\n";
        usage += "The command line wins over the environment.\n";
        return usage;
    }();
    return text;
}

ParseResult parseOptions(int argc, const char* const* argv, ServerOptions* options, std::string* error,
                         const Environment& environment) {
    OptionNames names;
    names.flags = {"--help", "--version"};
    for (const OptionRow& row : OPTIONS) (*row.valueName ? names.valued : names.flags).push_back(row.flag);
    Arguments arguments;
    if (!splitArguments(argc, argv, names, &arguments, error)) return ParseResult::Bad;
    for (const std::string& word : arguments.words) {
        if (word == "-h") return ParseResult::Help;
        *error = "unknown option '" + word + "'";
        return ParseResult::Bad;
    }
    for (const Arguments::Option& option : arguments.options) {
        if (option.name == "--help") return ParseResult::Help;
        if (option.name == "--version") return ParseResult::Version;
    }
    if (!applyEnvironment(environment, options, error)) return ParseResult::Bad;
    for (const Arguments::Option& option : arguments.options) {
        for (const OptionRow& row : OPTIONS) {
            if (option.name == row.flag && !row.apply(option.value, options, error)) return ParseResult::Bad;
        }
    }
    if (!options->statusToken.empty() && !options->status) {
        *error = "option --status-token needs --status";
        return ParseResult::Bad;
    }
    return ParseResult::Run;
}

}  // namespace skirmish
