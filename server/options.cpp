#include "server/options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <vector>

#include "arguments/arguments.h"
#include "common/address.h"
#include "platform/address_text.h"
#include "skirmish/version.h"
#include "status/access_token.h"

namespace skirmish {

const char* const VERSION_TEXT = "skirmish-server " SKIRMISH_VERSION "\n";

namespace {

// A whole number from 0 to max into the field; else the error names the
// option's value and the range.
struct Whole {
    const char* what;
    const char* unit;
    long long max;

    template <typename Field>
    bool operator()(const std::string& text, Field* field, std::string* error) const {
        long long parsed = 0;
        if (!parseInteger(text, 0, max, &parsed)) {
            *error = std::string("bad ") + what + " '" + text + "': expected " + unit + "0 to " + std::to_string(max);
            return false;
        }
        *field = static_cast<Field>(parsed);
        return true;
    }
};
constexpr Whole whole(const char* what, const char* unit, long long max) { return Whole{what, unit, max}; }

// A decimal number from 0 to max (2, 0.5, 1e3).
struct Decimal {
    const char* what;
    const char* unit;
    double max;

    bool operator()(const std::string& text, double* field, std::string* error) const {
        double parsed = 0;
        if (!parseNumber(text, 0.0, max, &parsed)) {
            char range[64];
            std::snprintf(range, sizeof range, "0 to %g", max);
            *error = std::string("bad ") + what + " '" + text + "': expected " + unit + range;
            return false;
        }
        *field = parsed;
        return true;
    }
};
constexpr Decimal decimal(const char* what, const char* unit, double max) { return Decimal{what, unit, max}; }

// Text that must not be empty.
struct NonEmpty {
    const char* what;

    bool operator()(const std::string& text, std::string* field, std::string* error) const {
        if (text.empty()) {
            *error = std::string("bad ") + what + " '': expected a non-empty " + what;
            return false;
        }
        *field = text;
        return true;
    }
};
constexpr NonEmpty nonEmpty(const char* what) { return NonEmpty{what}; }

bool ipAddress(const std::string& text, Address* field, std::string* error) {
    if (!parseAddress(text, 0, field)) {
        *error = "bad address '" + text + "': expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1";
        return false;
    }
    return true;
}

// A flag: given at all, it is on.
bool turnOn(const std::string&, bool* field, std::string*) {
    *field = true;
    return true;
}

bool logLevelWord(const std::string& text, LogLevel* field, std::string* error) {
    if (!parseLogLevel(text, field)) {
        *error = "bad log level '" + text + "': expected off, error, info or debug";
        return false;
    }
    return true;
}

bool logFormatWord(const std::string& text, LogFormat* field, std::string* error) {
    if (!parseLogFormat(text, field)) {
        *error = "bad log format '" + text + "': expected text or json";
        return false;
    }
    return true;
}

bool kickScopeWord(const std::string& text, KickScope* field, std::string* error) {
    if (text != "endpoint" && text != "address") {
        *error = "bad kick scope '" + text + "': expected endpoint or address";
        return false;
    }
    return parseKickScope(text, field, error);
}

// An HTTP listener's address; `what` names it in the error.
struct Listen {
    const char* what;

