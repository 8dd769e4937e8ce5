// Address to and from text, with the OS's own converters and resolver.
#include "platform/address_text.h"

#if !defined(_WIN32)
#include <netdb.h>
#endif

#include <charconv>
#include <cstdio>

#include "platform/platform.h"
#include "platform/socket_address.h"

namespace skirmish {

// The caller's buffer must hold ADDRESS_TEXT_SIZE characters. IPv6 hosts are bracketed so that
// their own colons stay apart from the port's: fe80::1 with scope 3 and port 5000 gives
// [fe80::1%3]:5000.
int formatAddress(const Address& address, char* out) {
    if (!address.isV6()) {
        return std::snprintf(out, ADDRESS_TEXT_SIZE, "%u.%u.%u.%u:%u", (address.ipv4 >> 24) & 0xFFu,
                             (address.ipv4 >> 16) & 0xFFu, (address.ipv4 >> 8) & 0xFFu, address.ipv4 & 0xFFu,
                             static_cast<unsigned>(address.port));
    }
    char host[INET6_ADDRSTRLEN] = "?";
    in6_addr raw{};
    std::memcpy(&raw, address.ipv6.data(), 16);
    inet_ntop(AF_INET6, &raw, host, sizeof host);
    if (address.scopeId != 0) {
        return std::snprintf(out, ADDRESS_TEXT_SIZE, "[%s%%%lu]:%u", host, static_cast<unsigned long>(address.scopeId),
                             static_cast<unsigned>(address.port));
    }
    return std::snprintf(out, ADDRESS_TEXT_SIZE, "[%s]:%u", host, static_cast<unsigned>(address.port));
}

std::string addressText(const Address& address) {
    char text[ADDRESS_TEXT_SIZE];
    formatAddress(address, text);
    return text;
}

std::string hostText(const Address& address) {
    std::string text = addressText(address);
    // The last colon is the one before the port, even in IPv6 text: [::1]:5000 is cut to [::1],
    // and the next step leaves ::1.
    text.resize(text.rfind(':'));
    if (address.isV6()) text = text.substr(1, text.size() - 2);  // the brackets
    return text;
}

bool parseAddress(const std::string& text, uint16_t port, Address* out) {
    // inet_pton stores network byte order; ntohl turns it into the number whose highest byte is
    // the first octet, as formatAddress expects.
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        *out = Address::v4(ntohl(v4.s_addr), port);
        return true;
    }
    // An IPv6 literal, with an optional numeric scope after '%'.
    const size_t percent = text.find('%');
    // Without a '%', percent is npos and substr takes the whole text.
    const std::string host = text.substr(0, percent);
    uint32_t scope = 0;
    if (percent != std::string::npos) {
        const char* first = text.c_str() + percent + 1;
        const char* last = text.c_str() + text.size();
        const auto [end, ec] = std::from_chars(first, last, scope);
        // The scope must be digits through to the end: "%eth0", "%3x", a bare "%" and a number
        // beyond 32 bits are all refused.
        if (ec != std::errc() || end != last || first == last) return false;
    }
    in6_addr v6{};
    if (host.find(':') == std::string::npos || inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6, 16);
    *out = Address::v6(bytes, port, scope);
    return true;
}

bool resolveAddress(const std::string& host, uint16_t port, Address* out, std::string* error) {
    // Literals return here without starting the network or asking the resolver.
    if (parseAddress(host, port, out)) return true;
    if (const int code = netStartup(); code != 0) {
        *error = "cannot resolve host '" + host + "': network start-up failed, error code " + std::to_string(code);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        *error = "cannot resolve host '" + host + "': " + gai_strerror(code);
        return false;
    }
    bool converted = false;
    for (const addrinfo* entry = found; entry != nullptr && !converted; entry = entry->ai_next) {
        // The size test keeps the copy below within storage; the first entry that converts wins,
        // in the resolver's order.
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage storage{};
        std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
        converted = fromSockaddr(storage, out);
    }
    // The list is freed before the result is tested, so both outcomes release it.
    freeaddrinfo(found);
    if (!converted) {
        *error = "cannot resolve host '" + host + "': no IPv4 or IPv6 address for it";
        return false;
    }
    // getaddrinfo was given no service, so the caller's port is filled in here.
    out->port = port;
    return true;
}

}  // namespace skirmish
