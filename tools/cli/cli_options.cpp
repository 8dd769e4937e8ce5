/*
 * Turns the command line into a CliCommand, or into a message that says what is wrong with it.
 * parseCliCommand splits the arguments, checks each option as it copies it, finds the request in
 * the VERBS table and checks the number of values before any is read. Only then does a FieldReader
 * walk through the words, in the order in which the switch asks for them. That sequence matters,
 * as the reader itself does not look for the end of the list. The token file is only named here,
 * not opened.
 */
#include "tools/cli/cli_options.h"

#include <vector>

#include "common/address.h"
#include "arguments/arguments.h"
#include "skirmish/version.h"

namespace skirmish {

// The ranges and defaults in this text are written by hand. Those that parseCliCommand checks,
// such as ids 1 to 127 and damage -128 to 127, and the counts in VERBS have to be changed together
// with it.
const char* const CLI_USAGE =
    "usage: skirmish-cli [--host H] [--port P] [--timeout MS] [--local-port L] REQUEST\n"
    "       skirmish-cli --admin ADDR:PORT --admin-token-file PATH [--timeout MS] ADMIN-REQUEST\n"
    "       skirmish-cli --help | --version\n"
    "  ping                          round trip of one ping\n"
    "  join                          ask for a player id\n"
    "  report ID STATE X Y Z         report player ID's state and position; prints the update reply\n"
    "  shoot ID X Y Z                player ID fires a bullet at X Y Z\n"
    "  hit VICTIM DAMAGE SHOOTER     SHOOTER hit VICTIM for DAMAGE (-128 to 127; negative heals)\n"
    "  respawn ID ARG                bring dead player ID back; ARG is a byte 0 to 255\n"
    "  quit ID                       player ID leaves the match\n"
    "operator's requests, over the server's admin API (--admin, --admin-token-file):\n"
    "  kick ID [SECONDS]             player ID leaves; its endpoint is banned that long (default 60; 0 until lifted)\n"
    "  ban RANGE [SECONDS [REASON]]  drop every datagram from RANGE (203.0.113.0/24, 2001:db8::/32, an address)\n"
    "                                for SECONDS (default 0: until lifted)\n"
    "  unban RANGE                   lift the ban on RANGE\n"
    "  bans                          list the bans in force\n"
    "  end                           end the match with its results\n"
    "  --host H      server: an IPv4 or IPv6 address, or a host name (default 127.0.0.1)\n"
    "  --port P      server UDP port (default 1234)\n"
    "  --timeout MS  wait for an answer, per try (default 1000; join and ping try 3 times)\n"
    "  --local-port L  send from UDP port L, so that calls in a row act as one player\n"
    "  --admin ADDR:PORT       where the server's admin API listens: its --admin\n"
    "                          (127.0.0.1:8081, [::1]:8081, localhost:8081)\n"
    "  --admin-token-file PATH the file that holds the admin token (needed by the operator's requests)\n"
    "  --help        print this text\n"
    "  --version     print the version\n"
    "STATE is one character, or a byte value -128 to 255. Ids are 1 to 127. The server\n"
    "binds an id to the address and port that joined or first named it, and ignores\n"
    "requests for it from anywhere else; each call sends from a fresh port unless\n"
    "--local-port is given. Exit status: 0 on an answer (or once a request without one\n"
    "is sent), 1 on no reply, a malformed one, nothing listening or a host that does not\n"
    "resolve (an operator's request: on any answer but success), 2 on bad usage or a\n"
    "token file that cannot be read.\n";

const char* const CLI_VERSION = "skirmish-cli " SKIRMISH_VERSION "\n";

namespace {

struct Verb {
    const char* name;
    CliRequest request;
    // The most values the request takes, the optional ones included and the verb itself not.
    size_t fields;
    size_t optional = 0;  // of those, how many may be left out at the end
};
// ban has 3 fields of which 2 may be left out, so it takes 1 to 3 values; report has no optional
// ones and takes exactly 5. A new request needs a row here and a case in parseCliCommand's switch.
constexpr Verb VERBS[] = {{"ping", CliRequest::Ping, 0},   {"join", CliRequest::Join, 0},
                          {"report", CliRequest::Report, 5}, {"shoot", CliRequest::Shoot, 4},
                          {"hit", CliRequest::Hit, 3},     {"respawn", CliRequest::Respawn, 2},
                          {"quit", CliRequest::Quit, 1},   {"kick", CliRequest::Kick, 2, 1},
                          {"ban", CliRequest::Ban, 3, 2},  {"unban", CliRequest::Unban, 1},
                          {"bans", CliRequest::Bans, 0},   {"end", CliRequest::End, 0}};

// Reads the fields one by one, remembering the first that does not parse.
class FieldReader {
public:
    // Keeps a reference to the words and the caller's error pointer, so both must outlive the
    // reader.
    FieldReader(const std::vector<std::string>& words, std::string* error) : words_(words), error_(error) {}
    bool ok() const { return ok_; }