    bool operator()(const std::string& text, std::optional<ListenAddress>* field, std::string* error) const {
        ListenAddress listen;
        if (!parseListenAddress(text, &listen, error, what)) return false;
        *field = listen;
        return true;
    }
};
constexpr Listen listenAddress(const char* what) { return Listen{what}; }

// How values are shown: numbers as numbers, switches as booleans, the rest as
// the text an operator would give.
ShownValue shown(bool on) { return on; }
ShownValue shown(double number) { return number; }
template <typename Number>
    requires std::is_integral_v<Number>
ShownValue shown(Number number) {
    return static_cast<int64_t>(number);
}
ShownValue shown(LogLevel level) { return std::string(logLevelName(level)); }
ShownValue shown(LogFormat format) { return std::string(logFormatName(format)); }
ShownValue shown(const KickScope& scope) { return kickScopeText(scope); }
ShownValue shown(const Address& address) { return hostText(address); }  // its port is --port
ShownValue shown(const std::optional<ListenAddress>& listen) { return listen ? listenUrl(*listen) : std::string(); }
ShownValue shown(const std::string& text) { return text; }
// A secret shows only whether it is set.
ShownValue shownAsSet(const std::string& secret) { return !secret.empty(); }

// One option as the parser, the usage text and the status read it.
struct OptionRow {
    const char* flag;
    const char* variable;
    const char* valueName;  // empty for a flag
    const char* help;
    bool (*apply)(const std::string& text, ServerOptions* options, std::string* error);
    ShownValue (*show)(const ServerOptions& options);
};

#define SKIRMISH_OPTION_ROW(type, name, initial, flag, variable, valueName, help, parse, show)                    \
    {flag, variable, valueName, help,                                                                            \
     [](const std::string& text, ServerOptions* options, std::string* error) {                                   \
         return parse(text, &options->name, error);                                                              \
     },                                                                                                          \
     [](const ServerOptions& options) { return show(options.name); }},
const OptionRow OPTIONS[] = {SKIRMISH_SERVER_OPTIONS(SKIRMISH_OPTION_ROW)};
#undef SKIRMISH_OPTION_ROW

// A flag's variable is on with 1, true, yes or on, off with 0, false, no, off
// or empty; the words in any case, as service files and container tools spell
// them (TRUE, Yes).
bool flagValue(const std::string& text, bool* on) {
    std::string word = text;
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* yes : {"1", "true", "yes", "on"}) {
        if (word == yes) return *on = true;
    }
    for (const char* no : {"", "0", "false", "no", "off"}) {
        if (word == no) {
            *on = false;
            return true;
        }
    }
    return false;
}

// "SKIRMISH_PORT (option --port)": how an error names a value that came from
// the environment, so the operator finds it in the service file.
std::string variableName(const OptionRow& row) {
    return std::string(row.variable) + " (option " + row.flag + ")";
}

// Applies each variable set whose option the command line leaves out: where
// the command line gives an option, its variable is not read at all, so a
// bad one there is no error. `fromEnvironment` gets the rows applied.
bool applyEnvironment(const Environment& environment, const std::vector<std::string>& onCommandLine,
                      ServerOptions* options, std::vector<const OptionRow*>* fromEnvironment, std::string* error) {
    for (const OptionRow& row : OPTIONS) {
        const char* value = environment(row.variable);
        if (value == nullptr) continue;
        if (std::find(onCommandLine.begin(), onCommandLine.end(), row.flag) != onCommandLine.end()) continue;
        std::string given = value;
        if (*row.valueName == '\0') {
            bool on = false;
            if (!flagValue(given, &on)) {
                *error = variableName(row) + "='" + given +
                         "': expected 1, true, yes or on, or 0, false, no, off or empty (in any case)";
                return false;
            }
            if (!on) continue;
            given.clear();  // a flag takes no value
        }
        std::string why;
        if (!row.apply(given, options, &why)) {
            *error = variableName(row) + ": " + why;
            return false;
        }
        fromEnvironment->push_back(&row);
    }
    return true;
}

// --public's values, for each limit that neither the command line nor the
// environment gives.
template <typename Given>
void applyPublicLimits(ServerOptions* options, const Given& given) {
    const struct {
        const char* flag;
        unsigned ServerOptions::*field;
        unsigned value;
    } limits[] = {
        {"--max-players-per-host", &ServerOptions::maxPlayersPerHost, PUBLIC_MAX_PLAYERS_PER_HOST},
        {"--max-shots-per-second", &ServerOptions::maxShotsPerSecond, PUBLIC_MAX_SHOTS_PER_SECOND},
        {"--max-rate", &ServerOptions::maxRate, PUBLIC_MAX_RATE},
        {"--max-reply-bytes", &ServerOptions::maxReplyBytes, PUBLIC_MAX_REPLY_BYTES},
        {"--idle-timeout", &ServerOptions::idleTimeout, PUBLIC_IDLE_TIMEOUT},
    };
    for (const auto& limit : limits) {
        if (!given(limit.flag)) options->*limit.field = limit.value;
    }
}

// The admin API's listener and its token go together: a token file without
// --admin (a command line from when the API was on the status endpoint) stops
// the server with where the API is now, rather than leaving it unserved.
template <typename Given>
bool checkAdminListener(const ServerOptions& options, const Given& given, std::string* error) {
    if (!options.adminTokenFile.empty() && !options.admin) {
        *error = given("--admin-token-file") +
                 " needs --admin ADDR:PORT (or SKIRMISH_ADMIN): the admin API has a listener of its own, "
                 "add --admin 127.0.0.1:8081 for instance";
        return false;
    }
    if (options.admin && options.adminTokenFile.empty()) {
        *error = given("--admin") + " needs --admin-token-file PATH (or SKIRMISH_ADMIN_TOKEN_FILE)";
        return false;
    }
    return true;
}

// The admin token, from its file: never the status token, which would make
// every viewer an operator.
bool readAdminToken(ServerOptions* options, std::string* error) {
    if (options->adminTokenFile.empty()) return true;
    if (!readTokenFile(options->adminTokenFile, &options->adminToken, error, "admin token file")) return false;
    if (options->adminToken == options->statusToken) {
        *error = "admin token file '" + options->adminTokenFile + "': the same token as the status token";
        return false;
    }
    return true;
}

}  // namespace

