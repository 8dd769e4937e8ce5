/*
 * Converts an IPv4 address, held as one number with the first octet in the highest byte, to dotted
 * text with its port, and parses dotted text without a port back into that number.
 */
#include "common/address.h"

#include <cstdio>

namespace skirmish {

int formatAddress(const Address& address, char* out) {
    return std::snprintf(out, ADDRESS_TEXT_SIZE, "%u.%u.%u.%u:%u", (address.ip >> 24) & 0xFFu,
                         (address.ip >> 16) & 0xFFu, (address.ip >> 8) & 0xFFu, address.ip & 0xFFu,
                         static_cast<unsigned>(address.port));
}

bool parseIpv4(const std::string& text, uint32_t* ip) {
    uint32_t value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        size_t digits = 0;
        uint32_t octet = 0;
        // Stopping after three digits keeps octet below 1000 until the range check; a fourth digit
        // then fails the test for a dot or the end.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            octet = octet * 10 + static_cast<uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || octet > 255) return false;
        value = (value << 8) | octet;
    }
    if (at != text.size()) return false;
    *ip = value;
    return true;
}

}  // namespace skirmish