    // Takes its word even after an earlier failure but no longer parses it, so the first message
    // stays and the result is 0. Callers need not check each value; ok() at the end decides
    // whether the values may be used.
    int integer(const char* name, long long min, long long max) {
        const std::string& word = next();
        long long value = 0;
        if (ok_ && !parseInteger(word, min, max, &value)) {
            fail(std::string("bad ") + name + " '" + word + "': expected " + std::to_string(min) + " to " +
                 std::to_string(max));
        }
        return static_cast<int>(value);
    }
    float number(const char* name) {
        const std::string& word = next();
        double value = 0;
        // The limits lie just inside float's largest value, about 3.4028e38, so the cast to float
        // cannot overflow.
        if (ok_ && !parseNumber(word, -3.4e38, 3.4e38, &value)) {
            fail(std::string("bad ") + name + " '" + word + "': expected a number such as 1.5");
        }
        return static_cast<float>(value);
    }
    uint8_t state() {
        const std::string& word = next();
        // One character stands for itself, digits too: "7" gives 55, the code of '7', and not 7.
        // Longer words are read as numbers, so "65" gives 65 and "-1" wraps to 255.
        if (word.size() == 1) return static_cast<uint8_t>(word[0]);
        long long value = 0;
        if (ok_ && !parseInteger(word, -128, 255, &value)) {
            fail("bad state '" + word + "': expected one character or a byte value -128 to 255");
        }
        return static_cast<uint8_t>(value);
    }