const char* processEnvironment(const char* name) { return std::getenv(name); }

std::vector<NamedValue> optionsInForce(const ServerOptions& options) {
    std::vector<NamedValue> shownOptions;
    for (const OptionRow& row : OPTIONS) {
        std::string name = row.flag + 2;  // without "--"
        std::replace(name.begin(), name.end(), '-', '_');
        shownOptions.push_back({std::move(name), row.show(options)});
    }
    return shownOptions;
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
        usage += "The command line wins over the environment: a variable whose option is given is not read.\n";
        usage += "A flag's variable is on with 1, true, yes or on, off with 0, false, no, off or empty, in any case.\n";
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
    std::vector<std::string> onCommandLine;
    std::vector<const OptionRow*> fromEnvironment;
    for (const Arguments::Option& option : arguments.options) onCommandLine.push_back(option.name);
    if (!applyEnvironment(environment, onCommandLine, options, &fromEnvironment, error)) return ParseResult::Bad;
    for (const Arguments::Option& option : arguments.options) {
        for (const OptionRow& row : OPTIONS) {
            if (option.name == row.flag && !row.apply(option.value, options, error)) return ParseResult::Bad;
        }
    }
    // How an error names an option: by its variable when that is where it came from.
    const auto given = [&](std::string_view flag) {
        for (const OptionRow* row : fromEnvironment) {
            if (flag == row->flag) return variableName(*row);
        }
        return "option " + std::string(flag);
    };
    const auto isGiven = [&](std::string_view flag) {
        if (std::find(onCommandLine.begin(), onCommandLine.end(), flag) != onCommandLine.end()) return true;
        return std::any_of(fromEnvironment.begin(), fromEnvironment.end(),
                           [&](const OptionRow* row) { return flag == row->flag; });
    };
    if (options->publicLimits) applyPublicLimits(options, isGiven);
    if (!options->fairPlay) {
        for (const char* tuning : {"--max-damage", "--hit-window", "--max-shots", "--max-speed", "--fair-play-kick"}) {
            if (!isGiven(tuning)) continue;
            *error = given(tuning) + " needs --fair-play (or SKIRMISH_FAIR_PLAY)";
            return ParseResult::Bad;
        }
    }
    const bool tokenFile = !options->statusTokenFile.empty();
    if (tokenFile && !options->statusToken.empty()) {
        *error = given("--status-token-file") + " and " + given("--status-token") + " exclude each other";
        return ParseResult::Bad;
    }
    if ((tokenFile || !options->statusToken.empty()) && !options->status) {
        *error = given(tokenFile ? "--status-token-file" : "--status-token") + " needs --status (or SKIRMISH_STATUS)";
        return ParseResult::Bad;
    }
    if (!checkAdminListener(*options, given, error)) return ParseResult::Bad;
    // The command line is right from here on: a file that cannot be used is no usage error.
    if (tokenFile && !readTokenFile(options->statusTokenFile, &options->statusToken, error)) {
        return ParseResult::Unusable;
    }
    return readAdminToken(options, error) ? ParseResult::Run : ParseResult::Unusable;
}

}  // namespace skirmish
