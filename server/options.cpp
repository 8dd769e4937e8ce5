#include "server/options.h"

#include <charconv>
#include <cstring>

#include "platform/address.h"

const char* const USAGE_TEXT =
    "usage: skirmish-server [--port N] [--bind ADDR] [--quiet] [--help] [--version]\n"
    "  --port N     UDP port to listen on, 0 to 65535 (default 1234; 0 picks a free one)\n"
    "  --bind ADDR  IPv4 address to listen on (default 0.0.0.0, every interface)\n"
    "  --quiet      leave out the per-entry console lines (relayed entries, shots, hits)\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

const char* const VERSION_TEXT = "skirmish-server 0.1.0\n";

namespace {

bool parsePort(const char* text, uint16_t* port) {
    unsigned value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || ptr == text || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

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
        const bool takesValue = name == "--port" || name == "--bind";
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
    return ParseResult::Run;
}
