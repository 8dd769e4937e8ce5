#pragma once
// The address the status endpoint listens on: "127.0.0.1:8080", "[::1]:8080",
// "0.0.0.0:0" (port 0 lets the OS pick one).
#include <cstdint>
#include <string>
#include <string_view>

namespace skirmish {

struct ListenAddress {
    std::string host;  // without brackets: "::1"
    uint16_t port = 0;
};

// False, with the reason in error, on anything but an IPv4 address or a
// bracketed IPv6 address, a colon and a port 0 to 65535.
bool parseListenAddress(std::string_view text, ListenAddress* out, std::string* error);

// "127.0.0.1:8080", "[::1]:8080".
std::string listenText(const ListenAddress& address);
// "http://127.0.0.1:8080/", "http://[::1]:8080/".
std::string listenUrl(const ListenAddress& address);

}  // namespace skirmish
