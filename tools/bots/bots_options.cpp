/*
 * Turns the command line of the bots tool into a BotsCommand and judges a finished run against the
 * loss limit set there. parseBotsCommand splits the arguments, sets defaults, then hands the
 * options one by one to apply, which checks a value's range before storing it and reports a
 * refusal through bad. The first refusal ends the parse with a one-line reason in the caller's
 * error string. After the run, lossOverLimit compares the result with the limit in the same
 * command, so the parse must come first.
 */
#include "tools/bots/bots_options.h"

#include <cstdint>
#include <cstdio>

#include "common/address.h"
#include "arguments/arguments.h"
#include "skirmish/version.h"

namespace skirmish {

// The defaults and ranges here are typed by hand: a change to the constants below or to a range in
// apply needs the same change in this text.
const char* const BOTS_USAGE =
    "usage: skirmish-bots [--host H] [--port P] --bots N [--rate HZ] [--duration S] [--seed N]\n"
    "                     [--shoot-every S] [--no-quit] [--json] [--window N] [--threads N]\n"
    "                     [--shared] [--cheat MODE] [--settle S] [--max-loss PERCENT]\n"
    "                     [--help] [--version]\n"
    "  --host H          server: an IPv4 or IPv6 address, or a host name (default 127.0.0.1)\n"
    "  --port P          server UDP port (default 1234)\n"
    "  --bots N          simulated players, 1 to 1000; those past the server's 126 ids sit out\n"
    "  --rate HZ         position reports per second per bot; 0 runs flat out, closed loop\n"
    "                    (default 30)\n"
    "  --duration S      seconds of play; 0 plays until SIGINT or SIGTERM (default 0)\n"
    "  --seed N          seed of the paths and the shooting (default 1)\n"
    "  --shoot-every S   seconds between a bot's shots on average; 0 never shoots (default 2)\n"
    "  --no-quit         the bots stay in the match when play ends (by default they quit)\n"
    "  --quit-at-end     no effect, kept for older scripts: the bots quit at the end by default\n"
    "  --json            the summary as one JSON object on stdout; progress goes to stderr\n"
    "  --window N        with --rate 0: reports each bot keeps in flight, 1 to 64 (default 1)\n"
    "  --threads N       event loops the bots are spread over, 1 to 64 (default 1)\n"
    "  --shared          other swarms play the same match. Players found in the match at the\n"
    "                    start are never a violation; --shared also allows players that join\n"
    "                    later, lets the bots hit them all, and allows for hits from them\n"
    "  --cheat MODE      the first bot (lowest id) cheats, the others play fair: damage (its\n"
    "                    shots at a player in sight all hit, with damage 127), heal (a hit of\n"
    "                    -128 on itself with each report; its own health checks allow it),\n"
    "                    speed (every other report 1000 units off its path) or rate (100 shots\n"
    "                    a second that hit nothing, whatever --shoot-every says)\n"
    "  --settle S        after play (or SIGINT) the bots stop shooting and keep reporting,\n"
    "                    standing still, this long so that backlogs drain; then a bullet a\n"
    "                    bot never received is a violation (default 1; 0 leaves it unchecked)\n"
    "  --max-loss PERCENT  exit 1 when the share of replies lost, the swarm's or any one\n"
    "                    bot's, is above PERCENT (default: off)\n"
    "  --help            print this text\n"
    "  --version         print the version\n"
    "SIGINT or SIGTERM ends play early: the bots stop (and quit, unless --no-quit)\n"
    "and the summary is printed as at a normal end. SIGUSR1 makes the bots stand\n"
    "still and keep reporting. Exit status: 0 when no violation was seen, 1 on a\n"
    "violation or when the swarm could not play (nothing listening, the server gone\n"
    "mid-run) or lost more replies than --max-loss allows, 2 on bad usage.\n";

// Joined from adjacent literals at compile time, so SKIRMISH_VERSION has to be a string literal
// macro.
const char* const BOTS_VERSION = "skirmish-bots " SKIRMISH_VERSION "\n";

namespace {

constexpr double DEFAULT_RATE_HZ = 30.0;
constexpr double DEFAULT_SETTLE_SECONDS = 1.0;

// Always returns false, so a caller can fill in the error and fail in one statement. For --port 0
// the text is "bad --port '0': expected 1 to 65535".
bool bad(std::string* error, const std::string& name, const std::string& value, const char* expected) {
    *error = "bad " + name + " '" + value + "': expected " + expected;
    return false;
}

// Stores one option in the command. False means that the value was refused and *error says why.
bool apply(const Arguments::Option& option, BotsCommand* command, std::string* error) {
    SwarmOptions& s = command->swarm;
    const std::string& v = option.value;
    // Numbers are parsed into these wide types first and narrowed only after the range check, so
    // the casts below cannot cut a value short.
    long long n = 0;
    double x = 0;
    if (option.name == "--host") {
        // Only an empty host is refused here; the name is stored as text and not looked up.
        if (v.empty()) return bad(error, option.name, v, "an IPv4 or IPv6 address or a host name");
        s.serverHost = v;
    } else if (option.name == "--port") {
        if (!parseInteger(v, 1, 65535, &n)) return bad(error, option.name, v, "1 to 65535");
        s.serverPort = static_cast<uint16_t>(n);
    } else if (option.name == "--bots") {
        if (!parseInteger(v, 1, 1000, &n)) return bad(error, option.name, v, "1 to 1000");
        s.bots = static_cast<int>(n);
    } else if (option.name == "--rate") {
        if (!parseNumber(v, 0, 1000, &x)) return bad(error, option.name, v, "0 to 1000 reports per second");
        s.rateHz = x;
    } else if (option.name == "--duration") {
        if (!parseNumber(v, 0, 86400, &x)) return bad(error, option.name, v, "0 to 86400 seconds (0: until stopped)");
        s.durationSeconds = x;
    } else if (option.name == "--seed") {
        // The upper bound is the largest value n can hold, so the upper half of the uint64_t seed
        // range cannot be chosen.
        if (!parseInteger(v, 0, INT64_MAX, &n)) return bad(error, option.name, v, "a whole number 0 or more");
        s.seed = static_cast<uint64_t>(n);
    } else if (option.name == "--shoot-every") {
        if (!parseNumber(v, 0, 86400, &x)) return bad(error, option.name, v, "0 to 86400 seconds");
        s.shootEverySeconds = x;
    } else if (option.name == "--window") {
        if (!parseInteger(v, 1, 64, &n)) return bad(error, option.name, v, "1 to 64");
        s.window = static_cast<int>(n);
    } else if (option.name == "--threads") {
        if (!parseInteger(v, 1, 64, &n)) return bad(error, option.name, v, "1 to 64");
        s.threads = static_cast<int>(n);
    } else if (option.name == "--no-quit") {
        s.quitAtEnd = false;
    } else if (option.name == "--json") {
        command->json = true;
    } else if (option.name == "--shared") {
        s.sharedMatch = true;
    } else if (option.name == "--settle") {
        if (!parseNumber(v, 0, 3600, &x)) return bad(error, option.name, v, "0 to 3600 seconds");
        s.settleSeconds = x;
    } else if (option.name == "--max-loss") {
        if (!parseNumber(v, 0, 100, &x)) return bad(error, option.name, v, "0 to 100 percent");
        command->maxLossPercent = x;
    } else if (option.name == "--cheat") {
        if (!parseCheatMode(v, &s.cheat)) return bad(error, option.name, v, "damage, heal, speed or rate");
    }
    // A name without a branch is accepted and changes nothing, which is how --quit-at-end stays
    // harmless. A new option added to the name lists but forgotten here would be ignored just as
    // silently.
    return true;
}

}  // namespace

BotsParse parseBotsCommand(int argc, const char* const* argv, BotsCommand* command, std::string* error) {
    // The first list holds the options that take a value, the second the plain flags.
    const OptionNames names{{"--host", "--port", "--bots", "--rate", "--duration", "--seed", "--shoot-every",
                             "--window", "--threads", "--cheat", "--settle", "--max-loss"},
                            {"--no-quit", "--quit-at-end", "--json", "--shared", "--help", "--version"}};
    Arguments args;
    if (!splitArguments(argc, argv, names, &args, error)) return BotsParse::Bad;
    // Checked before any option is looked at, so a stray word is an error even beside --help.
    if (!args.words.empty()) {
        *error = "unexpected argument '" + args.words.front() + "'";
        return BotsParse::Bad;
    }
    // Set before the loop so that given options override them; after it they would wipe out the
    // user's values.
    command->swarm.rateHz = DEFAULT_RATE_HZ;
    command->swarm.durationSeconds = 0;  // until stopped
    command->swarm.settleSeconds = DEFAULT_SETTLE_SECONDS;
    bool hasBots = false;
    for (const Arguments::Option& option : args.options) {
        // Options are handled in order: a bad value ahead of --help is reported as an error, one
        // after it is never looked at.
        if (option.name == "--help") return BotsParse::Help;
        if (option.name == "--version") return BotsParse::Version;
        if (!apply(option, command, error)) return BotsParse::Bad;
        hasBots |= option.name == "--bots";
    }
    // Tracked by a flag of its own, so the check does not depend on what the bots field held
    // before.
    if (!hasBots) {
        *error = "--bots is required";
        return BotsParse::Bad;
    }
    return BotsParse::Run;
}

// Returns the reason the run lost too much, or an empty string when it passes; main exits with 1
// on a non-empty one.
std::string lossOverLimit(const BotsCommand& command, const SwarmResult& result) {
    const double limit = command.maxLossPercent;
    // A negative limit turns the check off. It cannot come from --max-loss, which takes 0 to 100,
    // so 0 remains a real limit that any loss exceeds.
    if (limit < 0) return "";
    char text[200];
    const double swarm = 100.0 * result.lostFraction;
    const double worst = 100.0 * result.worstBotLostFraction;
    // The limit itself still passes. The swarm's total is tested first, so when both shares are
    // too high only this message is given.
    if (swarm > limit) {
        std::snprintf(text, sizeof text, "lost %.2f %% of the replies (%llu of %llu), above --max-loss %g", swarm,
                      static_cast<unsigned long long>(result.lost), static_cast<unsigned long long>(result.reportsSent),
                      limit);
        return text;
    }
    // Catches loss that the total hides: if one of 100 equally busy bots loses 8 % and the rest
    // nothing, the swarm's share is 0.08 %, yet a limit of 5 fails here with "lost 8.00 % of its
    // replies".
    if (worst > limit) {
        std::snprintf(text, sizeof text, "player %d lost %.2f %% of its replies, above --max-loss %g",
                      result.worstLossBotId, worst, limit);
        return text;
    }
    return "";
}

}  // namespace skirmish
