/*
 * Checks how command-line arguments and SKIRMISH_ environment variables become a ServerOptions,
 * what a bad input is answered with, and how the options are shown again in the usage text, the
 * list of options in force and the operators' page. Most tests are tables: a loop parses one row
 * at a time into a new ServerOptions and error string, so no row sees what another left behind.
 * Tests that involve variables go through parseWith, which hands the parser a made-up environment
 * in place of the process's own. ROWS is expanded from the server's own option list, so the tests
 * that walk it take in a new option without being edited.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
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
        // A null pointer says the variable is not set, which is a different answer from a variable
        // set to some text.
        return nullptr;
    };
    // Element 0 is the program's name, as in main, so the case's own arguments start at 1. Unlike
    // main's argv this one has no null pointer at its end, so the parser has to stop at the count
    // it is given.
    std::vector<const char*> argv = {"skirmish-server"};
    argv.insert(argv.end(), args.begin(), args.end());
    return parseOptions(static_cast<int>(argv.size()), argv.data(), options, error, environment);
}

// The rows' names, as the usage text and the options page show them.
struct RowNames {
    // Written with its two leading dashes; the test of the options in force skips exactly two
    // characters to get the bare name.
    const char* flag;
    const char* variable;
    // Must not be null, since optionCell reads its first character; a terminator there marks an
    // option that takes no value.
    const char* valueName;
};
// Takes three strings out of each row of the option list and drops the rest. The comma at the end
// lets the expansions stand side by side as one initializer list.
#define OPTION_NAMES(type, name, initial, flag, variable, valueName, ...) {flag, variable, valueName},
// Keeps the order of the option list, which the test of the options in force relies on when it
// compares by index.
const RowNames ROWS[] = {SKIRMISH_SERVER_OPTIONS(OPTION_NAMES)};
#undef OPTION_NAMES

// A case as its command line and environment, for the failure's message.
std::string caseLabel(const Env& env, const std::vector<const char*>& args) {
    // Arguments come first, then the variables, each followed by a space, so a message can be
    // appended directly: --public with a rate variable gives "--public SKIRMISH_MAX_RATE=70 ".
    std::string label;
    for (const char* arg : args) label += std::string(arg) + " ";
    for (const auto& [name, value] : env) label += name + "=" + value + " ";
    return label;
}

// "--port N", "--quiet": the option as the options page's table writes it.
[[maybe_unused]] std::string optionCell(const RowNames& row) {
    // The separating space is added only together with a value name. The one call is inside the
    // part of the table test that needs SKIRMISH_OPTIONS_DOC_PATH, so without that macro the
    // function has no use and maybe_unused keeps the compiler quiet.
    return std::string(row.flag) + (*row.valueName ? std::string(" ") + row.valueName : "");
}

}  // namespace

// Covers both spellings, "--port 0" and "--port=65535", and the values on either side of a limit:
// 65535 runs while 65536 and -1 are bad. The --help and --version rows are compared like the ones
// that run, so they also check that the defaults, such as port 1234, are still in place.
TEST(Options, ParsesEachForm) {
    const struct {
        std::vector<const char*> args;
        ParseResult result;
        uint16_t port;
        // Compared as a whole, port and scope included. The address is expected with port 0 even
        // when --port is given, because the port is held in options.port; in "fe80::1%3" the 3
        // ends up as the scope. An IPv4-mapped address is expected to stay IPv6.
        Address bind;
        bool quiet;
        // The defaults here let a row leave out the two limits when it does not set them.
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
        // The row with no arguments needs a label of its own, since args[0] of an empty vector is
        // undefined.
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.result) << label;
        // A bad row must say why, and that is all it is checked for: the expected values in such
        // rows are fillers, as nothing is read from options after a failed parse.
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
    // Port, quiet and rate count only in rows that run. The last two rows differ just in --help:
    // the same port of 70000 is an error without it, yet help is still given with it, so a broken
    // variable does not keep an operator from the usage text.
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
        // Takes the first pair, so each row needs at least one variable; a bad row must also put
        // the faulty one first, because its name is looked for in the error below.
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
    // Some rows split a pair of dependent options between the two sources: a token from the
    // environment is content with --status on the command line, and the other way round. The check
    // that one option needs another therefore has to look at both sources together, not at each
    // alone.
    const struct {
        Env env;
        std::vector<const char*> args;
        const char* error;  // nullptr: runs; else what the error starts with
        // These two are compared only in rows that run, and hold the defaults for rows that do not
        // touch them.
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
            // Searching backwards from position 0 can match only at position 0, so this tests a
            // prefix. Rows may then stop early, as the one for '2' does, and leave the rest of the
            // message open.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << label << ": " << error;
            continue;
        }
        ASSERT_EQ(result, ParseResult::Run) << label << ": " << error;
        EXPECT_EQ(options.quiet, c.quiet) << label;
        EXPECT_EQ(options.port, c.port) << label;
    }
}

// --public sets each limit that neither the command line nor the environment
// gives, wherever it stands among them; the usage text names its values.
TEST(Options, PublicSetsTheLimitsThatNothingElseGives) {
    // The second row uses the constants and the rows below it write the numbers out, so together
    // they pin the public limits to 8 players per host, 20 shots, a rate of 1000, 200000 reply
    // bytes and 60 seconds idle; a changed constant has to be changed here too. An explicit
    // "--idle-timeout 0" stays 0 beside --public, so the parser must tell a limit given as 0 from
    // one not given.
    const struct {
        Env env;
        std::vector<const char*> args;
        unsigned perHost, shots, rate, replyBytes, idle;
    } cases[] = {
        {{}, {}, 0, 0, 0, 0, 0},
        {{}, {"--public"}, PUBLIC_MAX_PLAYERS_PER_HOST, PUBLIC_MAX_SHOTS_PER_SECOND, PUBLIC_MAX_RATE,
         PUBLIC_MAX_REPLY_BYTES, PUBLIC_IDLE_TIMEOUT},
        {{}, {"--public", "--max-rate", "50", "--idle-timeout", "0"}, 8, 20, 50, 200000, 0},
        {{}, {"--max-players-per-host", "2", "--public", "--max-reply-bytes=9"}, 2, 20, 1000, 9, 60},
        {{{"SKIRMISH_PUBLIC", "yes"}, {"SKIRMISH_MAX_SHOTS_PER_SECOND", "5"}}, {}, 8, 5, 1000, 200000, 60},
        {{{"SKIRMISH_MAX_RATE", "70"}}, {"--public"}, 8, 20, 70, 200000, 60},
        {{}, {"--max-shots-per-second", "3", "--max-players-per-host", "4"}, 4, 3, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ServerOptions options;
        std::string error;
        const std::string label = caseLabel(c.env, c.args);
        ASSERT_EQ(parseWith(c.env, c.args, &options, &error), ParseResult::Run) << label << error;
        EXPECT_EQ(options.maxPlayersPerHost, c.perHost) << label;
        EXPECT_EQ(options.maxShotsPerSecond, c.shots) << label;
        EXPECT_EQ(options.maxRate, c.rate) << label;
        EXPECT_EQ(options.maxReplyBytes, c.replyBytes) << label;
        EXPECT_EQ(options.idleTimeout, c.idle) << label;
    }
    // The expected text is built from the constants, for instance "--max-rate 1000", so a usage
    // text with its own copy of a number fails once the two drift apart.
    for (const std::string& value :
         {"--max-players-per-host " + std::to_string(PUBLIC_MAX_PLAYERS_PER_HOST),
          "--max-shots-per-second " + std::to_string(PUBLIC_MAX_SHOTS_PER_SECOND),
          "--max-rate " + std::to_string(PUBLIC_MAX_RATE), "--max-reply-bytes " + std::to_string(PUBLIC_MAX_REPLY_BYTES),
          "--idle-timeout " + std::to_string(PUBLIC_IDLE_TIMEOUT)}) {
        EXPECT_NE(usageText().find(value), std::string::npos) << value;
    }
    // 127 is the first value past the limit. The full message is compared, and it starts with the
    // fault itself: a bad value on the command line does not get the variable and option prefix
    // that one from the environment gets.
    ServerOptions options;
    std::string error;
    EXPECT_EQ(parseWith({}, {"--max-players-per-host", "127"}, &options, &error), ParseResult::Bad);
    EXPECT_EQ(error, "bad players per host '127': expected 0 to 126");
}

// --fair-play's checks take their defaults with it, each tuned or turned off
// by its own option; a tuning option without it is an error, never a check
// the operator believes on and is not.
TEST(Options, FairPlayAndItsTuning) {
    // The defaults below are the ones expected of --fair-play alone, as its bare first row shows.
    // A row with the variable set to "off" gets the same error as one without it, so a
    // switched-off flag does not satisfy the tuning options. The "nan" row matters because a NaN
    // compares false with both ends of a range, so a check for too small or too large alone would
    // let it through.
    const struct {
        Env env;
        std::vector<const char*> args;
        const char* error;  // nullptr: runs; else the error
        unsigned damage = 100;
        double window = 2.0;
        unsigned shots = 20;
        double speed = 0.0;
        unsigned kick = 0;
    } cases[] = {
        {{}, {"--fair-play"}, nullptr},
        {{}, {"--fair-play", "--max-damage", "0", "--hit-window", "0.25", "--max-shots", "0", "--max-speed", "7.5",
              "--fair-play-kick", "10"},
         nullptr, 0, 0.25, 0, 7.5, 10},
        {{{"SKIRMISH_FAIR_PLAY", "yes"}, {"SKIRMISH_MAX_SPEED", "1e3"}}, {}, nullptr, 100, 2.0, 20, 1000.0},
        {{}, {"--max-damage", "50"}, "option --max-damage needs --fair-play (or SKIRMISH_FAIR_PLAY)"},
        {{{"SKIRMISH_FAIR_PLAY", "off"}, {"SKIRMISH_FAIR_PLAY_KICK", "5"}}, {},
         "SKIRMISH_FAIR_PLAY_KICK (option --fair-play-kick) needs --fair-play (or SKIRMISH_FAIR_PLAY)"},
        {{}, {"--fair-play", "--max-damage", "128"}, "bad damage '128': expected 0 to 127"},
        {{}, {"--fair-play", "--hit-window", "-1"}, "bad hit window '-1': expected seconds, 0 to 3600"},
        {{}, {"--fair-play", "--hit-window", "nan"}, "bad hit window 'nan': expected seconds, 0 to 3600"},
        {{}, {"--fair-play", "--max-speed", "fast"}, "bad speed 'fast': expected units a second, 0 to 1e+09"},
    };
    for (const auto& c : cases) {
        ServerOptions options;
        std::string error;
        const std::string label = caseLabel(c.env, c.args);
        const ParseResult result = parseWith(c.env, c.args, &options, &error);
        if (c.error != nullptr) {
            // Unlike the prefix test for the environment's errors, the message has to match to its
            // last character, limits included.
            EXPECT_EQ(result, ParseResult::Bad) << label;
            EXPECT_EQ(error, c.error) << label;
            continue;
        }
        ASSERT_EQ(result, ParseResult::Run) << label << error;
        // Holds for each row that runs, as they all turn fair play on; a row that runs without it
        // would need a column for this.
        EXPECT_TRUE(options.fairPlay) << label;
        EXPECT_EQ(options.maxDamage, c.damage) << label;
        // Plain equality is enough for the doubles in this table: 2.0, 0.25, 7.5 and 1000 are
        // exact in binary.
        EXPECT_EQ(options.hitWindow, c.window) << label;
        EXPECT_EQ(options.maxShots, c.shots) << label;
        EXPECT_EQ(options.maxSpeed, c.speed) << label;
        EXPECT_EQ(options.fairPlayKick, c.kick) << label;
    }
}

// The spaces around the flag make it match as a whole word. Without the one after it,
// "--max-shots" would be found inside "--max-shots-per-second" and its own missing line would go
// unnoticed.
TEST(Options, UsageNamesEveryFlagAndVariable) {
    for (const RowNames& row : ROWS) {
        EXPECT_NE(usageText().find(std::string("  ") + row.flag + " "), std::string::npos) << row.flag;
        EXPECT_NE(usageText().find(row.variable), std::string::npos) << row.variable;
    }
}

// The options in force show every row once, under its flag's name, typed as
// /status and the start event carry it; the token shows only that it is set.
TEST(Options, InForceEveryRowOnceTyped) {
    ServerOptions options;
    std::string error;
    ASSERT_EQ(parseWith({}, {"--port", "0", "--quiet", "--max-rate", "50", "--exit-when-empty", "5", "--log-format",
                             "json", "--status", "127.0.0.1:0", "--status-token", "s3cret", "--bind", "::1"},
                        &options, &error),
              ParseResult::Run)
        << error;
    const std::vector<NamedValue> shown = optionsInForce(options);
    // Has to stop the test when it fails, since the loop below uses the same index for both lists.
    ASSERT_EQ(shown.size(), std::size(ROWS));
    for (size_t i = 0; i < shown.size(); ++i) {
        // Turns a flag into its shown name: "--max-rate" loses its two dashes and becomes
        // "max_rate".
        std::string name = ROWS[i].flag + 2;
        std::replace(name.begin(), name.end(), '-', '_');
        EXPECT_EQ(shown[i].name, name);
        // Yields null for a bool or a number, so only text, the one form that could leak the
        // token, is searched for it.
        if (const auto* text = std::get_if<std::string>(&shown[i].value)) {
            EXPECT_EQ(text->find("s3cret"), std::string::npos) << name << " shows the token";
        }
    }
    // Looks an option up by name. One that is not there gives a text that no case expects, so the
    // comparison fails under its name. The explicit ShownValue keeps the type of both returns the
    // same, which a lambda without a stated return type needs.
    const auto value = [&](const std::string& name) {
        for (const NamedValue& option : shown) {
            if (option.name == name) return option.value;
        }
        return ShownValue(std::string("(missing)"));
    };
    // The values are typed on purpose: two variants are equal only if they hold the same
    // alternative, so a flag shown as the number 1 would not equal true. The token is expected as
    // a bool, and the status endpoint as a URL built from the address given.
    const struct {
        const char* name;
        ShownValue value;
    } cases[] = {
        {"port", int64_t{0}},
        {"bind", std::string("::1")},
        {"quiet", true},
        {"idle_timeout", int64_t{0}},
        {"max_rate", int64_t{50}},
        {"log_level", std::string("off")},
        {"log_format", std::string("json")},
        {"exit_when_empty", int64_t{5}},
        {"status", std::string("http://127.0.0.1:0/")},
        {"status_token", true},
        {"agones", false},
    };
    for (const auto& c : cases) EXPECT_TRUE(value(c.name) == c.value) << c.name;
    // Left out, they show their defaults: never, no endpoint, no token.
    const std::vector<NamedValue> plain = optionsInForce(ServerOptions{});
    // The first element spells out the pair's type, because a braced list alone gives the compiler
    // nothing to deduce it from; the elements after it follow that type.
    for (const auto& [rowName, expected] : {std::pair<const char*, ShownValue>{"exit_when_empty", int64_t{-1}},
                                            {"status", std::string()},
                                            {"status_token", false},
                                            {"port", int64_t{1234}},
                                            {"bind", std::string("0.0.0.0")}}) {
        // A plain copy for the lambda: clang 14 (clang-tidy's) cannot capture a structured binding.
        const std::string name = rowName;
        const auto found = std::find_if(plain.begin(), plain.end(), [&](const NamedValue& o) { return o.name == name; });
        // Must end the test on failure, as the next line dereferences the iterator.
        ASSERT_NE(found, plain.end()) << name;
        EXPECT_TRUE(found->value == expected) << name;
    }
}

// The Options table of the operators' page (docs/operating.md) lists the rows:
// every row there, with its value's name and variable, and every line of it a
// row (or --help and --version, which the parser answers itself).
TEST(Options, TheOperatorsTableListsEveryRow) {
#ifndef SKIRMISH_OPTIONS_DOC_PATH
    // The path comes from the build as a macro; without it the test reports itself as skipped
    // rather than passed.
    GTEST_SKIP() << "no path of the options page in this build";
#else
    std::ifstream in(SKIRMISH_OPTIONS_DOC_PATH);
    ASSERT_TRUE(in) << "cannot read " << SKIRMISH_OPTIONS_DOC_PATH;
    std::vector<std::pair<std::string, std::string>> lines;  // (option cell, variable cell)
    // Turns true at the table's header and stays so; the lines before it are passed over, and the
    // first line after it that is not a table row ends the reading.
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        // Matched to the letter, so renaming a column on the page means changing it here as well;
        // otherwise no line is collected and the check for an empty list fails.
        if (line == "| option | variable | meaning |") {
            inTable = true;
            continue;
        }
        // Skips what stands before the table and the rule of dashes under its header.
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        if (line.rfind("| ", 0) != 0) break;
        std::vector<std::string> cells;
        // Starts behind the first bar and cuts a cell at each " |". From "| `--port N` |
        // `SKIRMISH_PORT` | text |" the first bar found is at 12, the cell is " `--port N`", and
        // after trimming it is "--port N"; the search goes on at 14.
        for (size_t at = 1; at < line.size();) {
            const size_t bar = line.find(" |", at);
            if (bar == std::string::npos) break;
            std::string cell = line.substr(at, bar - at);
            // A cell of nothing but spaces has no such position, and erasing up to npos then
            // empties it, which is what a line without a variable needs.
            cell.erase(0, cell.find_first_not_of(' '));
            // Takes the backticks off only as a pair. The size is tested first because front and
            // back are undefined on an empty string, and a single backtick would otherwise count
            // as both ends.
            if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
            cells.push_back(cell);
            at = bar + 2;
        }
        // Guards the two indexed reads below; a third cell, the meaning, is not looked at.
        ASSERT_GE(cells.size(), 2u) << line;
        lines.emplace_back(cells[0], cells[1]);
    }
    // Without this a page whose table was not found would pass the second loop below with nothing
    // to check.
    ASSERT_FALSE(lines.empty()) << "no options table in " << SKIRMISH_OPTIONS_DOC_PATH;
    // First direction, from the code to the page: the option and its variable have to stand in the
    // same line, as the pair is searched for as one.
    for (const RowNames& row : ROWS) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::pair<std::string, std::string>(optionCell(row), row.variable)),
                  lines.end())
            << "docs/operating.md lacks | `" << optionCell(row) << "` | `" << row.variable << "` |";
    }
    // Second direction, from the page to the code, which catches a line left behind after its
    // option was renamed or removed.
    for (const auto& line : lines) {
        const std::string& option = line.first;
        const std::string& variable = line.second;
        // These two have no row in the option list, so they are let through by name, but only with
        // an empty variable cell.
        const bool own = variable.empty() && (option == "--help" || option == "--version");
        const bool isRow = std::any_of(std::begin(ROWS), std::end(ROWS), [&](const RowNames& row) {
            return option == optionCell(row) && variable == row.variable;
        });
        EXPECT_TRUE(own || isRow) << "docs/operating.md lists " << option << " / " << variable << ", which no row has";
    }
#endif
}

}  // namespace skirmish

namespace skirmish {

// The endpoint is written ADDR:PORT. IPv6 needs brackets because "::1:8080" is itself a valid IPv6
// address, so the port could not be told apart. The host is kept as text without its brackets, and
// a name such as localhost is accepted as it stands.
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
        {{"--status", "localhost:8080"}, ParseResult::Run, "localhost", 8080, ""},  // looked up at the start
        {{"--status", "1.2.3:8080"}, ParseResult::Bad, "", 0, ""},  // a mistyped address, not a name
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
        // Prefers the second argument, the value, since the first is the same flag in most rows.
        const std::string label = c.args.size() > 1 ? c.args[1] : c.args[0];
        ASSERT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.result) << label;
        if (c.result == ParseResult::Bad) {
            // Wrapping one side in std::string makes this compare text rather than two pointers. A
            // row that starts with a bare --status only has to mention "status", while a row that
            // starts otherwise, such as a lone token, must contain "--status" with its dashes.
            EXPECT_NE(error.find(c.args[0] == std::string("--status") ? "status" : "--status"), std::string::npos)
                << label << ": " << error;
            continue;
        }
        // Ends the test if no endpoint was set, before the lines below reach through it.
        ASSERT_TRUE(options.status) << label;
        EXPECT_EQ(options.status->host, c.host) << label;
        EXPECT_EQ(options.status->port, c.port) << label;
        EXPECT_EQ(options.statusToken, c.token) << label;
    }
    ServerOptions plain;
    EXPECT_FALSE(plain.status);  // off by default
}

// The admin API's listener and its token go together; a token file without
// the listener (a command line from when the API was on the status endpoint)
// says where the API is now. A file that cannot be used is no usage error.
TEST(Options, AdminListenerAndItsToken) {
    const std::string tokenPath = ::testing::TempDir() + "skirmish-options-admin-token";
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // and closed before a row reads it. It ends in a newline while the token expected below does
    // not, so the reader has to drop the line's end.
    std::ofstream(tokenPath) << "adm1n\n";
    const std::string missing = tokenPath + "-missing";
    // The flags are named strings because the rows hold bare pointers into them; built inside the
    // table they would be gone before the loop runs.
    const std::string tokenFlag = "--admin-token-file=" + tokenPath;
    const std::string missingFlag = "--admin-token-file=" + missing;
    const std::string missingStatusFlag = "--status-token-file=" + missing;
    // The part shared by the errors for a token file without a listener; rows put the option's or
    // the variable's name in front of it, depending on where the path came from.
    const char* const moved = "needs --admin ADDR:PORT (or SKIRMISH_ADMIN): the admin API has a listener of its own";
    // Bad marks options that do not fit together or cannot be read as written. Unusable marks a
    // command line that is well formed but whose token cannot serve: the file is missing, or the
    // admin token equals the status token, as with "adm1n" in the last row.
    const struct {
        Env env;
        std::vector<const char*> args;
        ParseResult result;
        std::string says;  // in the error, or the admin host when it runs
    } cases[] = {
        {{}, {"--admin", "127.0.0.1:0", tokenFlag.c_str()}, ParseResult::Run, "127.0.0.1"},
        {{}, {"--admin", "localhost:8081", tokenFlag.c_str()}, ParseResult::Run, "localhost"},
        {{{"SKIRMISH_ADMIN", "[::1]:8081"}}, {tokenFlag.c_str()}, ParseResult::Run, "::1"},
        {{}, {tokenFlag.c_str()}, ParseResult::Bad, std::string("option --admin-token-file ") + moved},
        {{}, {"--status", "127.0.0.1:0", tokenFlag.c_str()}, ParseResult::Bad, moved},
        {{{"SKIRMISH_ADMIN_TOKEN_FILE", tokenPath.c_str()}}, {}, ParseResult::Bad,
         std::string("SKIRMISH_ADMIN_TOKEN_FILE (option --admin-token-file) ") + moved},
        {{}, {"--admin", "127.0.0.1:0"}, ParseResult::Bad, "option --admin needs --admin-token-file PATH"},
        {{}, {"--admin", "1.2.3:80", tokenFlag.c_str()}, ParseResult::Bad, "bad admin address '1.2.3:80'"},
        {{}, {"--admin", "127.0.0.1:0", missingFlag.c_str()}, ParseResult::Unusable,
         "admin token file '" + missing + "': "},
        {{}, {"--status", "127.0.0.1:0", missingStatusFlag.c_str()}, ParseResult::Unusable,
         "status token file '" + missing + "': "},
        {{}, {"--status", "127.0.0.1:0", "--status-token", "adm1n", "--admin", "127.0.0.1:0", tokenFlag.c_str()},
         ParseResult::Unusable, "the same token as the status token"},
    };
    for (const auto& c : cases) {
        ServerOptions options;
        std::string error;
        const std::string label = c.args.empty() ? c.env[0].first : c.args[0];
        ASSERT_EQ(parseWith(c.env, c.args, &options, &error), c.result) << label << ": " << error;
        if (c.result != ParseResult::Run) {
            // Looked for anywhere in the message, since one row gives only its tail and the rows
            // for missing files stop at the colon, leaving the reason after it open.
            EXPECT_NE(error.find(c.says), std::string::npos) << label << ": " << error;
            continue;
        }
        ASSERT_TRUE(options.admin) << label;
        EXPECT_EQ(options.admin->host, c.says) << label;
        EXPECT_EQ(options.adminToken, "adm1n") << label;
    }
    // Comes after the loop because the rows that run read the file during the parse.
    std::remove(tokenPath.c_str());
}

}  // namespace skirmish
