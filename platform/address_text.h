#pragma once
// Address to and from text ("127.0.0.1:5000", "[::1]:5000") and host names,
// with the OS's own converters and resolver (address_text.cpp): what the log
// lines, the options and the tools read and write.
#include <cstdint>
#include <string>

#include "common/address.h"

namespace skirmish {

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
