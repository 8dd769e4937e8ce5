#include <gtest/gtest.h>

#include <vector>

#include "server/options.h"

namespace skirmish {

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// parseOptions over these arguments, with `env` as the whole environment.
ParseResult parseWith(const Env& env, const std::vector<const char*>& args, ServerOptions* options, std::string* error) {
    const auto environment = [&env](const char* name) -> const char* {
        for (const auto& [key, value] : env) {
            if (key == name) return value.c_str();
        }
        return nullptr;
    };
    std::vector<const char*> argv = {"skirmish-server"};
    argv.insert(argv.end(), args.begin(), args.end());
    return parseOptions(static_cast<int>(argv.size()), argv.data(), options, error, environment);
}

}  // namespace

TEST(Options, ParsesEachForm) {
    const struct {
        std::vector<const char*> args;
        ParseResult result;
        uint16_t port;
        Address bind;
        bool quiet;
        unsigned idle = 0, rate = 0;
    } cases[] = {
        {{"--idle-timeout", "30", "--max-rate=200"}, ParseResult::Run, 1234, {}, false, 30, 200},
        {{"--idle-timeout", "0"}, ParseResult::Run, 1234, {}, false, 0, 0},
        {{"--idle-timeout", "1.5"}, ParseResult::Bad, 1234, {}, false},
        {{"--idle-timeout", "99999999999"}, ParseResult::Bad, 1234, {}, false},
        {{"--max-rate", "-5"}, ParseResult::Bad, 1234, {}, false},
        {{"--max-rate"}, ParseResult::Bad, 1234, {}, false},
        {{}, ParseResult::Run, 1234, {}, false},
        {{"--port", "0"}, ParseResult::Run, 0, {}, false},
        {{"--port=65535", "--quiet"}, ParseResult::Run, 65535, {}, true},
        {{"--bind", "127.0.0.1", "--port", "7000"}, ParseResult::Run, 7000, Address::v4(0x7F000001u, 0), false},
        {{"--bind", "::"}, ParseResult::Run, 1234, Address::v6(IPV6_ANY, 0), false},
        {{"--bind=::1"}, ParseResult::Run, 1234, Address::v6(IPV6_LOOPBACK, 0), false},
        {{"--bind", "fe80::1%3"}, ParseResult::Run, 1234, Address::v6({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 3), false},
        {{"--bind", "::ffff:127.0.0.1"}, ParseResult::Run, 1234, Address::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}, 0), false},
        {{"--bind", "localhost"}, ParseResult::Bad, 1234, {}, false},
        {{"--bind", "[::1]"}, ParseResult::Bad, 1234, {}, false},
        {{"--bind", "1::2::3"}, ParseResult::Bad, 1234, {}, false},
        {{"--bind", "::1%eth0"}, ParseResult::Bad, 1234, {}, false},
        {{"--bind", "::1%"}, ParseResult::Bad, 1234, {}, false},
        {{"--bind", "127.1"}, ParseResult::Bad, 1234, {}, false},
        {{"--help"}, ParseResult::Help, 1234, {}, false},
        {{"--version"}, ParseResult::Version, 1234, {}, false},
        {{"--port"}, ParseResult::Bad, 1234, {}, false},
        {{"--port", "65536"}, ParseResult::Bad, 1234, {}, false},
        {{"--port", "-1"}, ParseResult::Bad, 1234, {}, false},
        {{"--port", "12ab"}, ParseResult::Bad, 1234, {}, false},
        {{"--port="}, ParseResult::Bad, 1234, {}, false},
        {{"--bind", "256.0.0.1"}, ParseResult::Bad, 1234, {}, false},
        {{"--bind", "1.2.3"}, ParseResult::Bad, 1234, {}, false},
        {{"--quiet=yes"}, ParseResult::Bad, 1234, {}, false},
        {{"--loud"}, ParseResult::Bad, 1234, {}, false},
        {{"1234"}, ParseResult::Bad, 1234, {}, false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"skirmish-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ServerOptions options;
        std::string error;
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.result) << label;
        if (c.result == ParseResult::Bad) {
            EXPECT_FALSE(error.empty()) << label;
            continue;
        }
        EXPECT_EQ(options.port, c.port) << label;
        EXPECT_EQ(options.bind, c.bind) << label;
        EXPECT_EQ(options.quiet, c.quiet) << label;
        EXPECT_EQ(options.idleTimeout, c.idle) << label;
        EXPECT_EQ(options.maxRate, c.rate) << label;
    }
}