    bool more() const { return at_ < words_.size(); }
    const std::string& word() { return next(); }

private:
    // No bounds check: the count of values was checked before the reader was made, and optional
    // ones are asked for only after more().
    const std::string& next() { return words_[at_++]; }
    void fail(const std::string& text) {
        ok_ = false;
        *error_ = text;
    }
    const std::vector<std::string>& words_;
    std::string* error_;
    size_t at_ = 1;  // after the verb
    bool ok_ = true;
};

}  // namespace

CliParse parseCliCommand(int argc, const char* const* argv, CliCommand* command, std::string* error) {
    // --status is in the list so that it reaches the loop and gets its own message there.
    const OptionNames names{{"--host", "--port", "--timeout", "--local-port", "--admin", "--admin-token-file", "--status"},
                            {"--help", "--version"}};
    Arguments args;
    if (!splitArguments(argc, argv, names, &args, error)) return CliParse::Bad;
    // Values are written to command as they are checked, so after Bad it may be partly filled and
    // must not be used. --help and --version return at once, before the request is looked at.
    for (const Arguments::Option& option : args.options) {
        long long n = 0;
        if (option.name == "--help") return CliParse::Help;
        if (option.name == "--version") return CliParse::Version;
        if (option.name == "--host") {
            if (option.value.empty()) {
                *error = "bad host '': expected an IPv4 or IPv6 address or a host name";
                return CliParse::Bad;
            }
            command->host = option.value;
        } else if (option.name == "--port") {
            if (!parseInteger(option.value, 1, 65535, &n)) {
                *error = "bad port '" + option.value + "': expected 1 to 65535";
                return CliParse::Bad;
            }
            command->port = static_cast<uint16_t>(n);
        } else if (option.name == "--local-port") {
            if (!parseInteger(option.value, 1, 65535, &n)) {
                *error = "bad local port '" + option.value + "': expected 1 to 65535";
                return CliParse::Bad;
            }
            command->localPort = static_cast<uint16_t>(n);
        } else if (option.name == "--admin") {
            if (!parseListenAddress(option.value, &command->admin, error, "admin")) return CliParse::Bad;
            // Port 0 can be listened on, where it means any free port, but it is no port to
            // connect to.
            if (command->admin.port == 0) {
                *error = "bad admin port in '" + option.value + "': expected 1 to 65535";
                return CliParse::Bad;
            }
        } else if (option.name == "--status") {
            // A command line from when the admin API was on the status endpoint.
            *error = "--status is not where the admin API is: give --admin ADDR:PORT, the server's --admin";
            return CliParse::Bad;
        } else if (option.name == "--admin-token-file") {
            command->adminTokenFile = option.value;
        } else if (option.name == "--timeout") {
            if (!parseInteger(option.value, 1, 600000, &n)) {
                *error = "bad timeout '" + option.value + "': expected 1 to 600000 ms";
                return CliParse::Bad;
            }
            command->timeoutMs = static_cast<int>(n);
        }
    }
    if (args.words.empty()) {
        *error = "no request given";
        return CliParse::Bad;
    }
    const Verb* verb = nullptr;
    for (const Verb& v : VERBS) {
        if (args.words[0] == v.name) verb = &v;
    }
    if (verb == nullptr) {
        *error = "unknown request '" + args.words[0] + "'";
        return CliParse::Bad;
    }
    const size_t given = args.words.size() - 1;
    // For kick, with 2 fields and 1 optional: 0 values fail as 0 + 1 < 2, 1 and 2 pass, and 3 fail
    // as more than 2. The message then reads "kick takes 1 to 2 values, got 3".
    if (given > verb->fields || given + verb->optional < verb->fields) {
        const size_t least = verb->fields - verb->optional;
        *error = std::string(verb->name) + " takes " +
                 (verb->optional == 0 ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(verb->fields)) +
                 " values, got " + std::to_string(given);
        return CliParse::Bad;
    }
    // Checked only for the operator's requests, so the others need neither option. When both are
    // missing, the message names --admin alone.
    if (isAdminRequest(verb->request) && (command->admin.host.empty() || command->adminTokenFile.empty())) {
        *error = std::string(verb->name) + " needs " +
                 (command->admin.host.empty() ? "--admin ADDR:PORT (where the server's --admin listens)"
                                              : "--admin-token-file PATH");
        return CliParse::Bad;
    }
    command->request = verb->request;
    FieldReader fields(args.words, error);
    switch (verb->request) {
        case CliRequest::Ping:
        case CliRequest::Join: break;
        case CliRequest::Report:
            command->id = fields.integer("id", 1, 127);
            command->state = fields.state();
            command->x = fields.number("x");
            command->y = fields.number("y");
            command->z = fields.number("z");
            break;
        case CliRequest::Shoot:
            command->id = fields.integer("id", 1, 127);
            command->x = fields.number("x");
            command->y = fields.number("y");
            command->z = fields.number("z");
            break;
        case CliRequest::Hit:
            command->victim = fields.integer("victim", 1, 127);
            command->damage = fields.integer("damage", -128, 127);
            // The shooter comes last on the command line but goes into id, the field for the
            // player who acts.
            command->id = fields.integer("shooter", 1, 127);
            break;
        case CliRequest::Respawn:
            command->id = fields.integer("id", 1, 127);
            command->respawnArg = static_cast<uint8_t>(fields.integer("argument", 0, 255));
            break;
        case CliRequest::Quit: command->id = fields.integer("id", 1, 127); break;
        case CliRequest::Kick:
            command->id = fields.integer("id", 1, 127);
            // Left out, seconds keeps the value it already had in command; callOf sends only
            // values from 0 up. The limit is 365 days, 31536000 seconds, which fits an int.
            if (fields.more()) command->seconds = fields.integer("seconds", 0, 365LL * 24 * 3600);
            break;
        case CliRequest::Ban:
            command->range = fields.word();
            if (fields.more()) command->seconds = fields.integer("seconds", 0, 365LL * 24 * 3600);
            // The reason is one word of the command line, so one with spaces has to be quoted in
            // the shell, and it can be given only after SECONDS.
            if (fields.more()) command->reason = fields.word();
            break;
        case CliRequest::Unban: command->range = fields.word(); break;
        case CliRequest::Bans:
        case CliRequest::End: break;
    }
    // If a field failed, the reader has already put its message into error.
    return fields.ok() ? CliParse::Run : CliParse::Bad;
}

}  // namespace skirmish
