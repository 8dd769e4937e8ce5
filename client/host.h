#pragma once
// Where a client sends: a dotted IPv4 address, or "localhost" for 127.0.0.1.
// Names are not looked up.
#include <cstdint>
#include <string>

namespace skirmish {

constexpr uint32_t LOOPBACK_IP = 0x7F000001u;

// False when the text is neither "localhost" nor a dotted IPv4 address.
bool parseHost(const std::string& text, uint32_t* ip);

}  // namespace skirmish