// Every option also comes from its SKIRMISH_ variable; the command line wins.
TEST(Options, EnvironmentGivesDefaultsTheCommandLineOverrides) {
    const struct {
        Env env;
        std::vector<const char*> args;
        ParseResult result;
        uint16_t port;
        bool quiet;
        unsigned rate;
    } cases[] = {
        {{{"SKIRMISH_PORT", "7000"}, {"SKIRMISH_QUIET", "1"}, {"SKIRMISH_MAX_RATE", "50"}}, {}, ParseResult::Run, 7000,
         true, 50},
        {{{"SKIRMISH_PORT", "7000"}}, {"--port", "7001"}, ParseResult::Run, 7001, false, 0},
        {{{"SKIRMISH_QUIET", "0"}}, {}, ParseResult::Run, 1234, false, 0},
        {{{"SKIRMISH_QUIET", "maybe"}}, {}, ParseResult::Bad, 0, false, 0},
        {{{"SKIRMISH_PORT", "70000"}}, {}, ParseResult::Bad, 0, false, 0},
        {{{"SKIRMISH_PORT", "70000"}}, {"--help"}, ParseResult::Help, 0, false, 0},
    };
    for (const auto& c : cases) {
        ServerOptions options;
        std::string error;
        const std::string label = c.env[0].first + "=" + c.env[0].second;
        ASSERT_EQ(parseWith(c.env, c.args, &options, &error), c.result)
            << label;
        if (c.result == ParseResult::Bad) {
            EXPECT_NE(error.find(c.env[0].first), std::string::npos) << error;
        } else if (c.result == ParseResult::Run) {
            EXPECT_EQ(options.port, c.port) << label;
            EXPECT_EQ(options.quiet, c.quiet) << label;
            EXPECT_EQ(options.maxRate, c.rate) << label;
        }
    }
}

// A flag's variable takes its words in any case; a bad variable's error names
// it; a variable whose option the command line gives is not read at all.
TEST(Options, EnvironmentWordsErrorsAndTheCommandLine) {
    const struct {
        Env env;
        std::vector<const char*> args;
        const char* error;  // nullptr: runs; else what the error starts with
        bool quiet = false;
        uint16_t port = 1234;
    } cases[] = {
        {{{"SKIRMISH_QUIET", "TRUE"}}, {}, nullptr, true},
        {{{"SKIRMISH_QUIET", "Yes"}}, {}, nullptr, true},
        {{{"SKIRMISH_QUIET", "On"}}, {}, nullptr, true},
        {{{"SKIRMISH_QUIET", "FALSE"}}, {}, nullptr, false},
        {{{"SKIRMISH_QUIET", "Off"}}, {}, nullptr, false},
        {{{"SKIRMISH_QUIET", ""}}, {}, nullptr, false},
        {{{"SKIRMISH_QUIET", "maybe"}}, {}, "SKIRMISH_QUIET (option --quiet)='maybe': expected 1, true, yes or on"},
        {{{"SKIRMISH_QUIET", "2"}}, {}, "SKIRMISH_QUIET (option --quiet)='2'"},
        {{{"SKIRMISH_PORT", "70000"}}, {}, "SKIRMISH_PORT (option --port): bad port '70000'"},
        {{{"SKIRMISH_STATUS_TOKEN", "x"}}, {}, "SKIRMISH_STATUS_TOKEN (option --status-token) needs --status"},
        {{{"SKIRMISH_STATUS_TOKEN", ""}}, {"--status", "127.0.0.1:0"},
         "SKIRMISH_STATUS_TOKEN (option --status-token): bad status token ''"},
        {{}, {"--status-token", "x"}, "option --status-token needs --status"},
        {{{"SKIRMISH_STATUS_TOKEN", "x"}}, {"--status", "127.0.0.1:0"}, nullptr},
        {{{"SKIRMISH_STATUS", "127.0.0.1:0"}}, {"--status-token", "x"}, nullptr},
        // The command line wins: a bad variable for an option it gives is no error.
        {{{"SKIRMISH_PORT", "70000"}}, {"--port", "7001"}, nullptr, false, 7001},
        {{{"SKIRMISH_BIND", "nowhere"}}, {"--bind", "::1"}, nullptr},
        {{{"SKIRMISH_QUIET", "maybe"}}, {"--quiet"}, nullptr, true},
        {{{"SKIRMISH_STATUS", "bad"}, {"SKIRMISH_STATUS_TOKEN", "x"}}, {"--status=127.0.0.1:0"}, nullptr},
        // ... and only for that option.
        {{{"SKIRMISH_PORT", "70000"}}, {"--quiet"}, "SKIRMISH_PORT (option --port)"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [key, value] : c.env) label += key + "=" + value + " ";
        for (const char* arg : c.args) label += std::string(arg) + " ";
        ServerOptions options;
        std::string error;
        const ParseResult result = parseWith(c.env, c.args, &options, &error);
        if (c.error != nullptr) {
            EXPECT_EQ(result, ParseResult::Bad) << label;
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << label << ": " << error;
            continue;
        }
        ASSERT_EQ(result, ParseResult::Run) << label << ": " << error;
        EXPECT_EQ(options.quiet, c.quiet) << label;
        EXPECT_EQ(options.port, c.port) << label;
    }
}

