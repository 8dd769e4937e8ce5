#pragma once
// An endpoint of either family, as plain data: the game rules bind player
// records to senders without seeing any socket header. Two addresses are the
// same sender only when every field matches.
#include <array>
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

constexpr uint32_t LOOPBACK_IP = 0x7F000001u;  // 127.0.0.1
constexpr std::array<uint8_t, 16> IPV6_ANY{};
constexpr std::array<uint8_t, 16> IPV6_LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

}  // namespace skirmish
