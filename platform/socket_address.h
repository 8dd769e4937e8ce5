#pragma once
// Inside platform/ only: the OS's socket headers, and Address to and from the
// OS's socket address. The one place that knows both forms.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "common/address.h"

namespace skirmish {

// The OS form of `address` for a socket of `socketFamily`. An IPv4 address
// sent from an IPv6 (dual-stack) socket goes as ::ffff:a.b.c.d. Returns the
// length to pass with it.
inline socklen_t toSockaddr(const Address& address, AddressFamily socketFamily, sockaddr_storage* out) {
    std::memset(out, 0, sizeof *out);
    if (socketFamily == AddressFamily::Ipv4) {
        auto* sa = reinterpret_cast<sockaddr_in*>(out);
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(address.ipv4);
        sa->sin_port = htons(address.port);
        return static_cast<socklen_t>(sizeof *sa);
    }
    auto* sa = reinterpret_cast<sockaddr_in6*>(out);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(address.port);
    if (address.isV6()) {
        std::memcpy(&sa->sin6_addr, address.ipv6.data(), 16);
        sa->sin6_scope_id = address.scopeId;
    } else {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&sa->sin6_addr);
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
        const uint32_t ip = htonl(address.ipv4);
        std::memcpy(bytes + 12, &ip, 4);
    }
    return static_cast<socklen_t>(sizeof *sa);
}

// The Address of an OS socket address. A v4-mapped IPv6 address (an IPv4 peer
// of a dual-stack socket) becomes the IPv4 Address, so that one client is one
// sender whichever socket it reached. False for any other family.
inline bool fromSockaddr(const sockaddr_storage& in, Address* out) {
    if (in.ss_family == AF_INET) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(&in);
        *out = Address::v4(ntohl(sa->sin_addr.s_addr), ntohs(sa->sin_port));
        return true;
    }
    if (in.ss_family != AF_INET6) return false;
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&in);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sa->sin6_addr);
    static constexpr uint8_t MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, MAPPED_PREFIX, 12) == 0) {
        uint32_t ip = 0;
        std::memcpy(&ip, bytes + 12, 4);
        *out = Address::v4(ntohl(ip), ntohs(sa->sin6_port));
        return true;
    }
    std::array<uint8_t, 16> raw{};
    std::memcpy(raw.data(), bytes, 16);
    *out = Address::v6(raw, ntohs(sa->sin6_port), static_cast<uint32_t>(sa->sin6_scope_id));
    return true;
}

}  // namespace skirmish