TEST(Options, UsageNamesEveryVariable) {
    for (const char* name : {"SKIRMISH_PORT", "SKIRMISH_BIND", "SKIRMISH_QUIET", "SKIRMISH_IDLE_TIMEOUT",
                             "SKIRMISH_MAX_RATE"}) {
        EXPECT_NE(usageText().find(name), std::string::npos) << name;
    }
}

}  // namespace skirmish

namespace skirmish {

TEST(Options, StatusEndpointAndToken) {
    const struct {
        std::vector<const char*> args;
        ParseResult result;
        std::string host;
        uint16_t port;
        std::string token;
    } cases[] = {
        {{"--status", "127.0.0.1:8080"}, ParseResult::Run, "127.0.0.1", 8080, ""},
        {{"--status=[::1]:0", "--status-token", "s3cret"}, ParseResult::Run, "::1", 0, "s3cret"},
        {{"--status", "0.0.0.0:8080"}, ParseResult::Run, "0.0.0.0", 8080, ""},
        {{"--status", "localhost:8080"}, ParseResult::Bad, "", 0, ""},
        {{"--status", "::1:8080"}, ParseResult::Bad, "", 0, ""},  // IPv6 needs its brackets
        {{"--status", "[127.0.0.1]:8080"}, ParseResult::Bad, "", 0, ""},
        {{"--status", "127.0.0.1:65536"}, ParseResult::Bad, "", 0, ""},
        {{"--status", "127.0.0.1:"}, ParseResult::Bad, "", 0, ""},
        {{"--status", "127.0.0.1"}, ParseResult::Bad, "", 0, ""},
        {{"--status"}, ParseResult::Bad, "", 0, ""},
        {{"--status-token", "x"}, ParseResult::Bad, "", 0, ""},  // a token with nothing to unlock
        {{"--status", "127.0.0.1:1", "--status-token="}, ParseResult::Bad, "", 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"skirmish-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ServerOptions options;
        std::string error;
        const std::string label = c.args.size() > 1 ? c.args[1] : c.args[0];
        ASSERT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.result) << label;
        if (c.result == ParseResult::Bad) {
            EXPECT_NE(error.find(c.args[0] == std::string("--status") ? "status" : "--status"), std::string::npos)
                << label << ": " << error;
            continue;
        }
        EXPECT_TRUE(options.status) << label;
        EXPECT_EQ(options.statusListen.host, c.host) << label;
        EXPECT_EQ(options.statusListen.port, c.port) << label;
        EXPECT_EQ(options.statusToken, c.token) << label;
    }
    ServerOptions plain;
    EXPECT_FALSE(plain.status);  // off by default
}

}  // namespace skirmish
