/*
 * Fills the client's options with defaults, letting one environment variable replace the port.
 */
#include "agones/agones_options.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace skirmish {

bool agonesOptionsFromEnvironment(AgonesOptions* options, std::string* error) {
    *options = AgonesOptions{};
    const char* text = std::getenv("AGONES_SDK_HTTP_PORT");
    if (text == nullptr || *text == '\0') return true;
    unsigned port = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, port);
    // Parsing stops at the first non-digit, so "93x" fails on ptr != end; "70000" parses but fails
    // the range, which keeps the cast below lossless.
    if (ec != std::errc() || ptr != end || port == 0 || port > 65535) {
        *error = std::string("AGONES_SDK_HTTP_PORT is not a port 1 to 65535: '") + text + "'";
        return false;
    }
    options->port = static_cast<uint16_t>(port);
    return true;
}

}  // namespace skirmish
