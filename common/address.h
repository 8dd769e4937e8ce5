#pragma once
// An endpoint of either family, as plain data: the game rules bind player
// records to senders without seeing any socket header. Two addresses are the
// same sender only when every field matches.
#include <array>
#include <cstdint>
#include <string>

namespace skirmish {

enum class AddressFamily : uint8_t { Ipv4, Ipv6 };

struct Address {
    AddressFamily family = AddressFamily::Ipv4;
    uint16_t port = 0;
    uint32_t ipv4 = 0;                // host byte order: 0x7F000001 is 127.0.0.1; 0 for IPv6
    std::array<uint8_t, 16> ipv6{};   // network byte order; all zero for IPv4
    uint32_t scopeId = 0;             // the interface of a link-local IPv6 address; 0 for IPv4

    static constexpr Address v4(uint32_t hostOrderIp, uint16_t port) {
        Address a;
        a.port = port;
        a.ipv4 = hostOrderIp;
        return a;
    }
    static constexpr Address v6(const std::array<uint8_t, 16>& bytes, uint16_t port, uint32_t scopeId = 0) {
        Address a;
        a.family = AddressFamily::Ipv6;
        a.port = port;
        a.ipv6 = bytes;
        a.scopeId = scopeId;
        return a;
    }
    bool isV6() const { return family == AddressFamily::Ipv6; }

    friend bool operator==(const Address&, const Address&) = default;
};

constexpr uint32_t LOOPBACK_IP = 0x7F000001u;  // 127.0.0.1
constexpr std::array<uint8_t, 16> IPV6_ANY{};
constexpr std::array<uint8_t, 16> IPV6_LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// "a.b.c.d:port" or "[v6]:port" ("[fe80::1%2]:port" with a scope), written into
// out (at least ADDRESS_TEXT_SIZE bytes); returns the length.
constexpr int ADDRESS_TEXT_SIZE = 72;
int formatAddress(const Address& address, char* out);
std::string addressText(const Address& address);
// The address alone, as an operator writes it: "127.0.0.1", "::1", "fe80::1%2".
std::string hostText(const Address& address);

// Parses an IPv4 literal ("127.0.0.1", four dotted decimals) or an IPv6 one
// ("::1", "fe80::1%2" with a numeric scope) into *out with the given port;
// false on anything else, names included.
bool parseAddress(const std::string& text, uint16_t port, Address* out);

// A literal as parseAddress reads it, else a host name looked up with the
// system resolver (the first address it gives). On failure *error says which
// name and why.
bool resolveAddress(const std::string& host, uint16_t port, Address* out, std::string* error);

}  // namespace skirmish
