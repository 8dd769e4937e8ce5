#pragma once
// An IPv4 endpoint in host byte order. Plain data, so the game rules can bind
// player records to senders without seeing any socket header.
#include <cstdint>
#include <string>

namespace skirmish {

struct Address {
    uint32_t ip = 0;    // 0x7F000001 is 127.0.0.1
    uint16_t port = 0;

    friend bool operator==(const Address&, const Address&) = default;
};

// "a.b.c.d:port", written into out (at least ADDRESS_TEXT_SIZE bytes); returns the length.
constexpr int ADDRESS_TEXT_SIZE = 22;
int formatAddress(const Address& address, char* out);

// Parses a dotted IPv4 address ("0.0.0.0", "127.0.0.1"); false on anything else.
bool parseIpv4(const std::string& text, uint32_t* ip);

}  // namespace skirmish
