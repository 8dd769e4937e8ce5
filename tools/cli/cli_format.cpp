/*
 * Builds readable text from a decoded update or from raw bytes; nothing is printed here, and the
 * caller gets the whole string.
 */
#include "tools/cli/cli_format.h"

#include <cstdio>

namespace skirmish {

namespace {

// DEAD_STATE is tested first, so it reads as "dead" whatever its value. Printable ASCII is quoted
// and the rest shown in hex: 65 gives state 'A', 7 gives state 0x07.
std::string stateText(uint8_t state) {
    char text[16];
    if (state == DEAD_STATE) return "dead";
    if (state >= 0x20 && state < 0x7F) {
        std::snprintf(text, sizeof text, "state '%c'", state);
    } else {
        std::snprintf(text, sizeof text, "state 0x%02X", state);
    }
    return text;
}

std::string positionText(float x, float y, float z) {
    // The largest float takes 39 digits before the point, 47 characters with sign and decimals;
    // three of those with the punctuation still fit.
    char text[160];
    std::snprintf(text, sizeof text, "(%f, %f, %f)", static_cast<double>(x), static_cast<double>(y),
                  static_cast<double>(z));
    return text;
}

}  // namespace

std::string describeUpdate(const Update& update) {
    std::string out;
    // Health and score are optional; an update with nothing in it gives an empty string.
    if (update.health) out += "health " + std::to_string(*update.health) + "\n";
    if (update.score) out += "score " + std::to_string(*update.score) + "\n";
    for (const PlayerEntry& p : update.players) {
        out += "player " + std::to_string(p.id) + ": " + stateText(p.state) + " at " + positionText(p.x, p.y, p.z) + "\n";
    }
    for (const BulletEntry& b : update.bullets) {
        out += "bullet from player " + std::to_string(b.shooter) + " at " + positionText(b.x, b.y, b.z) + "\n";
    }
    return out;
}

std::string hexBytes(std::span<const uint8_t> bytes) {
    std::string out;
    for (const uint8_t byte : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%02x", byte);
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

}  // namespace skirmish
