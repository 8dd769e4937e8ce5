#pragma once
// An endpoint of either family, as plain data: the game rules bind player
// records to senders without seeing any socket header. Two addresses are the
// same sender only when every field matches.
#include <array>
#include <cstddef>
#include <cstdint>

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

// The host a sender is on, for the limits that one host must not get round by
// using many ports or many addresses of its network: an IPv4 address, or the
// /64 network of an IPv6 address on its interface (a site hands each host a
// /64, so the low bytes are as cheap to vary as a port).
struct HostKey {
    AddressFamily family = AddressFamily::Ipv4;
    uint64_t network = 0;  // the IPv4 address, or the first 8 bytes of the IPv6 one
    uint32_t scopeId = 0;

    friend bool operator==(const HostKey&, const HostKey&) = default;
};

constexpr HostKey hostKeyOf(const Address& address) {
    HostKey key;
    key.family = address.family;
    if (address.family != AddressFamily::Ipv6) {
        key.network = address.ipv4;
        return key;
    }
    for (int i = 0; i < 8; ++i) key.network = key.network << 8 | address.ipv6[static_cast<std::size_t>(i)];
    key.scopeId = address.scopeId;
    return key;
}

constexpr bool sameHost(const Address& a, const Address& b) { return hostKeyOf(a) == hostKeyOf(b); }

constexpr uint32_t LOOPBACK_IP = 0x7F000001u;  // 127.0.0.1
constexpr std::array<uint8_t, 16> IPV6_ANY{};
constexpr std::array<uint8_t, 16> IPV6_LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

}  // namespace skirmish
