#pragma once
// The address an HTTP listener (--status, --admin) listens on: "127.0.0.1:8080",
// "[::1]:8080", "0.0.0.0:0" (port 0 lets the OS pick one), "localhost:8080"
// (a host name, looked up when the listener starts).
#include <cstdint>
#include <string>
#include <string_view>

namespace skirmish {

struct ListenAddress {
    std::string host;  // an address without brackets ("::1"), or a host name
    uint16_t port = 0;
};

// False, with the reason in error, on anything but an IPv4 address, a
// bracketed IPv6 address or a host name, then a colon and a port 0 to 65535.
// `what` names the listener in the error ("status", "admin").
bool parseListenAddress(std::string_view text, ListenAddress* out, std::string* error, const char* what = "status");

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080".
std::string listenText(const ListenAddress& address);
// "http://127.0.0.1:8080/", "http://[::1]:8080/".
std::string listenUrl(const ListenAddress& address);

}  // namespace skirmish
